import numpy as np
import pytest

import quorvel

RANKS = [3, 4, 1, 6, 2, 5]
POSITIONS = [0, 10, 10, 25, 40, 59]
NAN = float("nan")


# (width, circular) -> per window: features, median, status, p_upper, p_lower.
WORKED = {
    (10, False): [(1, 3, "tested", 2 / 3, 1 / 2), (2, 2.5, "tested", 13 / 15, 4 / 15),
                  (1, 6, "tested", 1 / 6, 1.0), (0, NAN, "empty", NAN, NAN),
                  (1, 2, "tested", 5 / 6, 1 / 3), (1, 5, "tested", 1 / 3, 5 / 6)],
    (20, False): [(3, 3, "not_tested", NAN, NAN), (2, 2.5, "tested", 13 / 15, 4 / 15),
                  (1, 6, "tested", 1 / 6, 1.0), (2, 4, "tested", 2 / 5, 11 / 15),
                  (1, 2, "tested", 5 / 6, 1 / 3), (1, 5, "not_tested", NAN, NAN)],
    (20, True): [(4, 3.5, "tested", 2 / 3, 2 / 3), (2, 2.5, "tested", 13 / 15, 4 / 15),
                 (1, 6, "tested", 1 / 6, 1.0), (2, 4, "tested", 2 / 5, 11 / 15),
                 (1, 2, "tested", 5 / 6, 1 / 3), (2, 4, "tested", 2 / 5, 11 / 15)],
}
WORKED[(10, True)] = WORKED[(10, False)]


@pytest.mark.parametrize("method", ["exact", "closed-form"])
@pytest.mark.parametrize("width, circular", sorted(WORKED))
def test_worked_scan(width, circular, method):
    result = quorvel.scan(POSITIONS, RANKS, 0, 60, width=width, windows=6, circular=circular,
                          method=method)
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
    assert (result.start, result.end) == (0.0, 60.0)


def test_nine_cells_take_their_centres_from_the_scans_additions():
    # The ninth centre accumulated by addition is 0.9444444444444446, not 17/18: the last
    # window's upper edge lands just past the end, so it sticks out and is not tested. A grid
    # computed by formula would test it.
    step = 1.0 / 9
    result = quorvel.scan([0.02, 0.5, 0.98], [1, 2, 3], 0.0, 1.0, width=step, windows=9,
                          method="exact")
    assert result.centre[-1] == 0.9444444444444446
    assert result.status.tolist() == (["tested"] + ["empty"] * 3 + ["tested"] + ["empty"] * 3
                                      + ["not_tested"])
    assert result.features.tolist() == [1, 0, 0, 0, 1, 0, 0, 0, 1]
    circle = quorvel.scan([0.02, 0.5, 0.98], [1, 2, 3], 0.0, 1.0, width=step, windows=9,
                          circular=True)
    assert circle.status[-1] == "tested"


@pytest.mark.parametrize("positions, kwargs, start, end", [
    ([1, 2, 3], {}, 1.0, 4.0),                       # whole numbers: the largest + 1
    ([1, 2, 3.5], {}, 1.0, np.nextafter(3.5, 4)),    # else just past the largest
    ([3], {}, 3.0, 4.0),                             # a single feature
    ([1, 2, 3.5], {"circular": True, "end": 4}, 0.0, 4.0),  # a circle starts at 0
    ([5, 7], {"start": 2}, 2.0, 8.0),
])
def test_default_range(positions, kwargs, start, end):
    result = quorvel.scan(positions, np.arange(len(positions)), width=1, windows=3, **kwargs)
    assert (result.start, result.end) == (start, end)


def test_default_ties_are_random_from_the_fixed_seed():
    scores = [0.3, 0.9, 0.3, 0.1, 0.9, 0.5]
    given = dict(width=1, windows=5)
    by_default = quorvel.scan([1, 2, 3, 4, 5, 6], scores, **given)
    np.testing.assert_array_equal(by_default.ranks, quorvel.feature_ranks(scores, seed=1))
    by_position = quorvel.scan([1, 2, 3, 4, 5, 6], scores, ties="position", **given)
    assert by_position.ranks.tolist() == [2, 5, 3, 1, 6, 4]
    seeded = quorvel.scan([1, 2, 3, 4, 5, 6], scores, seed=2**64 - 1, **given)
    np.testing.assert_array_equal(seeded.ranks, quorvel.feature_ranks(scores, seed=2**64 - 1))


def test_window_holding_every_feature_and_empty_scans():
    every = quorvel.scan(POSITIONS, RANKS, -100, 100, width=150, windows=1)
    assert every.status.tolist() == ["not_tested"] and every.features.tolist() == [6]
    whole_circle = quorvel.scan(POSITIONS, RANKS, 0, 60, width=60, windows=2, circular=True)
    assert whole_circle.status.tolist() == ["not_tested"] * 2
    for circular in (False, True):
        nothing = quorvel.scan([], [], 0, 10, width=2, windows=3, circular=circular)
        assert nothing.status.tolist() == ["empty"] * 3 and nothing.features.tolist() == [0] * 3
        assert np.isnan(nothing.median).all() and np.isnan(nothing.p_upper).all()


