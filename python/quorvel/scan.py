"""The positional scans: exact upper- and lower-tail p-values of the median rank in windows
laid over a linear or circular coordinate range."""

from dataclasses import dataclass

import numpy as np

from . import _checks, _module
from .ranks import feature_ranks

TESTED = "tested"
NOT_TESTED = "not tested"
EMPTY = "empty"


@dataclass(frozen=True)
class ScanResult:
    """One entry per window, in order of centre. p_upper and p_lower are NaN for windows that
    were not tested (outside a linear range, or holding every feature) and for empty ones;
    status says which ("tested", "not tested", "empty"). median is the window median (the
    middle rank, or the mean of the two middle ranks), NaN for an empty window."""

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


def _grid(start, end, width, windows):
    """Centres and edges exactly as the scans compute them: the first centre is
    step * 0.5 + start and every further one the previous plus step, by addition."""
    step = (end - start) / float(windows)
    increments = np.full(windows, step)
    increments[0] = step * 0.5 + start
    centre = np.cumsum(increments)  # sequential sums: the same additions in the same order
    half = width * 0.5
    return centre, centre - half, half + centre


def _members_linear(positions, lo, hi):
    # The cursors stop at the first feature at or beyond each edge.
    first = np.searchsorted(positions, lo, side="left")
    past = np.searchsorted(positions, hi, side="left")
    return first, past


def _unrolled(positions, length):
    """Positions of unrolled indices -N..2N: q * L + position, the product formed first."""
    return np.concatenate([(-1.0 * length) + positions, positions, length + positions,
                           [(2.0 * length) + positions[0]]])


def _members_circular(unrolled, n, lo, hi):
    first = np.clip(np.searchsorted(unrolled, lo, side="left") - n, -n, n)
    past = np.clip(np.searchsorted(unrolled, hi, side="left") - n, 0, 2 * n)
    return first, past


def _window_medians(ranks, first, past, circular):
    n = ranks.shape[0]
    medians = np.full(first.shape[0], np.nan)
    if n == 0:
        return medians
    unrolled = np.concatenate([ranks, ranks, ranks, ranks[:1]]) if circular else ranks
    shift = n if circular else 0
    for k in np.flatnonzero(past > first):
        medians[k] = np.median(unrolled[first[k] + shift:past[k] + shift])
    return medians


def check_features(positions, scores, start, end, circular):
    positions = _checks.one_dimensional("positions", positions, allow_empty=True)
    positions = np.ascontiguousarray(_checks.finite("positions", positions), dtype=np.float64)
    scores = _checks.finite("scores", _checks.one_dimensional("scores", scores,
                                                              allow_empty=True))
    if scores.shape[0] != positions.shape[0]:
        raise ValueError(f"scores must have one value per position: {scores.shape[0]} scores "
                         f"for {positions.shape[0]} positions")
    _checks.non_decreasing("positions", positions)
    n = positions.shape[0]
    if (start is None or end is None) and n == 0:
        raise ValueError("positions must not be empty when start or end is left to the data")
    start = float(positions[0]) if start is None else _checks.real("start", start)
    if end is None:
        if circular:
            raise ValueError("end must be given for a circular scan: the circle's length "
                             "cannot be taken from the positions")
        end = float(positions[-1])
    else:
        end = _checks.real("end", end)
    if not start < end:
        raise ValueError(f"start must be less than end: start = {_checks._show(start)}, "
                         f"end = {_checks._show(end)}")
    if circular:
        if n == 0:
            raise ValueError("positions must not be empty for a circular scan")
        if positions[0] < start:
            raise ValueError(f"positions must lie in [start, end) on a circle: positions[0] = "
                             f"{_checks._show(positions[0])} < start = {_checks._show(start)}")
        if positions[-1] >= end:
            raise ValueError(f"positions must lie in [start, end) on a circle: positions[{n - 1}]"
                             f" = {_checks._show(positions[-1])} >= end = {_checks._show(end)}")
    return positions, scores, start, end


METHODS = ("exact", "closed-form")


def scan(positions, scores, start=None, end=None, *, width, windows, circular=False,
         ties="position", seed=None, method="exact"):
    """Scans windows along the positions for unusually high or low median ranks.

    positions: the features' positions, non-decreasing. scores: one per feature, ranked by
    feature_ranks (lowest score rank 1; ties by position order or, with ties="random", at
    random with seed). start, end: the coordinate range; by default the first and last
    position (a circular scan needs end, and every position in [start, end)).
    width: the width of every window (>= 0). windows: how many windows (>= 1), centred on the
    midpoints of equal cells of [start, end). A feature belongs to a window when
    lo <= position < hi.
    method: "exact" (the module Quorvel: exact sums, the same bits on every build) or
    "closed-form" (the companion library QuorvelClosedForm: the same windows, tails within
    about 1e-12 relative of the exact ones, fast for N in the millions).
    """
    if method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(map(repr, METHODS))}: "
                         f"method = {method!r}")
    positions, scores, start, end = check_features(positions, scores, start, end, circular)
    width = _checks.real("width", width)
    if width < 0:
        raise ValueError(f"width must be at least 0: width = {_checks._show(width)}")
    windows = _checks.integer("windows", windows, least=1)
    ranks = feature_ranks(scores, ties=ties, seed=seed)

    p_upper = np.empty(windows)
    p_lower = np.empty(windows)
    stem = "pos_pmedian" if method == "exact" else "pos_pmedian_cf"
    _module.scan_into(stem + "_c" if circular else stem, ranks, positions, start, end, width,
                      windows, p_upper, p_lower)

    n = ranks.shape[0]
    centre, lo, hi = _grid(start, end, width, windows)
    if circular:
        first, past = _members_circular(_unrolled(positions, end - start), n, lo, hi)
        outside = np.zeros(windows, dtype=bool)
    else:
        first, past = _members_linear(positions, lo, hi)
        outside = ~((lo >= start) & (hi <= end))
    features = (past - first).astype(np.int64)
    # In the scans' own order: outside the range, then empty, then holding every feature.
    status = np.select([outside, features == 0, features >= n], [NOT_TESTED, EMPTY, NOT_TESTED],
                       default=TESTED)
    # The module marks empty windows with 2.0 in both outputs; it must agree with the grid.
    marked_empty = (p_upper == 2.0) & (p_lower == 2.0)
    if not np.array_equal(marked_empty, status == EMPTY):
        raise RuntimeError("the module's empty windows differ from the window grid")
    untested = status != TESTED
    p_upper[untested] = np.nan
    p_lower[untested] = np.nan
    return ScanResult(centre=centre, lo=lo, hi=hi, features=features,
                      median=_window_medians(ranks, first, past, circular),
                      p_upper=p_upper, p_lower=p_lower, status=status,
                      ranks=ranks, start=start, end=end, width=width, circular=bool(circular))
