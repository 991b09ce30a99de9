"""Genome scans that end in an answer: one scan over every group of a run (the chromosomes of a
genome), whose windows are read together. The core does every step (quorvel_checked.h): it
ranks the features, scans each group, adjusts every tested window's two-sided p over the whole
run, finds the genome-wide threshold, merges the significant windows into regions and encodes
the picture. This module only lays the rows out for the core and the answers out as pandas
frames, so the tool, R and quorvel.dask give the same numbers, bit for bit."""

import ctypes
import warnings
from dataclasses import dataclass

import numpy as np

from . import _arrays, _checks, _module
from .plot import marks
from .ranks import seed_of
from .scan import _seconds_for

ADJUSTMENTS = tuple(_module.ADJUSTMENTS)
RANK_SCOPES = tuple(_module.RANK_SCOPES)
ANCHORS = tuple(_module.ANCHORS)

# The window rows after the group column, as the tool writes them.
WINDOW_COLUMNS = ("centre", "lo", "hi", "features", "median", "p_upper", "p_lower", "status",
                  "p_two", "q", "median_score")
# The regions as the tool's BED: six BED columns, then five of the scan's own.
REGION_COLUMNS = ("chrom", "start", "end", "name", "score", "strand", "direction", "windows",
                  "features", "p", "q")


def _pandas():
    try:
        import pandas as pd
    except ImportError as error:
        raise ImportError("quorvel.scan_by needs pandas: install the Debian package "
                          "python3-pandas", name="pandas") from error
    return pd


@dataclass(frozen=True, eq=False)
class GenomeScan:
    """The answer of quorvel.scan_by (and quorvel.dask.scan_by).

    windows: one row per window, group after group in the order the groups first appear, then
    by centre: the group column, then centre, lo, hi (the window's edges as the grid lays
    them), features, median (the median rank), p_upper = P(M >= median), p_lower = P(M <= median),
    status ("tested", "not_tested", "empty"), p_two = min(1, 2 min(p_upper, p_lower)) (the
    chance of a median at least this far from the middle in either direction), q (p_two
    adjusted over every tested window of the run) and median_score (the lower median of the
    window's scores, in their units); the p-values are NaN where not tested.
    regions: the tool's BED of regions as a frame (chrom, start, end: 0-based, half-open, whole
    coordinates; name, score 0-1000 from the region's q, strand "."; direction "high" or
    "low", windows merged, features, p: Simes over its windows, q: BH over the regions).
    groups: per group its name, range [start, end), windows and tested windows.
    threshold: the genome-wide p_two threshold: a window has q <= fdr exactly when its p_two
    is at most this. tied: the features that share their score with another in their scope.
    """

    windows: object
    regions: object
    groups: object
    threshold: float
    fdr: float
    adjust: str
    ranks: str
    by: str
    tied: int

    def untested_groups(self):
        """The names of the groups with no tested window (a group shorter than the window,
        or holding too few features), in order."""
        return list(self.groups.loc[self.groups["tested"] == 0, self.by])

    def window_groups(self):
        """The group number (0.., in the order of groups) of every window."""
        counts = self.groups["windows"].to_numpy(dtype=np.int64)
        return np.repeat(np.arange(len(counts), dtype=np.int64), counts)

    def encode_plot(self):
        """(kind, height, significant, threshold_height) as the core encodes the run's
        picture: per window its class (quorvel.plot.HIGH, LOW, UNTESTED), -log10 p_two (NaN
        untested) and whether q <= fdr; the height of the line at the threshold."""
        w = self.windows
        return run_plot_encoding(w["p_upper"], w["p_lower"], w["q"], _status_codes(w["status"]),
                                 self.threshold, self.fdr)[:4]

    def plot(self, layout="panels", ax=None, title=None):
        """The picture of the run (matplotlib): see quorvel.genome_plot.plot_genome."""
        from .genome_plot import plot_genome
        return plot_genome(self, layout=layout, ax=ax, title=title)


# ---- The features of a run, laid out for the core ------------------------------------------

