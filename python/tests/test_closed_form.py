"""scan(..., method="closed-form"), the default: the same windows and statuses as the exact
scans, and tails that agree with exact rationals computed here from integer binomials."""

from fractions import Fraction
from math import comb

import numpy as np
import pytest

import quorvel


def exact_upper(N, n, m2):
    """P(M >= m) with 2m = m2, summing every pair of middle ranks."""
    h = (n - 1) // 2
    if n % 2 == 1:
        count = sum(comb(x - 1, h) * comb(N - x, h) for x in range(1, N + 1) if 2 * x >= m2)
    else:
        count = sum(comb(u - 1, h) * comb(N - v, h)
                    for u in range(1, N + 1) for v in range(u + 1, N + 1) if u + v >= m2)
    return Fraction(count, comb(N, n))


@pytest.mark.parametrize("circular", [False, True])
def test_same_windows_and_exact_rational_tails(circular):
    rng = np.random.default_rng(11)
    N = 40
    positions = np.sort(rng.integers(0, 200, N)).astype(float)
    scores = rng.permutation(N).astype(float)
    kwargs = dict(start=0.0, end=200.0, width=37.0, windows=23, circular=circular)
    exact = quorvel.scan(positions, scores, method="exact", **kwargs)
    closed = quorvel.scan(positions, scores, **kwargs)
    assert np.array_equal(exact.status, closed.status)
    assert np.array_equal(exact.features, closed.features)
    np.testing.assert_array_equal(exact.median, closed.median)
    tested = np.flatnonzero(closed.status == "tested")
    assert tested.size > 5
    for k in tested:
        n = int(closed.features[k])
        m2 = int(round(2 * closed.median[k]))
        upper = exact_upper(N, n, m2)
        lower = exact_upper(N, n, 2 * (N + 1) - m2)
        assert closed.p_upper[k] == pytest.approx(float(upper), rel=1e-12, abs=1e-300)
        assert closed.p_lower[k] == pytest.approx(float(lower), rel=1e-12, abs=1e-300)


def test_large_scan_in_closed_form():
    # The default is the closed form, bit for bit: first on a scan small enough for the exact
    # sums, which differ in their last bits, so that a wrong default fails here and fast.
    rng = np.random.default_rng(5)
    small = dict(start=0.0, end=1e4, width=500.0, windows=40)
    few = np.sort(rng.uniform(0.0, 1e4, 3000))
    few_scores = rng.standard_normal(3000)
    by_default = quorvel.scan(few, few_scores, **small)
    exact = quorvel.scan(few, few_scores, method="exact", **small)
    for field in ("p_upper", "p_lower"):
        np.testing.assert_array_equal(getattr(by_default, field),
                                      getattr(quorvel.scan(few, few_scores, method="closed-form",
                                                           **small), field))
    assert not np.array_equal(by_default.p_upper, exact.p_upper), "the two methods' last bits"
    N = 200_000
    positions = np.sort(rng.uniform(0.0, 1e6, N))
    scores = rng.standard_normal(N)
    result = quorvel.scan(positions, scores, start=0.0, end=1e6, width=500.0, windows=2000)
    closed = quorvel.scan(positions, scores, start=0.0, end=1e6, width=500.0, windows=2000,
                          method="closed-form")
    for field in ("p_upper", "p_lower", "median", "features"):
        np.testing.assert_array_equal(getattr(result, field), getattr(closed, field))
    tested = result.status == "tested"
    assert tested.sum() > 1900
    assert np.all((result.p_upper[tested] > 0) & (result.p_upper[tested] <= 1 + 1e-12))
    assert np.all((result.p_lower[tested] > 0) & (result.p_lower[tested] <= 1 + 1e-12))
