import os
import subprocess
import sys
import tracemalloc
import warnings

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import quorvel

WORKED = [4, 0, 3, 1, 2]
METHODS = ("auto", "sorted", "table", "entry")


@pytest.mark.parametrize("x, window, circular, expected", [
    (WORKED, 3, False, [3, 1, 2]),
    (WORKED, 5, False, [2]),
    ([3, 0, 2, 1], 2, False, [0, 0, 1]),
    ([0, 0, 0, 0, 9, 9, 9, 9, 9, 9], 4, False, [0, 0, 0, 9, 9, 9, 9]),
    (WORKED, 3, True, [2, 3, 1, 2, 2]),
    (WORKED, 4, True, [2, 1, 1, 2, 1]),
    (WORKED, 2, True, [0, 0, 1, 1, 2]),
    ([2, 0, 1], 5, True, [1, 1, 1]),
])
def test_worked_examples(x, window, circular, expected):
    for method in METHODS:
        got = quorvel.running_median(x, window, circular=circular, method=method)
        assert got.tolist() == expected, method


def windows_of(values, window, circular):
    values = np.asarray(values)
    if circular:
        a = (window + 1) // 2
        index = (np.arange(len(values))[:, None] + np.arange(window) - (a - 1)) % len(values)
        return values[index]
    return sliding_window_view(values, window)