def anchored(start, end, anchor):
    """The position of BED features [start, end) by the core's rule (quorvel_anchor), as the
    tool takes it: a feature stands on its bases start .. end - 1, and its position is the
    first ("start"), the last ("end") or the middle of the two ("mid", the default:
    (start + end - 1) / 2). Coordinates must be whole, with 0 <= start < end."""
    _checks.choice("anchor", anchor, ANCHORS)
    start = _arrays.for_core(start, np.float64)
    end = _arrays.for_core(end, np.float64)
    if start.shape != end.shape:
        raise ValueError(f"start and end must have one value per feature: {start.shape[0]} "
                         f"start, {end.shape[0]} end")
    positions = np.empty(start.shape[0])
    _module.call("quorvel_anchor", _module.pointer(start, ctypes.c_double),
                 _module.pointer(end, ctypes.c_double), start.shape[0], _module.ANCHORS[anchor],
                 _module.pointer(positions, ctypes.c_double))
    return positions


def features_of(data, by, position, score, anchor):
    """(by, group keys per row, positions, scores) of a frame (or anything pandas.DataFrame takes):
    by, position and score name its columns; without position, a frame with start and end
    columns (BED, bedGraph) is placed by anchor. by defaults to "chrom" and score to "score"
    when the frame has them."""
    pd = _pandas()
    frame = data if isinstance(data, pd.DataFrame) else pd.DataFrame(data)
    by = _column(frame, "by", by, "chrom")
    score = _column(frame, "score", score, "score")
    if position is None:
        if "start" not in frame.columns or "end" not in frame.columns:
            raise ValueError("position must name a column of the frame, or the frame must "
                             "have start and end columns (BED) to place features by anchor")
        positions = anchored(_arrays.numeric("start", frame["start"]),
                             _arrays.numeric("end", frame["end"]), anchor)
    else:
        positions = _arrays.numeric("position", frame[_column(frame, "position", position,
                                                             None)])
    return by, frame[by], np.asarray(positions, dtype=np.float64), \
        np.asarray(_arrays.numeric("score", frame[score]), dtype=np.float64)


def _column(frame, what, name, default):
    if name is None and default is not None and default in frame.columns:
        return default
    if name is None or name not in frame.columns:
        raise ValueError(f"{what} must name a column of the frame: {what} = {name!r}")
    return name


def group_rows(keys):
    """(names, order, offsets): the groups in order of first appearance (a missing key is a
    group of its own), the rows group by group in their own order within a group, and where
    each group starts in that order (len(names) + 1 values)."""
    pd = _pandas()
    codes, names = pd.factorize(pd.Series(keys).reset_index(drop=True), sort=False,
                                use_na_sentinel=False)
    order = np.argsort(codes, kind="stable")
    offsets = np.zeros(len(names) + 1, dtype=np.int64)
    np.cumsum(np.bincount(codes, minlength=len(names)), out=offsets[1:])
    return names, order, offsets


def lengths_of(names, sizes):
    """Each group's length from sizes (a mapping or a pandas Series from name to length), in
    the order of names; None without sizes."""
    if sizes is None:
        return None
    lengths = np.empty(len(names))
    for g, name in enumerate(names):
        if name not in sizes:
            raise ValueError(f"sizes has no length for the group {name!r}")
        lengths[g] = _checks.real(f"sizes[{name!r}]", sizes[name])
    return lengths


# ---- The core's routines ---------------------------------------------------------------------

def _optional(value):
    return None if value is None else ctypes.pointer(ctypes.c_double(value))


@dataclass
class ScanOptions:
    """The options of a grouped scan that every group shares (checked here for their Python
    types; the core checks their values)."""

    width: float
    windows: int = 0
    step: object = None
    start: object = None
    end: object = None
    circular: bool = False
    ties: str = "random"
    seed: object = None
    method: str = "closed-form"
    sort: bool = False
    ranks: str = "group"
    threads: int = 1

    def checked(self):
        return ScanOptions(
            width=_checks.real("width", self.width),
            windows=0 if self.windows is None else _checks.int32("windows", self.windows),
            step=None if self.step is None else _checks.real("step", self.step),
            start=None if self.start is None else _checks.real("start", self.start),
            end=None if self.end is None else _checks.real("end", self.end),
            circular=_checks.boolean("circular", self.circular),
            ties=_checks.choice("ties", self.ties, tuple(_module.TIES)),
            seed=seed_of(self.seed),
            method=_checks.choice("method", self.method, tuple(_module.SCAN_METHODS)),
            sort=_checks.boolean("sort", self.sort),
            ranks=_checks.choice("ranks", self.ranks, RANK_SCOPES),
            threads=_checks.integer("threads", self.threads, least=0))


