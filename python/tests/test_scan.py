import numpy as np
import pytest

import quorvel
from quorvel import _module

RANKS = [3, 4, 1, 6, 2, 5]
POSITIONS = [0, 10, 10, 25, 40, 59]
NAN = float("nan")


@pytest.fixture(scope="module", autouse=True)
def scan_exports():
    library = _module.load()
    missing = [name for name in _module.SCAN_EXPORTS if not hasattr(library, name)]
    if missing:
        pytest.skip(f"the module has no {', '.join(missing)}")


# (width, circular) -> per window: features, median, status, p_upper, p_lower.
WORKED = {
    (10, False): [(1, 3, "tested", 2 / 3, 1 / 2), (2, 2.5, "tested", 13 / 15, 4 / 15),
                  (1, 6, "tested", 1 / 6, 1.0), (0, NAN, "empty", NAN, NAN),
                  (1, 2, "tested", 5 / 6, 1 / 3), (1, 5, "tested", 1 / 3, 5 / 6)],
    (20, False): [(3, 3, "not tested", NAN, NAN), (2, 2.5, "tested", 13 / 15, 4 / 15),
                  (1, 6, "tested", 1 / 6, 1.0), (2, 4, "tested", 2 / 5, 11 / 15),
                  (1, 2, "tested", 5 / 6, 1 / 3), (1, 5, "not tested", NAN, NAN)],
    (20, True): [(4, 3.5, "tested", 2 / 3, 2 / 3), (2, 2.5, "tested", 13 / 15, 4 / 15),
                 (1, 6, "tested", 1 / 6, 1.0), (2, 4, "tested", 2 / 5, 11 / 15),
                 (1, 2, "tested", 5 / 6, 1 / 3), (2, 4, "tested", 2 / 5, 11 / 15)],
}
WORKED[(10, True)] = WORKED[(10, False)]


@pytest.mark.parametrize("width, circular", sorted(WORKED))
def test_worked_scan(width, circular):
    result = quorvel.scan(POSITIONS, RANKS, 0, 60, width=width, windows=6, circular=circular)
    features, median, status, p_upper, p_lower = (list(c) for c in zip(*WORKED[(width, circular)]))
    np.testing.assert_array_equal(result.centre, [5, 15, 25, 35, 45, 55])
    np.testing.assert_array_equal(result.lo, np.array([5, 15, 25, 35, 45, 55]) - width / 2)
    np.testing.assert_array_equal(result.hi, np.array([5, 15, 25, 35, 45, 55]) + width / 2)
    assert result.features.tolist() == features
    np.testing.assert_array_equal(result.median, median)
    assert result.status.tolist() == status
    np.testing.assert_allclose(result.p_upper, p_upper, rtol=1e-12)
    np.testing.assert_allclose(result.p_lower, p_lower, rtol=1e-12)
    np.testing.assert_array_equal(result.ranks, RANKS)  # a permutation ranks to itself


def test_default_range_and_scores_with_ties():
    scores = [0.3, 0.9, 0.3, 0.1, 0.9, 0.5]  # ties broken by position order
    result = quorvel.scan([1, 2, 3, 4, 5, 6], scores, width=1, windows=5)
    assert (result.start, result.end) == (1.0, 6.0)
    assert result.ranks.tolist() == [2, 5, 3, 1, 6, 4]
    assert result.features.tolist() == [1, 1, 1, 1, 1]
    np.testing.assert_array_equal(result.median, [2, 5, 3, 1, 6])
    shuffled = quorvel.scan([1, 2, 3, 4, 5, 6], scores, width=1, windows=5, ties="random", seed=1)
    assert sorted(shuffled.ranks.tolist()) == [1, 2, 3, 4, 5, 6]
    assert set(shuffled.ranks[[1, 4]].tolist()) == {5, 6}


def test_window_holding_every_feature_and_zero_width():
    every = quorvel.scan(POSITIONS, RANKS, -100, 100, width=150, windows=1)
    assert every.status.tolist() == ["not tested"] and every.features.tolist() == [6]
    zero = quorvel.scan(POSITIONS, RANKS, 0, 60, width=0, windows=4, circular=True)
    assert zero.status.tolist() == ["empty"] * 4 and np.isnan(zero.p_upper).all()


def test_to_frame():
    pd = pytest.importorskip("pandas")
    frame = quorvel.scan(POSITIONS, RANKS, 0, 60, width=10, windows=6).to_frame()
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == ["centre", "lo", "hi", "features", "median", "p_upper",
                                   "p_lower", "status"]
    assert frame["status"].tolist()[3] == "empty" and len(frame) == 6


@pytest.mark.parametrize("positions, scores, kwargs, message", [
    ([0, 4, 3.5], [1, 2, 3], {}, r"^positions must be non-decreasing: positions\[2\] = 3.5 < "
                                 r"positions\[1\] = 4$"),
    ([0, np.nan], [1, 2], {}, r"^positions must be finite: positions\[1\] = nan$"),
    ([0, 1], [1, np.inf], {}, r"^scores must be finite: scores\[1\] = inf$"),
    ([0, 1, 2], [1, 2], {}, r"^scores must have one value per position: 2 scores for 3 "),
    ([0, 1], [1, 2], {"start": 5, "end": 5}, r"^start must be less than end: start = 5, "
                                             r"end = 5$"),
    ([0, 1], [1, 2], {"end": np.nan}, r"^end must be finite: end = nan$"),
    ([0, 1], [1, 2], {"width": -1}, r"^width must be at least 0: width = -1$"),
    ([0, 1], [1, 2], {"windows": 0}, r"^windows must be at least 1: windows = 0$"),
    ([0, 1], [1, 2], {"windows": 2.5}, r"^windows must be a whole number: windows = 2.5$"),
    ([0, 60], [1, 2], {"circular": True, "end": 60},
     r"^positions must lie in \[start, end\) on a circle: positions\[1\] = 60 >= end = 60$"),
    ([0, 1], [1, 2], {"circular": True}, r"^end must be given for a circular scan"),
    ([], [], {"circular": True, "start": 0, "end": 1}, r"^positions must not be empty"),
    ([0, 1], [1, 2], {"ties": "first"}, r"^ties must be one of 'position', 'random'"),
])
def test_bad_input_is_named(positions, scores, kwargs, message):
    arguments = dict(width=1, windows=2)
    arguments.update(kwargs)
    with pytest.raises(ValueError, match=message):
        quorvel.scan(positions, scores, **arguments)
