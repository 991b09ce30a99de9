import numpy as np
import pytest

import quorvel


def test_ranks_of_gives_equal_values_the_lowest_rank():
    values = [2.5, -1.0, 2.5, 7.0, -1.0, 2.5]
    assert quorvel.ranks_of(values).tolist() == [2, 0, 2, 5, 0, 2]
    assert quorvel.ranks_of(values).dtype == np.int32
    assert quorvel.ranks_of([]).tolist() == []


def test_lower_median_of_ranks_maps_back_to_the_values():
    rng = np.random.default_rng(7)
    values = rng.integers(-5, 5, 101).astype(float)
    ranks = quorvel.ranks_of(values)
    ordered = np.sort(values)
    for window in (1, 2, 5, 10, 101):
        np.testing.assert_array_equal(ordered[quorvel.running_median(ranks, window)],
                                      quorvel.running_median(values, window))


def test_feature_ranks_break_ties_by_position():
    assert quorvel.feature_ranks([0.5, 0.1, 0.5, 0.1, 0.9]).tolist() == [3, 1, 4, 2, 5]


def test_feature_ranks_break_ties_at_random_by_seed():
    scores = np.repeat([0.2, 0.8], 50)
    first = quorvel.feature_ranks(scores, ties="random", seed=11)
    assert sorted(first.tolist()) == list(range(1, 101))
    assert set(first[:50].tolist()) == set(range(1, 51))  # ties shuffled only among themselves
    np.testing.assert_array_equal(first, quorvel.feature_ranks(scores, ties="random", seed=11))
    assert not np.array_equal(first, quorvel.feature_ranks(scores, ties="random", seed=12))
    assert not np.array_equal(first, quorvel.feature_ranks(scores))


@pytest.mark.parametrize("call, message", [
    (lambda: quorvel.ranks_of([0.0, np.inf]), r"^values must be finite: values\[1\] = inf$"),
    (lambda: quorvel.feature_ranks([np.nan]), r"^scores must be finite: scores\[0\] = nan$"),
    (lambda: quorvel.feature_ranks([1, 2], ties="score"), r"^ties must be one of 'position', "
                                                           r"'random': ties = 'score'$"),
    (lambda: quorvel.feature_ranks([1, 2], ties="random", seed=-1),
     r"^seed must be at least 0: seed = -1$"),
])
def test_bad_input_is_named(call, message):
    with pytest.raises(ValueError, match=message):
        call()