def _group_input(positions, scores, ranks, offsets, lengths, options, population=0):
    """The quorvel_group_input of a run; the arrays and doubles it points to come back beside
    it, so that they live as long as it."""
    keep = [_optional(options.step), _optional(options.start), _optional(options.end)]
    request = _module.GroupInput(
        positions=_module.pointer(positions, ctypes.c_double),
        scores=_module.pointer(scores, ctypes.c_double),
        ranks=_module.pointer(ranks, ctypes.c_int32), n=positions.shape[0],
        offsets=_module.pointer(offsets, ctypes.c_int64), groups=offsets.shape[0] - 1,
        lengths=_module.pointer(lengths, ctypes.c_double), step=keep[0], start=keep[1],
        end=keep[2], width=options.width, windows=options.windows,
        circular=int(options.circular), ties=_module.TIES[options.ties], seed=options.seed,
        method=_module.SCAN_METHODS[options.method], sort=int(options.sort),
        rank_scope=_module.RANK_SCOPES[options.ranks], population=population,
        threads=options.threads)
    return request, keep


def in_frame_terms(error, names, rows=None, columns=None):
    """The core's error about a run's arrays in the terms of the frame they came from: a group
    by its name, a group's length as sizes[name], a feature by its row of the frame (rows[k]
    is the row of the k-th feature handed to the core; None keeps the core's index) and each
    array by its column (columns: the core's name to the caller's)."""
    columns = columns or {}

    def shown(name, index):
        if index >= 0 and name in ("groups", "lengths"):
            return f"group {names[index]!r}" if name == "groups" else f"sizes[{names[index]!r}]"
        name = columns.get(name, name)
        if index < 0:
            return name
        return f"{name}[{index if rows is None else int(rows[index])}]"
    return _module.ArgumentError(error.rewritten(shown), error.argument, error.index)


def rank_run(positions, scores, offsets, lengths, options):
    """(ranks, tied) of every feature of the run in the scope of options.ranks."""
    request, _keep = _group_input(positions, scores, None, offsets, lengths, options)
    ranks = np.empty(positions.shape[0], dtype=np.int32)
    tied = ctypes.c_int64(0)
    _module.call("quorvel_rank_groups", ctypes.byref(request),
                 _module.pointer(ranks, ctypes.c_int32), ctypes.byref(tied))
    return ranks, int(tied.value)


