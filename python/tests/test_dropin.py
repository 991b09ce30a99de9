"""The calls users port from pandas, bottleneck and numpy, each against the peer that defines
the option: align / edges / min_count against pandas' rolling and bottleneck's move_median,
interpolation against numpy.quantile on every window, axis against one call per slice, windows
over time against pandas' rolling("10s"), and the edge rules every dtype shares."""

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import quorvel

METHODS = ("auto", "sorted", "table", "entry")
INTERPOLATIONS = ("lower", "higher", "nearest", "midpoint", "linear")


def signal(n, seed, nan_share=0.0):
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(size=n) * 4) / 2  # ties
    x[rng.random(n) < nan_share] = np.nan
    return x


@pytest.mark.parametrize("window, min_periods, center", [
    (1, 1, False), (4, 1, False), (4, 3, False), (5, 5, False), (7, 2, True), (21, 10, True),
    (5, None, True), (150, 1, False), (151, 40, True), (400, 1, False), (399, 2, True),
])
def test_align_edges_and_min_count_match_pandas_rolling(window, min_periods, center):
    s = pd.Series(signal(300, window, nan_share=0.15))
    want = s.rolling(window, center=center, min_periods=min_periods).median()
    # pandas' min_periods defaults to the window; its windows sticking out count only what is
    # inside, as edges="partial" does.
    got = quorvel.running_median(s, window, align="center" if center else "right",
                                 edges="partial", nan="omit", interpolation="midpoint",
                                 min_count=window if min_periods is None else min_periods)
    pd.testing.assert_series_equal(got, want)


@pytest.mark.parametrize("window, min_count", [(1, 1), (2, 1), (3, 2), (10, 10), (10, 3),
                                               (101, 50), (250, 1)])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_edges_partial_matches_bottleneck_move_median(window, min_count, dtype):
    bottleneck = pytest.importorskip("bottleneck")
    x = signal(250, 3, nan_share=0.2).astype(dtype)
    want = bottleneck.move_median(x, window, min_count=min_count)
    for method in METHODS:
        got = quorvel.running_median(x, window, align="right", edges="partial", nan="omit",
                                     min_count=min_count, interpolation="midpoint",
                                     method=method)
        assert got.dtype == dtype
        np.testing.assert_allclose(got, want, rtol=1e-6 if dtype == np.float32 else 0)


@pytest.mark.parametrize("align, first", [("left", 0), ("center", 2), ("right", 4)])
def test_valid_windows_are_labelled_by_the_sample_they_belong_to(align, first):
    s = pd.Series(np.arange(10.0), index=list("abcdefghij"))
    got = quorvel.running_median(s, 5, align=align)
    assert list(got.index) == list("abcdefghij")[first:first + 6]
    np.testing.assert_array_equal(got.to_numpy(), np.arange(2.0, 8.0))
    nan_edges = quorvel.running_median(s, 5, align=align, edges="nan")
    assert list(nan_edges.index) == list(s.index)
    assert np.isnan(nan_edges.to_numpy()).sum() == 4


def test_even_centred_windows_reach_one_sample_further_forward():
    # As a circular window is centred; pandas' center=True reaches one further back.
    x = np.array([0.0, 10, 20, 30, 40, 50])
    got = quorvel.running_median(x, 4, align="center", edges="partial", order=1)
    np.testing.assert_array_equal(got, [0, 0, 10, 20, 30, 40])
    assert quorvel.running_median(x, 4, align="center", edges="partial", order=3)[0] == 20


def test_a_window_longer_than_the_signal_is_cut_to_it():
    x = [3.0, 1.0, 2.0]
    np.testing.assert_array_equal(
        quorvel.running_median(x, 10, edges="partial", align="center",
                               interpolation="midpoint"), [2, 2, 2])
    assert np.isnan(quorvel.running_median(x, 10, edges="nan")).all()
    with pytest.raises(ValueError, match="window must be at most n = 3"):
        quorvel.running_median(x, 10)


