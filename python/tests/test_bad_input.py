"""Malformed input at every Python entry point: the exact error, and the caller's arrays left
as they were (the core reads them in place, so a rejected call must not have written into
them); they are compared byte for byte afterwards. Completes the bad-input tables of the other
test files with the cases they do not list."""

import re

import numpy as np
import pytest

import quorvel
from quorvel import _module


def signal():
    return np.array([4, 0, 3, 1, 2])


def positions():
    return np.array([0.0, 1.0, 2.0])


def scores():
    return np.array([3.0, 1.0, 2.0])


# (entry point, its arguments as a function of fresh arrays, keyword arguments, exact message)
CASES = [
    ("running_median", lambda: (signal(), None), {}, "window must be a whole number: window = None"),
    ("running_median", lambda: (signal(), np.inf), {}, "window must be a whole number: window = inf"),
    ("running_median", lambda: (signal(), 2**31), {},
     "window must be at most 2147483647: window = 2147483648"),
    ("running_median", lambda: (np.array([1, 2], dtype=complex), 1), {},
     "values must hold numbers: values has dtype complex128"),
    ("running_median", lambda: (np.array([1.0, np.nan]), 1), {},
     "values must not be NaN with nan = raise: values[1] = nan"),
    ("running_median", lambda: (np.array([1.0, np.nan, 3.0]), 2), {"order": 3},
     "order must lie in 1..window = 2 unless a quantile is asked for: order = 3"),
    ("running_median", lambda: (signal(), 3), {"circular": True, "method": None},
     "method must be one of 'auto', 'sorted', 'table', 'entry': method = None"),
    ("scan", lambda: (positions(), scores()), {"start": np.nan, "end": 3, "width": 1, "windows": 2},
     "start must be finite: start = nan"),
    ("scan", lambda: (positions(), scores()), {"width": np.nan, "windows": 2},
     "width must be finite: width = nan"),
    ("scan", lambda: (positions(), scores()), {"width": np.inf, "windows": 2},
     "width must be finite: width = inf"),
    ("scan", lambda: (positions(), scores()), {"width": 1, "windows": 2**31},
     "windows must be at most 2147483647: windows = 2147483648"),
    ("scan", lambda: (positions(), scores()), {"width": 1, "windows": -3},
     "windows must be at least 1: windows = -3"),
    ("scan", lambda: (positions().reshape(3, 1), scores()), {"width": 1, "windows": 2},
     "positions must be one-dimensional: positions has shape (3, 1)"),
    ("scan", lambda: (positions(), scores()),
     {"start": 1.5, "end": 3.0, "width": 1, "windows": 2, "circular": True},
     "positions must lie in [start, end) = [1.5, 3) for a circular scan: positions[0] = 0"),
    ("scan", lambda: (positions(), scores()), {"start": 3, "end": 0, "width": 1, "windows": 2},
     "start must be less than end: start = 3, end = 0"),
    ("scan", lambda: (positions(), np.array(["a", "b", "c"])), {"width": 1, "windows": 2},
     "scores must hold numbers: scores has dtype <U1"),
    ("ranks_of", lambda: (np.array([[1.0]]),), {},
     "values must be one-dimensional: values has shape (1, 1)"),
    ("feature_ranks", lambda: (np.array([1.0, 2.0]),), {"ties": "random", "seed": 1.5},
     "seed must be a whole number: seed = 1.5"),
]


@pytest.mark.parametrize("entry, arguments, kwargs, message", CASES)
def test_bad_input_gets_its_exact_error_and_writes_nothing(entry, arguments, kwargs, message):
    args = arguments()
    before = [a.copy() if isinstance(a, np.ndarray) else a for a in args]
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        getattr(quorvel, entry)(*args, **kwargs)
    for given, kept in zip(args, before):
        if isinstance(given, np.ndarray):
            assert given.dtype == kept.dtype and given.tobytes() == kept.tobytes()


@pytest.mark.parametrize("code, exception, text", [
    (_module.INVALID_ARGUMENT, ValueError, "^window must be at least 1: window = 0$"),
    (_module.OUT_OF_MEMORY, MemoryError, "^window must be at least 1: window = 0$"),
    (_module.INTERNAL_ERROR, RuntimeError, "a fault of the Quorvel library"),
])
def test_codes_of_the_core_become_their_exceptions(code, exception, text):
    error = _module.Error(b"window must be at least 1: window = 0")
    with pytest.raises(exception, match=text):
        _module.raise_for(code, error)