def scan_groups(positions, scores, offsets, lengths, options, ranks=None, population=0):
    """Every group's windows, as the core scans them: (window columns, group columns, tied).
    positions and scores hold the run's features group after group (offsets); ranks, when
    given (with the run's population for ranks "all"), are used in place of ranking scores,
    which then give only the median scores (NaN without them)."""
    positions = _arrays.for_core(positions, np.float64)
    scores = None if scores is None else _arrays.for_core(scores, np.float64)
    ranks = None if ranks is None else _arrays.for_core(ranks, np.int32)
    offsets = _arrays.for_core(offsets, np.int64)
    lengths = None if lengths is None else _arrays.for_core(lengths, np.float64)
    request, _keep = _group_input(positions, scores, ranks, offsets, lengths, options,
                                  population)
    groups = offsets.shape[0] - 1
    per_group = {"windows": np.empty(groups, dtype=np.int32), "start": np.empty(groups),
                 "end": np.empty(groups)}
    total = ctypes.c_int64(0)
    _module.call("quorvel_group_grid", ctypes.byref(request),
                 _module.pointer(per_group["windows"], ctypes.c_int32),
                 _module.pointer(per_group["start"], ctypes.c_double),
                 _module.pointer(per_group["end"], ctypes.c_double), ctypes.byref(total))
    size = int(total.value)
    doubles = ("centre", "lo", "hi", "median", "p_upper", "p_lower", "p_two", "median_score")
    columns = {name: np.empty(size) for name in doubles}
    columns["features"] = np.empty(size, dtype=np.int64)
    columns["status"] = np.empty(size, dtype=np.int32)
    first_window = np.empty(groups + 1, dtype=np.int64)
    tested = np.empty(groups, dtype=np.int64)
    double = ctypes.c_double
    scanned = _module.ScanOutput(
        centre=_module.pointer(columns["centre"], double),
        lo=_module.pointer(columns["lo"], double), hi=_module.pointer(columns["hi"], double),
        features=_module.pointer(columns["features"], ctypes.c_int64),
        median=_module.pointer(columns["median"], double),
        p_upper=_module.pointer(columns["p_upper"], double),
        p_lower=_module.pointer(columns["p_lower"], double),
        status=_module.pointer(columns["status"], ctypes.c_int32), ranks=None)
    output = _module.GroupOutput(
        windows=scanned, p_two=_module.pointer(columns["p_two"], double),
        median_score=_module.pointer(columns["median_score"], double),
        first_window=_module.pointer(first_window, ctypes.c_int64),
        group_start=_module.pointer(per_group["start"], double),
        group_end=_module.pointer(per_group["end"], double),
        tested=_module.pointer(tested, ctypes.c_int64))
    # Stoppable by Ctrl-C as quorvel.scan is: each group costs what its own scan would.
    seconds = float(np.sum(_seconds_for(np.diff(offsets).astype(np.float64),
                                        per_group["windows"].astype(np.float64),
                                        options.method)))
    _module.call_stoppable(seconds, request, "quorvel_scan_groups", ctypes.byref(request),
                           ctypes.byref(output))
    per_group["windows"] = np.diff(first_window)
    per_group["tested"] = tested
    return columns, per_group, int(output.tied)


def adjust(p, method="bh"):
    """q of p (NaN: not tested, left NaN and not counted) adjusted by the core's rule: "bh"
    (Benjamini-Hochberg, the default), "by" (Benjamini-Yekutieli), "bonferroni" or "none"."""
    _checks.choice("adjust", method, ADJUSTMENTS)
    p = _arrays.for_core(_arrays.numeric("p", p), np.float64)
    q = np.empty(p.shape[0])
    _module.call("quorvel_adjust", _module.pointer(p, ctypes.c_double), p.shape[0],
                 _module.ADJUSTMENTS[method], _module.pointer(q, ctypes.c_double))
    return q


def adjusted_threshold(p, q, method, level):
    """The largest p whose q is at most level (see quorvel_adjusted_threshold)."""
    p = _arrays.for_core(p, np.float64)
    q = _arrays.for_core(q, np.float64)
    threshold = ctypes.c_double(0)
    _module.call("quorvel_adjusted_threshold", _module.pointer(p, ctypes.c_double),
                 _module.pointer(q, ctypes.c_double), p.shape[0], _module.ADJUSTMENTS[method],
                 _checks.real("fdr", level), ctypes.byref(threshold))
    return threshold.value


def _status_codes(status):
    codes = {_module.status_name(code): code for code in range(3)}
    return np.array([codes[s] for s in status], dtype=np.int32)


def run_plot_encoding(p_upper, p_lower, q, status, threshold, level):
    """(kind, height, significant, threshold_height) of a run's windows (see
    quorvel_run_plot_encoding); kind is also each window's direction for the regions."""
    p_upper, p_lower, q = (_arrays.for_core(np.asarray(v, dtype=np.float64), np.float64)
                           for v in (p_upper, p_lower, q))
    status = _arrays.for_core(status, np.int32)
    n = status.shape[0]
    kind, height, significant, output = marks(n, _module.RunPlotOutput)
    _module.call("quorvel_run_plot_encoding", _module.pointer(p_upper, ctypes.c_double),
                 _module.pointer(p_lower, ctypes.c_double), _module.pointer(q, ctypes.c_double),
                 _module.pointer(status, ctypes.c_int32), n, float(threshold),
                 _checks.real("fdr", level), ctypes.byref(output))
    return kind, height, significant.astype(bool), output.threshold_height