@pytest.mark.parametrize("window", [2, 3, 4, 5, 8, 9, 16, 17, 64, 101, 200, 201])
@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_interpolation_matches_numpy_quantile_on_every_window(window, interpolation):
    x = signal(600, window)
    windows = sliding_window_view(x, window)
    for q in (0.0, 0.1, 0.25, 0.5, 0.9, 1.0):
        want = np.quantile(windows, q, axis=1, method=interpolation)
        for method in METHODS:
            got = quorvel.running_median(x, window, quantile=q, interpolation=interpolation,
                                         method=method)
            np.testing.assert_array_equal(got, want, err_msg=f"q={q} method={method}")


@pytest.mark.parametrize("dtype", [np.int32, np.int64, np.uint8])
def test_integers_with_a_fractional_result_give_float64(dtype):
    x = np.array([1, 4, 2, 8, 5, 7], dtype=dtype)
    got = quorvel.running_median(x, 2, interpolation="midpoint")
    assert got.dtype == np.float64
    np.testing.assert_array_equal(got, np.median(sliding_window_view(x, 2), axis=1))
    whole = quorvel.running_median(x, 3, interpolation="higher")
    assert whole.dtype == dtype
    np.testing.assert_array_equal(
        whole, np.quantile(sliding_window_view(x, 3), 0.5, axis=1, method="higher"))


def test_an_infinity_between_two_places_gives_its_limit():
    # numpy's median (not its quantile, which gives NaN) and pandas' mean of the two middle.
    got = quorvel.running_median([1.0, np.inf, -np.inf, 2.0], 2, interpolation="midpoint")
    np.testing.assert_array_equal(got, [np.inf, np.nan, -np.inf])


@pytest.mark.parametrize("shape, axis", [((5, 40), 1), ((5, 40), 0), ((5, 40), -1),
                                         ((3, 4, 30), 2), ((3, 30, 4), 1), ((30, 3, 4), 0)])
@pytest.mark.parametrize("order", ["C", "F"])
def test_axis_matches_one_call_per_slice(shape, axis, order):
    x = np.asarray(signal(int(np.prod(shape)), 7).reshape(shape), order=order)
    options = dict(edges="partial", align="center", interpolation="linear", quantile=0.3)
    got = quorvel.running_median(x, 6, axis=axis, **options)
    moved = np.moveaxis(x, axis, -1)
    want = np.empty(moved.shape)
    for index in np.ndindex(moved.shape[:-1]):
        want[index] = quorvel.running_median(moved[index], 6, **options)
    np.testing.assert_array_equal(got, np.moveaxis(want, -1, axis))
    strided = x[..., ::2] if axis not in (-1, x.ndim - 1) else x[::2]
    got = quorvel.running_median(strided, 3, axis=axis)
    want = np.apply_along_axis(lambda lane: quorvel.running_median(lane, 3), axis, strided)
    np.testing.assert_array_equal(got, want)


def irregular_times(n, seed, start="2024-03-01"):
    rng = np.random.default_rng(seed)
    steps = rng.exponential(0.7, n)
    steps[rng.random(n) < 0.03] = 30.0  # gaps longer than the window
    steps[rng.random(n) < 0.05] = 0.0  # equal timestamps
    nanoseconds = np.round(np.cumsum(steps) * 1e9).astype(np.int64)
    return pd.Timestamp(start) + pd.to_timedelta(nanoseconds, unit="ns")


@pytest.mark.parametrize("width, as_pandas", [
    ("10s", "10s"), ("1s", "1s"), ("250ms", "250ms"), (pd.Timedelta("3s"), "3s"),
    (np.timedelta64(90, "s"), "90s")])
@pytest.mark.parametrize("closed", ["right", "left", "both", "neither"])
def test_time_windows_match_pandas_rolling_on_irregular_timestamps(width, as_pandas, closed):
    s = pd.Series(signal(3000, 5, nan_share=0.05), index=irregular_times(3000, 5))
    for min_periods in (1, 4):
        want = s.rolling(as_pandas, closed=closed, min_periods=min_periods).median()
        got = quorvel.running_median(s, width, closed=closed, min_count=min_periods,
                                     nan="omit", interpolation="midpoint")
        pd.testing.assert_series_equal(got, want)
    want = s.rolling(as_pandas, closed=closed).quantile(0.3)
    got = quorvel.running_median(s, width, closed=closed, quantile=0.3, nan="omit",
                                 interpolation="linear")
    pd.testing.assert_series_equal(got, want)