def test_exact_and_closed_form_agree_on_random_data():
    rng = np.random.default_rng(21)
    positions = np.sort(rng.uniform(0, 1000, 400))
    scores = rng.integers(0, 5, 400)
    exact = quorvel.scan(positions, scores, 0, 1000, width=60, windows=50, method="exact")
    closed = quorvel.scan(positions, scores, 0, 1000, width=60, windows=50)
    for field in ("centre", "lo", "hi", "features", "median", "status", "ranks"):
        np.testing.assert_array_equal(getattr(exact, field), getattr(closed, field))
    np.testing.assert_allclose(closed.p_upper, exact.p_upper, rtol=1e-9)


def test_to_frame():
    pd = pytest.importorskip("pandas")
    frame = quorvel.scan(POSITIONS, RANKS, 0, 60, width=10, windows=6).to_frame()
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == ["centre", "lo", "hi", "features", "median", "p_upper",
                                   "p_lower", "status"]
    assert frame["status"].tolist()[3] == "empty" and len(frame) == 6


@pytest.mark.parametrize("positions, scores, kwargs, message", [
    ([0, 4, 3.5], [1, 2, 3], {}, r"^positions must be non-decreasing: positions\[2\] = 3.5 < "
                                 r"positions\[1\] = 4 \(or ask for sort, which sorts them by "
                                 r"position\)$"),
    ([0, np.nan], [1, 2], {}, r"^positions must be finite: positions\[1\] = nan$"),
    ([0, 1], [1, np.inf], {}, r"^scores must be finite: scores\[1\] = inf$"),
    ([0, 1, 2], [1, 2], {}, r"^scores must have one value per position: 2 scores for 3 "),
    ([0, 1], [1, 2], {"start": 5, "end": 5}, r"^start must be less than end: start = 5, "
                                             r"end = 5$"),
    ([0, 1], [1, 2], {"end": np.nan}, r"^end must be finite: end = nan$"),
    ([0, 1], [1, 2], {"start": "0"}, r"^start must be a number: start = '0'$"),
    ([0, 1], [1, 2], {"width": 0}, r"^width must be greater than 0 .*: width = 0$"),
    ([0, 1], [1, 2], {"width": -1}, r"^width must be greater than 0 .*: width = -1$"),
    ([0, 1], [1, 2], {"windows": 0}, r"^windows must be at least 1: windows = 0$"),
    ([0, 1], [1, 2], {"windows": 2.5}, r"^windows must be a whole number: windows = 2.5$"),
    ([0, 60], [1, 2], {"circular": True, "end": 60},
     r"^positions must lie in \[start, end\) = \[0, 60\) for a circular scan: "
     r"positions\[1\] = 60$"),
    ([0, 1], [1, 2], {"circular": True}, r"^end or length must be given for a circular scan"),
    ([0, 1], [1, 2], {"end": 2, "length": 2}, r"^length must not be given with end: both give "
                                              r"the end of the range$"),
    ([0, 1], [1, 2], {"length": -1}, r"^length must be greater than 0: length = -1$"),
    ([0, 1], [1, 2], {"sort": 1}, r"^sort must be True or False: sort = 1$"),
    ([0, 1], [1, 2], {"circular": True, "end": 2, "width": 3},
     r"^width must not exceed the circle's length end - start = 2 for a circular scan: "
     r"width = 3$"),
    ([0, 1], [1, 2], {"circular": "yes", "end": 2}, r"^circular must be True or False: "
                                                    r"circular = 'yes'$"),
    ([], [], {}, r"^start must be given for a scan of no features"),
    ([0, 1], [1, 2], {"ties": "first"}, r"^ties must be one of 'random', 'position'"),
    ([0, 1], [1, 2], {"method": "fast"}, r"^method must be one of 'closed-form', 'exact': "
                                         r"method = 'fast'$"),
    ([0, 1], [1, 2], {"seed": 2**64}, r"^seed must be at most 18446744073709551615"),
])
def test_bad_input_is_named(positions, scores, kwargs, message):
    arguments = dict(width=1, windows=2)
    arguments.update(kwargs)
    with pytest.raises(ValueError, match=message):
        quorvel.scan(positions, scores, **arguments)


def test_length_gives_the_range_from_start_and_sort_the_order():
    whole = quorvel.scan(POSITIONS, RANKS, 0, 60, width=20, windows=6, circular=True)
    by_length = quorvel.scan(POSITIONS, RANKS, width=20, windows=6, circular=True, length=60)
    assert (by_length.start, by_length.end) == (0, 60)
    np.testing.assert_array_equal(by_length.p_upper, whole.p_upper)
    moved = quorvel.scan(POSITIONS, RANKS, -10, width=20, windows=6, length=80)
    assert (moved.start, moved.end) == (-10, 70)
    # Rows in another order, sorted by the core: the same windows, the ranks as the rows came.
    order = np.array([3, 0, 5, 1, 4, 2])
    shuffled = quorvel.scan(np.array(POSITIONS)[order], np.array(RANKS)[order], 0, 60,
                            width=20, windows=6, circular=True, sort=True)
    np.testing.assert_array_equal(shuffled.p_upper, whole.p_upper)
    np.testing.assert_array_equal(shuffled.ranks, whole.ranks[order])


def test_check_request_refuses_what_needs_no_features():
    from quorvel.scan import check_request
    check_request(width=1, windows=2, circular=True, length=1)
    with pytest.raises(ValueError, match=r"^end or length must be given for a circular scan"):
        check_request(width=1, windows=2, circular=True)
    with pytest.raises(ValueError, match=r"^length must not be given with end"):
        check_request(end=5, length=1, width=1, windows=2)
