"""The conversions users need first: values to a rank signal, scores to feature ranks."""

import numpy as np

from . import _checks


def ranks_of(values):
    """The rank signal of values: int32 ranks 0..n-1, equal values sharing the lowest rank
    (the number of values smaller than it), so that the lower median of the ranks picks the
    lower median of the values. NaN and infinity are rejected."""
    array = _checks.finite("values", _checks.one_dimensional("values", values, allow_empty=True))
    ordered = np.sort(array, kind="stable")
    return np.searchsorted(ordered, array, side="left").astype(np.int32)


def feature_ranks(scores, ties="position", seed=None):
    """Feature ranks 1..N of scores, each rank once, the lowest score rank 1.

    ties="position": equal scores are ranked in the order the features are given (their
    position order, for features sorted by position). ties="random": equal scores are ranked
    in a random order drawn from numpy's default generator with the given seed, the same for
    the same seed.
    """
    array = _checks.finite("scores", _checks.one_dimensional("scores", scores, allow_empty=True))
    _checks.choice("ties", ties, ("position", "random"))
    if seed is not None:
        seed = _checks.integer("seed", seed, least=0, most=None)
    if ties == "position":
        order = np.argsort(array, kind="stable")
    else:
        shuffle = np.random.default_rng(seed).permutation(array.shape[0])
        order = np.lexsort((shuffle, array))  # by score, then by the drawn key
    ranks = np.empty(array.shape[0], dtype=np.int32)
    ranks[order] = np.arange(1, array.shape[0] + 1, dtype=np.int32)
    return ranks
