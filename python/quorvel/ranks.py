"""The conversions users need first: values to a rank signal, scores to feature ranks."""

import ctypes

import numpy as np

from . import _arrays, _checks, _module

SEED_MAX = 2**64 - 1


def ranks_of(values):
    """The rank signal of values: int32 ranks 0..n-1, equal values sharing the lowest rank
    (the number of values smaller than it), so that the lower median of the ranks picks the
    lower median of the values. NaN is rejected."""
    array = _arrays.native("values", _arrays.numeric("values", values))
    ranks = np.empty(array.shape[0], dtype=np.int32)
    _module.call("quorvel_rank_values", _module.address(array), _module.DTYPES[array.dtype],
                 array.shape[0], _module.pointer(ranks, ctypes.c_int32), None)
    return ranks


def seed_of(seed):
    """seed as an int within 0 .. 2^64 - 1 (None: the default seed shared by every host)."""
    if seed is None:
        return _module.DEFAULT_SEED
    return _checks.integer("seed", seed, least=0, most=SEED_MAX)


def feature_ranks(scores, ties="random", seed=None):
    """Feature ranks 1..N of scores, each rank once, the lowest score rank 1.

    ties="random" (the default): equal scores are ranked in an order drawn from seed (an
    integer 0 .. 2^64 - 1; None: the fixed default seed 1), the same for the same seed here,
    in R and in the tool. ties="position": equal scores in the order the features are given
    (their position order, for features sorted by position).
    """
    array = _arrays.for_core(_arrays.numeric("scores", scores), np.float64)
    _checks.choice("ties", ties, tuple(_module.TIES))
    seed = seed_of(seed)
    ranks = np.empty(array.shape[0], dtype=np.int32)
    _module.call("quorvel_feature_ranks", _module.pointer(array, ctypes.c_double),
                 array.shape[0], _module.TIES[ties], seed,
                 _module.pointer(ranks, ctypes.c_int32))
    return ranks
