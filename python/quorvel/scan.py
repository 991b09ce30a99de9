"""The positional scans: upper- and lower-tail p-values of the median rank in windows laid
over a linear or circular coordinate range. The core (quorvel_scan) returns the whole window
grid, so every host shows the same centres, edges, counts, medians and statuses."""

import ctypes
from dataclasses import dataclass

import numpy as np

from . import _arrays, _checks, _module
from .ranks import seed_of

TESTED = "tested"
NOT_TESTED = "not_tested"
EMPTY = "empty"


@dataclass(frozen=True)
class ScanResult:
    """One entry per window, in order of centre. p_upper = P(M >= median) and p_lower =
    P(M <= median) for a tested window, NaN for windows that were not tested (sticking out of
    a linear range, or holding every feature) and for empty ones; status says which
    ("tested", "not_tested", "empty"). median is the window median (the middle rank, or the
    mean of the two middle ranks), NaN for an empty window. ranks are the feature ranks used;
    start and end the range used."""

    centre: np.ndarray
    lo: np.ndarray
    hi: np.ndarray
    features: np.ndarray
    median: np.ndarray
    p_upper: np.ndarray
    p_lower: np.ndarray
    status: np.ndarray
    ranks: np.ndarray
    start: float
    end: float
    width: float
    circular: bool

    def __len__(self):
        return self.centre.shape[0]

    def to_frame(self):
        """The windows as a pandas DataFrame (pandas must be installed)."""
        import pandas as pd

        return pd.DataFrame({
            "centre": self.centre, "lo": self.lo, "hi": self.hi, "features": self.features,
            "median": self.median, "p_upper": self.p_upper, "p_lower": self.p_lower,
            "status": self.status,
        })


METHODS = tuple(_module.SCAN_METHODS)


def _seconds_for(n, windows, method):
    """A generous estimate of a scan's time, which decides whether Ctrl-C needs a worker
    thread: the exact tails cost up to N terms a window, the closed-form ones a few
    microseconds per window and a fraction of that per feature. n and windows may be arrays
    (a run's groups): then each group's estimate."""
    windows = np.maximum(windows, 0)
    if method == "exact":
        return n * windows * 2e-7
    return (n + windows) * 3e-7


def _optional_real(name, value):
    return None if value is None else ctypes.c_double(_checks.real(name, value))


def _request(start, end, length, width, windows, circular, sort, ties, seed, method):
    """The ScanInput of a request, without features; the C doubles it points to come along so
    that they live as long as it."""
    circular = _checks.boolean("circular", circular)
    sort = _checks.boolean("sort", sort)
    _checks.choice("ties", ties, tuple(_module.TIES))
    _checks.choice("method", method, METHODS)
    given = [_optional_real(name, value)
             for name, value in (("start", start), ("end", end), ("length", length))]
    pointers = [None if value is None else ctypes.pointer(value) for value in given]
    request = _module.ScanInput(
        start=pointers[0], end=pointers[1], length=pointers[2],
        width=_checks.real("width", width), windows=_checks.int32("windows", windows),
        circular=int(circular), sort=int(sort), ties=_module.TIES[ties], seed=seed_of(seed),
        method=_module.SCAN_METHODS[method])
    return request, given


def check_request(start=None, end=None, length=None, *, width, windows, circular=False,
                  sort=False, ties="random", seed=None, method="closed-form"):
    """Raises ValueError, as scan would, when the arguments break a rule that needs no
    features; a length stands for any group's length (quorvel.dask checks a grouped scan with
    it before reading any rows)."""
    request, _ = _request(start, end, length, width, windows, circular, sort, ties, seed,
                          method)
    _module.call("quorvel_scan_check", ctypes.byref(request))


def scan(positions, scores, start=None, end=None, *, width, windows, circular=False,
         length=None, sort=False, ties="random", seed=None, method="closed-form"):
    """Scans windows along the positions for unusually high or low median ranks.

    positions: the features' positions, non-decreasing. scores: one per feature, ranked 1..N
    by feature_ranks (lowest score rank 1; ties at random from seed, by default the fixed seed
    1, or with ties="position" in position order). start, end: the coordinate range; by
    default the smallest position to the largest + 1 when all positions are whole numbers,
    else to just past the largest. A circular scan needs end (the circle's length) and starts
    at 0 by default; every position lies in [start, end). length: instead of end, the range
    [start, start + length), start 0 unless given (a circle's length, a chromosome's size).
    sort: sort the features by position first (stably: equal positions keep their order);
    otherwise the positions must be non-decreasing. ranks come back in the order given.
    width: the width of every window (> 0). windows: how many windows (>= 1), centred on the
    midpoints of equal cells of [start, end). A feature belongs to a window when
    lo <= position < hi.
    method: "closed-form" (the default: hypergeometric tails within about 1e-12 relative of the
    exact rational tails, fast for N in the millions) or "exact" (the module's exact sums, the
    same bits on every build). The windows, counts, medians and statuses are the same either way.
    """
    positions = _arrays.for_core(_arrays.numeric("positions", positions), np.float64)
    scores = _arrays.for_core(_arrays.numeric("scores", scores), np.float64)
    if scores.shape[0] != positions.shape[0]:
        raise ValueError(f"scores must have one value per position: {scores.shape[0]} scores "
                         f"for {positions.shape[0]} positions")
    request, _given = _request(start, end, length, width, windows, circular, sort, ties, seed,
                               method)
    n = positions.shape[0]
    request.positions = _module.pointer(positions, ctypes.c_double)
    request.scores = _module.pointer(scores, ctypes.c_double)
    request.n = n
    windows = request.windows

    size = max(windows, 0)
    columns = {"centre": np.empty(size), "lo": np.empty(size), "hi": np.empty(size),
               "features": np.empty(size, dtype=np.int64), "median": np.empty(size),
               "p_upper": np.empty(size), "p_lower": np.empty(size),
               "status": np.empty(size, dtype=np.int32)}
    ranks = np.empty(n, dtype=np.int32)
    output = _module.ScanOutput(
        centre=_module.pointer(columns["centre"], ctypes.c_double),
        lo=_module.pointer(columns["lo"], ctypes.c_double),
        hi=_module.pointer(columns["hi"], ctypes.c_double),
        features=_module.pointer(columns["features"], ctypes.c_int64),
        median=_module.pointer(columns["median"], ctypes.c_double),
        p_upper=_module.pointer(columns["p_upper"], ctypes.c_double),
        p_lower=_module.pointer(columns["p_lower"], ctypes.c_double),
        status=_module.pointer(columns["status"], ctypes.c_int32),
        ranks=_module.pointer(ranks, ctypes.c_int32))
    _module.call_stoppable(_seconds_for(n, windows, method), request, "quorvel_scan",
                           ctypes.byref(request), ctypes.byref(output))
    status = columns.pop("status")
    names = np.array([_module.status_name(code) for code in range(3)])
    return ScanResult(**columns, status=names[status], ranks=ranks, start=output.start,
                      end=output.end, width=request.width, circular=bool(request.circular))