def regions(columns, per_group, direction, circular, level):
    """The region lines of a run (see quorvel_regions), as a dict of arrays."""
    n = columns["lo"].shape[0]
    groups = per_group["start"].shape[0]
    first_window = np.zeros(groups + 1, dtype=np.int64)
    np.cumsum(per_group["windows"], out=first_window[1:])
    arrays = {name: _arrays.for_core(np.asarray(columns[name], dtype=np.float64), np.float64)
              for name in ("lo", "hi", "p_two", "q")}
    features = _arrays.for_core(np.asarray(columns["features"], dtype=np.int64), np.int64)
    direction = _arrays.for_core(direction, np.int32)
    starts = _arrays.for_core(np.asarray(per_group["start"], dtype=np.float64), np.float64)
    ends = _arrays.for_core(np.asarray(per_group["end"], dtype=np.float64), np.float64)
    on_circle = np.full(groups, int(circular), dtype=np.int32)
    double = ctypes.c_double
    request = _module.RegionInput(
        lo=_module.pointer(arrays["lo"], double), hi=_module.pointer(arrays["hi"], double),
        p_two=_module.pointer(arrays["p_two"], double), q=_module.pointer(arrays["q"], double),
        direction=_module.pointer(direction, ctypes.c_int32),
        features=_module.pointer(features, ctypes.c_int64), n=n,
        group_start=_module.pointer(starts, double), group_end=_module.pointer(ends, double),
        circular=_module.pointer(on_circle, ctypes.c_int32),
        first_window=_module.pointer(first_window, ctypes.c_int64), groups=groups,
        level=_checks.real("fdr", level))
    capacity = n + groups  # always enough: at most a line per window, one more per circle
    lines = {name: np.empty(capacity, dtype=np.int64)
             for name in ("group", "start", "end", "region", "windows", "features")}
    lines.update(high=np.empty(capacity, dtype=np.int32), score=np.empty(capacity,
                                                                         dtype=np.int32),
                 p=np.empty(capacity), q=np.empty(capacity))
    output = _module.RegionOutput(**{
        name: _module.pointer(array, {np.dtype(np.int64): ctypes.c_int64,
                                      np.dtype(np.int32): ctypes.c_int32,
                                      np.dtype(np.float64): double}[array.dtype])
        for name, array in lines.items()})
    count = ctypes.c_int64(0)
    _module.call("quorvel_regions", ctypes.byref(request), capacity, ctypes.byref(output),
                 ctypes.byref(count))
    return {name: array[:count.value] for name, array in lines.items()}


# ---- The answer: q, threshold, regions, frames -----------------------------------------------

def answer(by, names, columns, per_group, tied, options, adjust_method, fdr):
    """The GenomeScan of a run whose groups are scanned (columns: every window, group after
    group; per_group: each group's range and windows): q over the whole run, the threshold,
    the regions and the frames. quorvel.scan_by and quorvel.dask.scan_by both end here, so
    the same windows give the same bits."""
    pd = _pandas()
    _checks.choice("adjust", adjust_method, ADJUSTMENTS)
    fdr = _checks.real("fdr", fdr)
    columns = dict(columns)
    columns["q"] = adjust(columns["p_two"], adjust_method)
    threshold = adjusted_threshold(columns["p_two"], columns["q"], adjust_method, fdr)
    kind, *_ = run_plot_encoding(columns["p_upper"], columns["p_lower"], columns["q"],
                                 columns["status"], threshold, fdr)
    lines = regions(columns, per_group, kind, options.circular, fdr)

    counts = np.asarray(per_group["windows"], dtype=np.int64)
    keys = pd.Series(names).iloc[np.repeat(np.arange(len(names)), counts)].reset_index(
        drop=True)
    status_names = np.array([_module.status_name(code) for code in range(3)])
    windows = pd.DataFrame({by: keys})
    for name in WINDOW_COLUMNS:
        windows[name] = status_names[columns["status"]] if name == "status" else columns[name]

    groups = pd.DataFrame({by: pd.Series(names), "start": per_group["start"],
                           "end": per_group["end"], "windows": counts,
                           "tested": np.asarray(per_group["tested"], dtype=np.int64)})
    region_frame = pd.DataFrame({
        "chrom": pd.Series(names).iloc[lines["group"]].reset_index(drop=True),
        "start": lines["start"], "end": lines["end"],
        "name": [f"region_{r + 1}" for r in lines["region"]], "score": lines["score"],
        "strand": ".", "direction": np.where(lines["high"] == 1, "high", "low"),
        "windows": lines["windows"], "features": lines["features"], "p": lines["p"],
        "q": lines["q"]}, columns=list(REGION_COLUMNS))
    region_frame["group"] = lines["group"]
    untested = [str(name) for name, count in zip(names, groups["tested"]) if count == 0]
    if untested:
        # One line for the run, as the tool writes one: a group shorter than the window, or
        # with too few features, would otherwise pass with nothing but untested rows.
        warnings.warn(f"{len(untested)} of {len(groups)} groups have no tested window "
                      f"(shorter than the window, or too few features): "
                      f"{', '.join(untested)}", stacklevel=3)
    return GenomeScan(windows=windows, regions=region_frame, groups=groups,
                      threshold=threshold, fdr=fdr, adjust=adjust_method, ranks=options.ranks,
                      by=by, tied=tied)


