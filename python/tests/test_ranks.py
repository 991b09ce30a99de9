import numpy as np
import pytest

import quorvel


def test_ranks_of_gives_equal_values_the_lowest_rank():
    values = [2.5, -1.0, 2.5, 7.0, -1.0, 2.5, -0.0, 0.0, np.inf]
    assert quorvel.ranks_of(values).tolist() == [4, 0, 4, 7, 0, 4, 2, 2, 8]
    assert quorvel.ranks_of(values).dtype == np.int32
    assert quorvel.ranks_of([]).tolist() == []
    for dtype in (np.float32, np.int32, np.int64, np.int16):
        assert quorvel.ranks_of(np.array([5, -2, 5, 0], dtype=dtype)).tolist() == [2, 0, 2, 1]


def test_lower_median_of_ranks_maps_back_to_the_values():
    rng = np.random.default_rng(7)
    values = rng.integers(-5, 5, 101).astype(float)
    ranks = quorvel.ranks_of(values)
    ordered = np.sort(values)
    for window in (1, 2, 5, 10, 101):
        np.testing.assert_array_equal(ordered[quorvel.running_median(ranks, window)],
                                      quorvel.running_median(values, window))


def test_feature_ranks_break_ties_by_position():
    assert quorvel.feature_ranks([0.5, 0.1, 0.5, 0.1, 0.9], ties="position").tolist() == \
        [3, 1, 4, 2, 5]
    # Many features and long runs of ties: an unstable sort shows here, not on five features.
    rng = np.random.default_rng(17)
    scores = rng.integers(0, 4, 500).astype(float)
    ranks = quorvel.feature_ranks(scores, ties="position")
    expected = np.empty(500, dtype=np.int32)
    expected[np.argsort(scores, kind="stable")] = np.arange(1, 501)
    np.testing.assert_array_equal(ranks, expected)


def test_feature_ranks_break_ties_at_random_by_seed():
    scores = np.repeat([0.2, 0.8], 50)
    first = quorvel.feature_ranks(scores, seed=11)
    assert sorted(first.tolist()) == list(range(1, 101))
    assert set(first[:50].tolist()) == set(range(1, 51))  # ties shuffled only among themselves
    np.testing.assert_array_equal(first, quorvel.feature_ranks(scores, ties="random", seed=11))
    assert not np.array_equal(first, quorvel.feature_ranks(scores, seed=12))
    # No seed: the fixed default seed 1, so a call gives the same ranks every time.
    np.testing.assert_array_equal(quorvel.feature_ranks(scores),
                                  quorvel.feature_ranks(scores, seed=1))
    assert not np.array_equal(quorvel.feature_ranks(scores),
                              quorvel.feature_ranks(scores, ties="position"))
    largest = quorvel.feature_ranks(scores, seed=2**64 - 1)
    assert sorted(largest.tolist()) == list(range(1, 101))


@pytest.mark.parametrize("call, message", [
    (lambda: quorvel.ranks_of([0.0, np.nan]), r"^values must not be NaN: values\[1\] = nan$"),
    (lambda: quorvel.feature_ranks([np.nan]), r"^scores must be finite: scores\[0\] = nan$"),
    (lambda: quorvel.feature_ranks([1, np.inf]), r"^scores must be finite: scores\[1\] = inf$"),
    (lambda: quorvel.feature_ranks([1, 2], ties="score"), r"^ties must be one of 'random', "
                                                           r"'position': ties = 'score'$"),
    (lambda: quorvel.feature_ranks([1, 2], seed=-1), r"^seed must be at least 0: seed = -1$"),
    (lambda: quorvel.feature_ranks([1, 2], seed=2**64),
     r"^seed must be at most 18446744073709551615: seed = 18446744073709551616$"),
    (lambda: quorvel.feature_ranks([1, 2], seed=1.5), r"^seed must be a whole number: "
                                                       r"seed = 1.5$"),
    (lambda: quorvel.feature_ranks([1, 2], seed="1"), r"^seed must be a whole number: "
                                                       r"seed = '1'$"),
])
def test_bad_input_is_named(call, message):
    with pytest.raises(ValueError, match=message):
        call()
