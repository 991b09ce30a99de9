import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import quorvel

WORKED = [4, 0, 3, 1, 2]


@pytest.mark.parametrize("x, window, circular, methods, expected", [
    (WORKED, 3, False, ("auto", "sorted"), [3, 1, 2]),
    (WORKED, 5, False, ("auto", "sorted"), [2]),
    ([3, 0, 2, 1], 2, False, ("auto", "sorted"), [0, 0, 1]),
    ([0, 0, 0, 0, 9, 9, 9, 9, 9, 9], 4, False, ("auto", "sorted"), [0, 0, 0, 9, 9, 9, 9]),
    (WORKED, 3, True, ("auto", "sorted", "table"), [2, 3, 1, 2, 2]),
    (WORKED, 4, True, ("auto", "sorted", "table"), [2, 1, 1, 2, 1]),
    (WORKED, 2, True, ("auto", "sorted", "table"), [0, 0, 1, 1, 2]),
    ([2, 0, 1], 5, True, ("auto", "sorted", "table"), [1, 1, 1]),
])
def test_worked_examples(x, window, circular, methods, expected):
    for method in methods:
        got = quorvel.running_median(x, window, circular=circular, method=method)
        assert got.tolist() == expected, method


def lower_medians(values, window, circular):
    """Sort every window and take place (w + 1) // 2 - 1."""
    values = np.asarray(values)
    if circular:
        a = (window + 1) // 2
        index = (np.arange(len(values))[:, None] + np.arange(window) - (a - 1)) % len(values)
        windows = values[index]
    else:
        windows = sliding_window_view(values, window)
    return np.sort(windows, axis=1)[:, (window - 1) // 2]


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
            if window <= n:
                got = quorvel.running_median(x, window)
                np.testing.assert_array_equal(got, lower_medians(x, window, False))
            for method in ("auto", "sorted", "table"):
                got = quorvel.running_median(x, window, circular=True, method=method)
                np.testing.assert_array_equal(got, lower_medians(x, window, True),
                                              err_msg=f"{kind} n={n} w={window} {method}")


def test_keeps_the_values_and_their_dtype():
    values = np.array([10.5, -3.0, 7.25, 7.25, 0.0])
    got = quorvel.running_median(values, 3)
    assert got.dtype == np.float64
    assert got.tolist() == [7.25, 7.25, 7.25]
    big = np.array([1000, 5, 70], dtype=np.int64)  # integers, but not a rank signal
    assert quorvel.running_median(big, 3).tolist() == [70]
    assert quorvel.running_median(np.array([2, 0, 1], dtype=np.int16), 2).dtype == np.int16


def test_accepts_strided_and_foreign_arrays():
    base = np.arange(20, dtype=np.int64)[::-1]
    strided = base[::2]  # not contiguous, not int32
    np.testing.assert_array_equal(quorvel.running_median(strided, 3),
                                  lower_medians(strided, 3, False))


@pytest.mark.parametrize("x, window, kwargs, message", [
    ([], 1, {}, r"^values_or_ranks must not be empty$"),
    ([[1, 2], [3, 4]], 1, {}, r"^values_or_ranks must be one-dimensional: .* shape \(2, 2\)$"),
    (["a", "b"], 1, {}, r"^values_or_ranks must hold numbers"),
    ([1.0, np.nan, 2.0], 1, {}, r"^values_or_ranks must be finite: values_or_ranks\[1\] = nan$"),
    ([1.0, 2.0, -np.inf], 1, {}, r"^values_or_ranks must be finite: values_or_ranks\[2\] = -inf$"),
    (WORKED, 0, {}, r"^window must be at least 1: window = 0$"),
    (WORKED, -4, {"circular": True}, r"^window must be at least 1: window = -4$"),
    (WORKED, 2.5, {}, r"^window must be a whole number: window = 2.5$"),
    (WORKED, True, {}, r"^window must be a whole number: window = True$"),
    (WORKED, "3", {}, r"^window must be a whole number: window = '3'$"),
    (WORKED, 6, {}, r"^window must be at most the number of samples n = 5 for a linear "
                    r"signal: window = 6$"),
    (WORKED, 13, {"circular": True}, r"^window must be at most 2 \* n \+ 2 = 12 .*: window = 13$"),
    (WORKED, 2**31, {"circular": True}, r"^window must be at most 2147483647"),
    (WORKED, 3, {"method": "table"}, r"method = 'table', circular = False$"),
    (WORKED, 3, {"method": "heap"}, r"^method must be one of 'auto', 'sorted', 'table': "
                                    r"method = 'heap'$"),
])
def test_bad_input_is_named(x, window, kwargs, message):
    with pytest.raises(ValueError, match=message):
        quorvel.running_median(x, window, **kwargs)


def test_whole_float_window_is_accepted():
    assert quorvel.running_median(WORKED, 3.0).tolist() == [3, 1, 2]