def scan_by(data, by=None, position=None, score=None, *, width, windows=None, step=None,
            sizes=None, adjust="bh", fdr=0.05, ranks="group", anchor="mid", start=None,
            end=None, circular=False, sort=False, ties="random", seed=None,
            method="closed-form", threads=1):
    """Scans every group of a run in one call and answers for the whole run, as
    `quorvel scan --by` does: returns a GenomeScan with .windows, .regions, .groups,
    .threshold and .plot().

    data: a pandas DataFrame (or anything pandas.DataFrame takes, such as a dict of arrays).
    by, position, score: its columns: the group (chromosome) of each row, its position and its
    score. by defaults to "chrom" and score to "score" where the frame has them; without
    position, a BED or bedGraph frame (chrom, start, end, score) is placed by anchor: "mid"
    (the default: the middle of its first and last base, (start + end - 1) / 2), "start" or
    "end" (its last base, end - 1), as the tool places it. Groups come in
    the order they first appear; the rows of a group keep their order, and their positions
    must be non-decreasing unless sort=True.
    width: every window's width; windows: the count of windows per group, or step: the
    spacing of window centres in coordinates, the same on every group (each group gets
    round(length / step) windows): give one of the two. sizes: a mapping from group name to
    length (a chromosome's size): group g then covers [start, start + length) (start 0 by
    default); without sizes each group takes its data's own range. A circular scan needs sizes
    or end.
    adjust: how p_two is adjusted over every tested window of the run: "bh" (the default),
    "by", "bonferroni" or "none"; fdr: the level (0 < fdr < 1) the regions and the plot's line
    are read at. ranks: "group" (each group ranked on its own: the null that a window is a
    random draw from its chromosome) or "all" (every feature ranked together: a draw from the
    whole genome). ties, seed, method: as quorvel.scan. threads: groups scanned at once (0: one
    per core); the results do not depend on it.
    """
    options = ScanOptions(width=width, windows=windows, step=step, start=start, end=end,
                          circular=circular, ties=ties, seed=seed, method=method, sort=sort,
                          ranks=ranks, threads=threads).checked()
    by, keys, positions, scores = features_of(data, by, position, score, anchor)
    names, order, offsets = group_rows(keys)
    lengths = lengths_of(names, sizes)
    try:
        columns, per_group, tied = scan_groups(positions[order], scores[order], offsets,
                                               lengths, options)
    except _module.ArgumentError as error:
        # The core counts the features group after group; the caller counts rows.
        raise in_frame_terms(error, names, order, {
            "positions": "position" if position is None else position,
            "scores": "score" if score is None else score}) from error
    return answer(by, names, columns, per_group, tied, options, adjust, fdr)


__all__ = ["GenomeScan", "scan_by", "adjust", "anchored"]