def lower_medians(values, window, circular):
    """Sort every window and take place (w + 1) // 2 - 1."""
    return np.sort(windows_of(values, window, circular), axis=1)[:, (window - 1) // 2]


@pytest.mark.parametrize("kind", ["ranks", "ties", "floats"])
def test_matches_sorting_every_window(kind):
    rng = np.random.default_rng(20240611)
    for n in (1, 2, 7, 60, 501):
        if kind == "ranks":
            x = rng.permutation(n)
        elif kind == "ties":
            x = rng.integers(0, max(1, n // 4), n)
        else:
            x = np.round(rng.normal(size=n), 1)  # values with ties, not ranks
        for window in sorted({1, 2, 3, 4, 5, 16, n, max(1, n - 1), 2 * n + 2}):
            if window > 2 * n + 2:
                continue
            for method in METHODS:
                if window <= n:
                    got = quorvel.running_median(x, window, method=method)
                    np.testing.assert_array_equal(got, lower_medians(x, window, False))
                got = quorvel.running_median(x, window, circular=True, method=method)
                np.testing.assert_array_equal(got, lower_medians(x, window, True),
                                              err_msg=f"{kind} n={n} w={window} {method}")


@pytest.mark.parametrize("circular", [False, True])
def test_order_and_quantile_match_numpy_on_every_window(circular):
    rng = np.random.default_rng(8)
    x = np.round(rng.normal(size=300), 1)
    for window in (1, 4, 7, 50):
        windows = windows_of(x, window, circular)
        for q in (0.0, 0.1, 0.25, 0.5, 0.9, 1.0):
            expected = np.quantile(windows, q, axis=1, method="lower")
            for method in ("auto", "sorted", "table"):
                got = quorvel.running_median(x, window, circular, method, quantile=q)
                np.testing.assert_array_equal(got, expected, err_msg=f"w={window} q={q}")
        for order in (1, (window + 1) // 2, window):
            np.testing.assert_array_equal(
                quorvel.running_median(x, window, circular, order=order),
                np.sort(windows, axis=1)[:, order - 1])


@pytest.mark.parametrize("circular", [False, True])
def test_nan_omit_matches_numpy_on_every_window(circular):
    rng = np.random.default_rng(9)
    x = np.round(rng.normal(size=200), 1)
    x[rng.random(200) < 0.4] = np.nan
    x[100:112] = np.nan  # a run longer than the windows: windows with no value at all
    for window in (3, 8):
        windows = windows_of(x, window, circular)
        present = np.sum(~np.isnan(windows), axis=1)
        for q, min_count in ((0.5, 1), (0.25, 1), (0.5, 3), (1.0, 2)):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)  # windows of no value
                expected = np.nanquantile(windows, q, axis=1, method="lower")
            expected[present < min_count] = np.nan
            got = quorvel.running_median(x, window, circular, quantile=q, nan="omit",
                                         min_count=min_count)
            np.testing.assert_array_equal(got, expected, err_msg=f"w={window} q={q}")
        # An order beyond a window's count of values gives NaN.
        got = quorvel.running_median(x, window, circular, order=2, nan="omit")
        expected = np.where(present >= 2, np.sort(windows, axis=1)[:, 1], np.nan)
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int32, np.int64])
def test_native_types_are_read_in_place_and_given_back(dtype):
    rng = np.random.default_rng(4)
    x = rng.integers(-1000, 1000, 1_000_000).astype(dtype)
    tracemalloc.start()
    try:
        got = quorvel.running_median(x, 101)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert got.dtype == dtype
    # The output is all that numpy allocates: a converted copy of the input would double it.
    assert peak < 1.25 * got.nbytes + 100_000, peak
    np.testing.assert_array_equal(got[:50], lower_medians(x[:150], 101, False))


def test_other_number_types_are_widened_and_given_back():
    assert quorvel.running_median(np.array([2, 0, 1], dtype=np.int16), 2).dtype == np.int16
    # uint32 from 2^31 up goes as int64: as int32 these would wrap below zero.
    wide = np.array([2**32 - 1, 7, 2**31, 2**31 + 1], dtype=np.uint32)
    got = quorvel.running_median(wide, 2)
    assert got.dtype == np.uint32 and got.tolist() == [7, 7, 2**31]
    big = np.array([2**63 + 5, 7, 2**40], dtype=np.uint64)
    with pytest.raises(ValueError, match=r"^values must fit in int64: values\[0\] = "):
        quorvel.running_median(big, 1)
    # The largest int64 itself fits.
    largest = np.array([2**63 - 1, 7], dtype=np.uint64)
    assert quorvel.running_median(largest, 1).tolist() == [2**63 - 1, 7]
    values = np.array([10.5, -3.0, 7.25, 7.25, np.inf])
    assert quorvel.running_median(values, 3).tolist() == [7.25, 7.25, 7.25]


def test_accepts_strided_and_foreign_arrays():
    base = np.arange(20, dtype=np.int64)[::-1]
    strided = base[::2]  # not contiguous
    np.testing.assert_array_equal(quorvel.running_median(strided, 3),
                                  lower_medians(strided, 3, False))


def misaligned_and_byte_swapped_arrays():
    """Calls with arrays the core cannot read as they are, against the same values aligned."""
    import tempfile
    rng = np.random.default_rng(3)
    x = rng.normal(size=1001)
    raw = np.zeros(x.nbytes + 4, dtype=np.uint8)
    raw[4:] = np.frombuffer(x.tobytes(), dtype=np.uint8)
    ints = rng.integers(-99, 99, 1001).astype(np.int32)
    raw_ints = np.zeros(ints.nbytes + 2, dtype=np.uint8)
    raw_ints[2:] = np.frombuffer(ints.tobytes(), dtype=np.uint8)
    with tempfile.TemporaryFile() as f:
        f.write(b"head" + x.tobytes())
        f.flush()
        mapped = np.memmap(f, dtype=np.float64, mode="r", offset=4)
        for values, same in [(raw[4:].view(np.float64), x), (mapped, x),
                             (x.astype(x.dtype.newbyteorder()), x),
                             (raw_ints[2:].view(np.int32), ints)]:
            assert values.flags.c_contiguous and not (values.flags.aligned and values.dtype.isnative)
            for circular in (False, True):
                np.testing.assert_array_equal(quorvel.running_median(values, 31, circular),
                                              quorvel.running_median(same, 31, circular))
            np.testing.assert_array_equal(quorvel.ranks_of(values), quorvel.ranks_of(same))
            with quorvel.RunningMedian(31) as stream:
                np.testing.assert_array_equal(stream.update(values),
                                              quorvel.running_median(same, 31))
        positions = np.arange(1001.0)
        raw_positions = np.zeros(positions.nbytes + 4, dtype=np.uint8)
        raw_positions[4:] = np.frombuffer(positions.tobytes(), dtype=np.uint8)
        got = quorvel.scan(raw_positions[4:].view(np.float64), mapped, width=50.0, windows=20)
        want = quorvel.scan(positions, x, width=50.0, windows=20)
        np.testing.assert_array_equal(got.p_upper, want.p_upper)
        np.testing.assert_array_equal(got.ranks, want.ranks)
        del mapped


def test_misaligned_and_byte_swapped_arrays_are_copied_once_for_the_core():
    # The core reads plain C arrays of its types: an array at an odd address (a memmap at an
    # offset, a view into bytes) or in the other byte order is copied to an aligned native one
    # first. In the sanitize preset the calls run first in a process of their own, where
    # UBSan's report of a misaligned read (which ends the process) is shown.
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        here = os.path.dirname(os.path.abspath(__file__))
        package = os.path.dirname(os.path.dirname(os.path.abspath(quorvel.__file__)))
        done = subprocess.run(
            [sys.executable, "-c", "import test_running_median as t; "
                                   "t.misaligned_and_byte_swapped_arrays()"],
            env=dict(os.environ, PYTHONPATH=os.pathsep.join([here, package])),
            capture_output=True, text=True)
        assert done.returncode == 0, done.stderr[-3000:]
    misaligned_and_byte_swapped_arrays()


def test_series_in_gives_series_out():
    pd = pytest.importorskip("pandas")
    x = pd.Series([4.0, 0.0, 3.0, 1.0, 2.0], index=list("abcde"), name="signal")
    linear = quorvel.running_median(x, 3)
    assert isinstance(linear, pd.Series) and linear.name == "signal"
    assert linear.index.tolist() == ["a", "b", "c"]  # each window's first sample
    assert linear.tolist() == [3.0, 1.0, 2.0]
    circular = quorvel.running_median(x, 3, circular=True)
    assert circular.index.tolist() == list("abcde")  # each window's centre sample
    assert circular.tolist() == [2.0, 3.0, 1.0, 2.0, 2.0]


def test_nullable_series_take_missing_values_as_nan_and_keep_their_integers():
    pd = pytest.importorskip("pandas")
    whole = quorvel.running_median(pd.Series([4, 0, 3, 1, 2], dtype="Int64"), 3)
    assert whole.dtype == np.int64 and whole.tolist() == [3, 1, 2]
    gappy = pd.Series([4, None, 3, 1, 2], dtype="Int64")
    with pytest.raises(ValueError, match=r"^values must not be NaN with nan = raise: "
                                         r"values\[1\] = nan$"):
        quorvel.running_median(gappy, 3)
    # Integers with <NA> stay integers of their type, exact beyond 2^53; a window that
    # yields nothing is <NA>.
    omitted = quorvel.running_median(gappy, 3, nan="omit")
    assert omitted.dtype == "Int64" and omitted.tolist() == [3, 1, 2]
    big = 2**62
    for dtype, x, kwargs, expected in [
            ("Int64", [big + 1, big + 3, None, big + 2], dict(window=3), [big + 1, big + 2]),
            ("Int64", [big + 1, big + 3, None, big + 2], dict(window=2, circular=True),
             [big + 1, big + 3, big + 2, big + 1]),
            ("Int64", [big + 1, None, None, big + 2], dict(window=3, min_count=2), [pd.NA, pd.NA]),
            ("UInt64", [2**63 + 7, None, 2**63 + 5], dict(window=3), None),
            ("UInt32", [2**32 - 1, None, 2**31, 5], dict(window=2), [2**32 - 1, 2**31, 5]),
            ("Int32", [None, None], dict(window=1), [pd.NA, pd.NA])]:
        series = pd.Series(x, dtype=dtype)
        if expected is None:
            with pytest.raises(ValueError, match=r"^values must fit in int64: values\[0\] = "):
                quorvel.running_median(series, nan="omit", **kwargs)
            continue
        got = quorvel.running_median(series, nan="omit", **kwargs)
        assert got.dtype == dtype, (dtype, x)
        assert got.astype(object).tolist() == expected, (dtype, x, kwargs)
    floats = pd.Series([0.5, pd.NA, 1.5], dtype="Float64")
    assert quorvel.running_median(floats, 2, nan="omit").tolist() == [0.5, 1.5]
    with pytest.raises(ValueError, match=r"^values must hold numbers: values has dtype boolean$"):
        quorvel.running_median(pd.Series([True, None], dtype="boolean"), 1)


@pytest.mark.parametrize("x, window, kwargs, message", [
    ([], 1, {}, r"^values must not be empty$"),
    # An n-d array runs along its axis; a single number is no signal.
    (5.0, 1, {}, r"^values must be one-dimensional: values has shape \(\)$"),
    (["a", "b"], 1, {}, r"^values must hold numbers: values has dtype <U1$"),
    ([1.0, np.nan, 2.0], 1, {}, r"^values must not be NaN with nan = raise: values\[1\] = nan$"),
    (WORKED, 0, {}, r"^window must be at least 1: window = 0$"),
    (WORKED, -4, {"circular": True}, r"^window must be at least 1: window = -4$"),
    (WORKED, 2.5, {}, r"^window must be a whole number: window = 2.5$"),
    (WORKED, True, {}, r"^window must be a whole number: window = True$"),
    (WORKED, "3", {}, r"^window must be a whole number: window = '3'$"),
    (WORKED, 6, {}, r"^window must be at most n = 5 for a linear signal: window = 6$"),
    (WORKED, 13, {"circular": True}, r"^window must be at most 2n \+ 2 = 12 for a circular "
                                     r"signal of n = 5: window = 13$"),
    (WORKED, 2**31, {"circular": True}, r"^window must be at most 2147483647"),
    (WORKED, 3, {"circular": "no"}, r"^circular must be True or False: circular = 'no'$"),
    (WORKED, 3, {"circular": 1}, r"^circular must be True or False: circular = 1$"),
    (WORKED, 3, {"method": "heap"}, r"^method must be one of 'auto', 'sorted', 'table', "
                                    r"'entry': method = 'heap'$"),
    (WORKED, 3, {"order": 0}, r"^order must be at least 1: order = 0$"),
    (WORKED, 3, {"order": 4}, r"^order must lie in 1..window = 3 .*: order = 4$"),
    (WORKED, 3, {"order": 1, "quantile": 0.5}, r"^give order or quantile, not both"),
    (WORKED, 3, {"quantile": 1.5}, r"^quantile must lie in \[0, 1\]: quantile = 1.5$"),
    (WORKED, 3, {"quantile": "half"}, r"^quantile must be a number: quantile = 'half'$"),
    (WORKED, 3, {"nan": "drop"}, r"^nan must be one of 'raise', 'omit': nan = 'drop'$"),
    (WORKED, 3, {"nan": "omit", "min_count": 0}, r"^min_count must be at least 1: "
                                                 r"min_count = 0$"),
])
def test_bad_input_is_named(x, window, kwargs, message):
    with pytest.raises(ValueError, match=message):
        quorvel.running_median(x, window, **kwargs)


def test_whole_float_window_is_accepted():
    assert quorvel.running_median(WORKED, 3.0).tolist() == [3, 1, 2]