def test_times_with_a_time_zone_are_compared_as_instants():
    s = pd.Series(signal(500, 8), index=irregular_times(500, 8).tz_localize("Europe/Paris"))
    pd.testing.assert_series_equal(
        quorvel.running_median(s, "10s", interpolation="midpoint"), s.rolling("10s").median())


def test_centred_time_windows_match_pandas():
    # Near 1970 pandas' centred bounds (computed in double) are exact too.
    s = pd.Series(signal(2000, 6), index=irregular_times(2000, 6, start="1970-01-01"))
    want = s.rolling("10s", center=True).median()
    got = quorvel.running_median(s, "10s", align="center", interpolation="midpoint")
    pd.testing.assert_series_equal(got, want)


def test_positions_as_numbers_or_datetimes():
    x = np.array([5.0, 1, 4, 2, 3])
    at = np.array([0, 1, 3, 4, 10])
    np.testing.assert_array_equal(quorvel.running_median(x, 2, positions=at), [5, 1, 4, 2, 3])
    np.testing.assert_array_equal(
        quorvel.running_median(x, 2.5, positions=at.astype(float), interpolation="midpoint"),
        [5, 3, 2.5, 3, 3])
    np.testing.assert_array_equal(
        quorvel.running_median(x, 3, positions=at, align="left", closed="left", order=1),
        [1, 1, 2, 2, 3])
    times = np.datetime64("2024-01-01T00:00") + at.astype("timedelta64[m]")
    np.testing.assert_array_equal(quorvel.running_median(x, "2min", positions=times), x)
    ints = quorvel.running_median(np.array([1, 2, 3]), 5, positions=[0, 1, 2],
                                  interpolation="midpoint")
    assert ints.dtype == np.float64 and ints.tolist() == [1, 1.5, 2]
    with pytest.raises(ValueError, match=r"^positions must be non-decreasing: positions\[2\]"):
        quorvel.running_median(x, 2, positions=[0, 1, 0, 3, 4])
    with pytest.raises(ValueError, match="^window must be a whole number: window = '2s'$"):
        quorvel.running_median(x, "2s")
    with pytest.raises(ValueError, match="circular must be False"):
        quorvel.running_median(x, 2, positions=at, circular=True)


@pytest.mark.parametrize("values, nan", [
    (np.array([1, 2], dtype=np.int32), "raise"), (np.array([1, 2], dtype=np.float32), "omit"),
    (np.array([1.0, 2.0]), "raise"), (np.array([1.0, 2.0]), "omit"), ([1, 2], "omit"),
])
def test_min_count_above_the_window_is_one_error_for_every_dtype(values, nan):
    with pytest.raises(ValueError, match=r"^min_count must be at most window = 1: "
                                         r"min_count = 5$"):
        quorvel.running_median(values, 1, nan=nan, min_count=5)
    with pytest.raises(ValueError, match=r"^min_count must be at most window = 1"):
        quorvel.RunningMedian(1, min_count=5)


@pytest.mark.skipif(np.dtype(np.longdouble).itemsize <= 8, reason="longdouble is float64 here")
def test_longdouble_is_refused_rather_than_rounded():
    x = 1 + np.arange(3, dtype=np.longdouble) * np.longdouble(2) ** -60
    message = r"^values must not be longdouble: values has dtype float128"
    with pytest.raises(ValueError, match=message):
        quorvel.running_median(x, 3)
    with pytest.raises(ValueError, match=message):
        quorvel.ranks_of(x)
    with pytest.raises(ValueError, match="longdouble"):
        quorvel.RunningMedian(3, dtype=np.longdouble)


def test_the_stream_takes_interpolation_for_floating_dtypes():
    x = signal(500, 9)
    with quorvel.RunningMedian(10, interpolation="midpoint") as stream:
        got = np.concatenate([stream.update(x[:123]), stream.update(x[123:])])
        stream.finish()
    np.testing.assert_array_equal(got, quorvel.running_median(x, 10, interpolation="midpoint"))
    with pytest.raises(ValueError, match="^interpolation must give whole values for a stream"):
        quorvel.RunningMedian(3, dtype=np.int32, interpolation="linear")
