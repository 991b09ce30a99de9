"""quorvel over dask: running medians of dask arrays and grouped scans of dask DataFrames.

running_median(x, window, circular=False, **options) gives, element for element, what
quorvel.running_median gives for the whole signal in memory; scan(frame, by, position, score,
width, windows, ...) gives the rows of `quorvel scan --by`, one scan per group. Both pass their
remaining keyword options to the in-memory functions unchanged.

Needs dask (Debian: python3-dask; pandas for scan) and, for a cluster, distributed
(python3-distributed).
"""

import bisect
import functools
import operator

import numpy as np

import quorvel
from quorvel._module import ArgumentError
from quorvel.median import layout, window_of
from quorvel.scan import check_request as scan_check

_INSTALL = ("quorvel.dask needs dask: install the Debian package python3-dask (with "
            "python3-distributed for a cluster), or dask[array,dataframe] with pip")

try:
    import dask.array as _da
    from dask.base import tokenize as _tokenize
    from dask.highlevelgraph import HighLevelGraph as _HighLevelGraph
except ImportError as error:
    raise ImportError(_INSTALL, name="dask") from error


# ---- Running medians of a dask array ----------------------------------------------------------

def running_median(x, window, circular=False, **options):
    """The running statistic of a one-dimensional dask array (or anything dask.array.asarray
    takes), as quorvel.running_median computes it for the whole signal: n - w + 1 values for a
    linear signal (element k: samples k..k+w-1), n for a circular one (the window centred on
    sample k, wrapping across the last and first chunks; w up to 2n + 2). The dtype is kept;
    options (nan=, quantile=, method=, threads=, ...) go to quorvel.running_median for every
    block (threads= then counts the threads of each block's call, beside dask's own workers).

    Returns a lazy dask array. Every output block is computed from its own samples and the
    w - 1 that follow them (gathered from as many chunks as that takes), which is exact because
    a window's statistic depends on that window alone. Runs of chunks shorter than w - 1 are
    merged into one output block, so no block does much more work than it delivers; otherwise
    the output blocks follow the input chunks (a circular result has the chunks of x).
    """
    x = _da.asarray(x)
    if x.ndim != 1:
        raise ValueError(f"x must be one-dimensional: x has shape {x.shape}")
    if not (np.issubdtype(x.dtype, np.integer) or np.issubdtype(x.dtype, np.floating)):
        raise ValueError(f"x must hold numbers: x has dtype {x.dtype}")
    if any(np.isnan(c) for c in x.chunks[0]):
        raise ValueError("x has chunks of unknown size: give x.compute_chunk_sizes() (an "
                         "array) or x.to_dask_array(lengths=True) (a column of a DataFrame)")
    if options.get("out") is not None:
        raise ValueError("out is not taken here: dask makes the output blocks (compute into "
                         "an array of your own with quorvel.running_median(..., out=))")
    for name in ("edges", "positions", "closed", "axis"):
        if options.get(name, "valid" if name == "edges" else None) not in ("valid", None):
            raise ValueError(f"{name} is not taken here: the blocks are the whole windows of "
                             f"the signal ({name} = {options[name]!r}; compute in memory with "
                             f"quorvel.running_median)")
    dtype = x.dtype
    if options.get("interpolation") in ("midpoint", "linear") and options.get("order") is None \
            and not np.issubdtype(dtype, np.floating):
        dtype = np.dtype(np.float64)  # a statistic between two integers
    n = int(x.shape[0])
    window = window_of(window)
    # The core lays the windows: how many outputs, and where each window starts.
    outputs, lead = layout(n, window, circular)

    bounds = [0]
    for size in x.chunks[0]:
        bounds.append(bounds[-1] + int(size))

    name = "quorvel-running-median-" + _tokenize(x, window, bool(circular),
                                                  sorted(options.items()))
    graph = {}
    chunks = []
    for first, past in _output_blocks(bounds, window - 1):
        past = min(past, outputs)
        if past <= first:
            break
        j = len(chunks)
        pieces = []
        for p, (block, lo, hi) in enumerate(
                _pieces(bounds, first - lead, past - first + window - 1)):
            if hi - lo == bounds[block + 1] - bounds[block]:
                pieces.append((x.name, block))
            else:
                # A part of a chunk is a task of its own, so that a worker holding the chunk
                # cuts it and only the part travels to the block that needs it.
                graph[(name + "-part", j, p)] = (operator.getitem, (x.name, block),
                                                 slice(lo, hi))
                pieces.append((name + "-part", j, p))
        # The block's samples start at first - lead of the whole signal (modulo n).
        statistic = functools.partial(_block_statistic, window=window, options=options,
                                      first=first - lead, n=n)
        graph[(name, j)] = (statistic, pieces)
        chunks.append(past - first)
    layers = _HighLevelGraph.from_collections(name, graph, dependencies=[x])
    return _da.Array(layers, name, chunks=(tuple(chunks),), meta=np.empty((0,), dtype=dtype))


def _output_blocks(bounds, halo):
    """[first, past) sample ranges of the output blocks: the input chunks, with runs of chunks
    shorter than the halo merged until each block is at least as long as its halo."""
    blocks = []
    first = 0
    for edge in bounds[1:]:
        if edge - first >= max(halo, 1):
            blocks.append((first, edge))
            first = edge
    if first < bounds[-1]:
        if blocks:
            blocks[-1] = (blocks[-1][0], bounds[-1])
        else:
            blocks.append((first, bounds[-1]))
    return blocks


def _pieces(bounds, start, length, n=None):
    """(chunk, lo, hi) slices of the input chunks that hold samples start .. start + length - 1
    in order, the sample indices taken modulo n (a window may wrap several times)."""
    n = bounds[-1] if n is None else n
    pieces = []
    at = start % n
    while length > 0:
        block = bisect.bisect_right(bounds, at) - 1
        take = min(bounds[block + 1] - at, length)
        pieces.append((block, at - bounds[block], at - bounds[block] + take))
        at = (at + take) % n
        length -= take
    return pieces


def _block_statistic(pieces, window, options, first, n):
    values = pieces[0] if len(pieces) == 1 else np.concatenate(pieces)
    try:
        return quorvel.running_median(values, window, circular=False, **options)
    except ArgumentError as error:
        # The core counts a block's own samples; the caller counts the whole signal's.
        def whole(name, index):
            return f"{name}[{(first + index) % n}]" if name == "values" and index >= 0 else name
        raise ArgumentError(error.rewritten(whole), error.argument,
                            (first + error.index) % n if error.index >= 0 else -1) from error


# ---- Scans of a dask DataFrame, one per group ------------------------------------------------

_PART = "_quorvel_part"
_ROW = "_quorvel_row"
_WINDOW = "_quorvel_window"


def scan(frame, by, position, score, width, windows, *, start=None, end=None, circular=False,
         sizes=None, sort=False, **options):
    """One positional scan per group of a dask (or pandas) DataFrame, as `quorvel scan --by`.

    Rows are grouped by the column `by` (a missing value is a group of its own); each group
    gets quorvel.scan over its `position` and `score` columns in row order, with its own ranks
    and range: [start, end) where given, else the group's own range as quorvel.scan takes it
    (the smallest position to the largest + 1 when all are whole numbers, else to just past
    the largest). sizes: a mapping from group to length, giving the range [start, start + length)
    (start 0 by default), which a circular scan needs unless end is given. Positions must be
    non-decreasing within each group unless sort=True, which sorts each group by position
    (stably: equal positions keep their row order). Remaining options (ties=, seed=, method=)
    go to quorvel.scan.

    The scans run on dask's scheduler (an active distributed Client included), after a shuffle
    that brings each group's rows together; the result, one row per window, is small and comes
    back computed: a pandas DataFrame with the group column first, then the columns of
    quorvel.scan's frame (centre, lo, hi, features, median, p_upper, p_lower, status), groups
    in order of first appearance.
    """
    dd = _dataframe()
    import pandas as pd

    if isinstance(frame, pd.DataFrame):
        frame = dd.from_pandas(frame, npartitions=1)
    names = (by, position, score)
    for what, column in zip(("by", "position", "score"), names):
        if column not in frame.columns:
            raise ValueError(f"{what} must name a column of the frame: {what} = {column!r}")
    if len(set(names)) != 3:
        raise ValueError(f"by, position and score must be three different columns: "
                         f"{by!r}, {position!r}, {score!r}")
    # The core's rules for what needs no rows, before any is read: each group's length in
    # sizes is its scan's length, so any length stands for them here.
    scan_check(start, end, None if sizes is None else 1.0, width=width, windows=windows,
               circular=circular, sort=sort, **options)

    # The rows' own order survives the shuffle as (partition, row) numbers.
    features = frame[list(names)]
    numbered = features.map_partitions(
        _numbered, meta=features._meta.assign(**{_PART: np.int64(0), _ROW: np.int64(0)}))
    meta = _scan_meta(features._meta[by], circular, options)
    group_scan = functools.partial(
        _group_scan, by=by, position=position, score=score, width=width, windows=windows,
        start=start, end=end, circular=bool(circular), sizes=sizes, sort=sort, options=options,
        empty=meta)
    # observed: a category that no row holds is no group (the tool only sees rows).
    found = numbered.groupby(by, dropna=False, observed=True).apply(group_scan, meta=meta)
    found = found.compute()
    found = found.sort_values([_PART, _ROW, _WINDOW], kind="mergesort")
    return found.drop(columns=[_PART, _ROW, _WINDOW]).reset_index(drop=True)


def _dataframe():
    try:
        import dask.dataframe as dd
    except ImportError as error:
        raise ImportError("quorvel.dask.scan needs dask's DataFrame: install the Debian "
                          "packages python3-dask and python3-pandas", name="dask.dataframe") \
            from error
    return dd


def _numbered(part, partition_info=None):
    part = part.copy()
    part[_PART] = np.int64(partition_info["number"] if partition_info else 0)
    part[_ROW] = np.arange(len(part), dtype=np.int64)
    return part


def _scan_meta(key, circular, options):
    # The columns and dtypes of quorvel.scan's frame, from a scan of two features; it also
    # rejects bad options here rather than on a worker.
    sample = quorvel.scan(np.array([0.0, 1.0]), np.array([0.0, 1.0]), 0.0, 2.0, width=1.0,
                          windows=1, circular=circular, **options).to_frame().iloc[:0]
    sample.insert(0, key.name, key.iloc[:0])
    return sample.assign(**{_PART: np.int64(0), _ROW: np.int64(0), _WINDOW: np.int64(0)})


def _group_scan(group, by, position, score, width, windows, start, end, circular, sizes, sort,
                options, empty):
    def scanned(rows, length):
        # The group's own range where none is given, by the core's one rule for every host.
        return quorvel.scan(rows[position].to_numpy(), rows[score].to_numpy(), start, end,
                            width=width, windows=windows, circular=circular, sort=sort,
                            length=length, **options).to_frame()
    return _windows_of_group(group, by, sizes, empty, scanned)


def _windows_of_group(group, by, sizes, empty, scanned):
    """The windows that scanned(rows, length) gives for one group of the shuffled rows (put
    back in their row order), numbered so that the driver can put every group back in order
    of first appearance; an error names the group."""
    if group.empty:
        return empty
    group = group.sort_values([_PART, _ROW], kind="mergesort")
    key = group[by].iloc[0] if by in group.columns else group.name
    try:
        if sizes is not None and key not in sizes:
            raise ValueError(f"sizes has no length for the group {key!r}")
        found = scanned(group, None if sizes is None else sizes[key])
    except ValueError as error:
        # A message that names the group already says where it is.
        raise ValueError(str(error) if str(error).startswith("group ")
                         else f"{error} (group {key})") from error
    found.insert(0, by, group[by].iloc[np.zeros(len(found), dtype=np.intp)]
                 .reset_index(drop=True))
    return found.assign(**{_PART: group[_PART].iloc[0], _ROW: group[_ROW].iloc[0],
                           _WINDOW: np.arange(len(found), dtype=np.int64)})


# ---- Genome scans of a dask DataFrame: groups on the workers, the answer on the driver -------

_GROUP_COLUMNS = ("_quorvel_group_start", "_quorvel_group_end", "_quorvel_tested",
                  "_quorvel_tied")


def scan_by(frame, by=None, position=None, score=None, *, width, windows=None, step=None,
            sizes=None, adjust="bh", fdr=0.05, ranks="group", anchor="mid", start=None,
            end=None, circular=False, sort=False, ties="random", seed=None,
            method="closed-form"):
    """quorvel.scan_by over a dask (or pandas) DataFrame, with the same arguments and the
    same answer, bit for bit: a quorvel.GenomeScan (.windows, .regions, .groups, .plot()).

    Each group is scanned on a worker, after a shuffle that brings its rows together (in their
    row order); the windows, which are few beside the features, come back to the driver, which
    adjusts p_two over every window of the run, reads the threshold and merges the regions
    through the same core routines as quorvel.scan_by, so one machine and many give the same
    q and the same regions. ranks="all" ranks every feature of the run together first, on the
    driver (the one step that needs the whole run: it holds the group, position and score of
    every row, 24 B a feature, for as long as the ranking takes); the workers then scan with
    those ranks.
    """
    dd = _dataframe()
    import pandas as pd

    from quorvel import _checks, genome

    options = genome.ScanOptions(width=width, windows=windows, step=step, start=start,
                                 end=end, circular=circular, ties=ties, seed=seed,
                                 method=method, sort=sort, ranks=ranks).checked()
    _checks.choice("adjust", adjust, genome.ADJUSTMENTS)
    if isinstance(frame, pd.DataFrame):
        frame = dd.from_pandas(frame, npartitions=1)
    by = genome._column(frame._meta, "by", by, "chrom")
    score = genome._column(frame._meta, "score", score, "score")
    if position is None:
        genome.features_of(frame._meta, by, None, score, anchor)  # BED columns, or its message
        position = "_quorvel_position"
        frame = frame.assign(**{position: frame.map_partitions(
            lambda part: pd.Series(genome.anchored(part["start"], part["end"], anchor),
                                   index=part.index), meta=(position, "float64"))})
    else:
        genome._column(frame._meta, "position", position, None)
    if len({by, position, score}) != 3:
        raise ValueError(f"by, position and score must be three different columns: "
                         f"{by!r}, {position!r}, {score!r}")

    features = frame[[by, position, score]]
    numbered = features.map_partitions(
        _numbered, meta=features._meta.assign(**{_PART: np.int64(0), _ROW: np.int64(0)}))
    tied = population = None
    if options.ranks == "all":
        numbered, population, tied = _ranked_run(numbered, by, position, score, sizes, options,
                                                 frame.npartitions)
    meta = _genome_meta(features._meta[by], options)
    group_scan = functools.partial(_genome_group, by=by, position=position, score=score,
                                   options=options, sizes=sizes, empty=meta,
                                   population=population)
    found = numbered.groupby(by, dropna=False, observed=True).apply(group_scan, meta=meta)
    found = found.compute()
    found = found.sort_values([_PART, _ROW, _WINDOW], kind="mergesort").reset_index(drop=True)
    return _driver_answer(found, by, options, adjust, fdr, tied)


_RANK = "_quorvel_rank"


def _ranked_run(numbered, by, position, score, sizes, options, partitions):
    """The rows with every feature's rank over the whole run (as quorvel.scan_by ranks them:
    groups in order of first appearance, rows in their order), the run's N and its tied
    features, ranked on the driver by the core."""
    import dask.dataframe as dd

    from quorvel import genome

    rows = numbered.compute().sort_values([_PART, _ROW], kind="mergesort")
    names, order, offsets = genome.group_rows(rows[by])
    ranks, tied = genome.rank_run(rows[position].to_numpy(dtype=np.float64)[order],
                                  rows[score].to_numpy(dtype=np.float64)[order], offsets,
                                  genome.lengths_of(names, sizes), options)
    of_row = np.empty(len(rows), dtype=np.int32)
    of_row[order] = ranks
    rows[_RANK] = of_row
    ranked = dd.from_pandas(rows.reset_index(drop=True), npartitions=max(1, partitions),
                            sort=False)
    return ranked, len(rows), tied


def _genome_meta(key, options):
    # The columns and dtypes of a group's windows, from a scan of two features on a range
    # that any options fit.
    import dataclasses

    tiny = dataclasses.replace(options, width=1.0, windows=1, step=None, start=None, end=None)
    sample = _genome_columns(np.array([0.0, 1.0]), np.array([0.0, 1.0]), 2.0, tiny).iloc[:0]
    sample.insert(0, key.name, key.iloc[:0])
    return sample.assign(**{_PART: np.int64(0), _ROW: np.int64(0), _WINDOW: np.int64(0)})


def _genome_columns(positions, scores, length, options, ranks=None, population=0):
    """One group's windows as the core scans them (with the run's ranks and N for ranks
    "all"), with the group's range and counts on every row (a group always has a window), as
    a pandas frame."""
    import pandas as pd

    from quorvel import genome

    lengths = None if length is None else np.array([float(length)])
    columns, per_group, tied = genome.scan_groups(
        positions, scores, np.array([0, positions.shape[0]], dtype=np.int64), lengths, options,
        ranks=ranks, population=population)
    part = pd.DataFrame({name: columns[name] for name in genome.WINDOW_COLUMNS
                         if name in columns})
    rows = len(part)
    for name, value in zip(_GROUP_COLUMNS, (per_group["start"][0], per_group["end"][0],
                                            per_group["tested"][0], tied)):
        part[name] = np.repeat(value, rows)
    return part


def _genome_group(group, by, position, score, options, sizes, empty, population):
    from quorvel import _module, genome

    def scanned(rows, length):
        try:
            return _genome_columns(rows[position].to_numpy(dtype=np.float64),
                                   rows[score].to_numpy(dtype=np.float64), length, options,
                                   None if population is None else rows[_RANK].to_numpy(),
                                   population or 0)
        except _module.ArgumentError as error:
            # The group by its name; a feature by its place among the group's rows.
            raise genome.in_frame_terms(error, [rows[by].iloc[0]], None, {
                "positions": position, "scores": score}) from error
    return _windows_of_group(group, by, sizes, empty, scanned)


def _driver_answer(found, by, options, adjust, fdr, tied=None):
    """The run's answer from every group's windows, in group order: the core's q, threshold
    and regions, through the same steps as quorvel.scan_by. tied: the run's, where the driver
    ranked it; else the sum of the groups'."""
    from quorvel import genome

    first = np.flatnonzero(found[_WINDOW].to_numpy() == 0)
    names = found[by].iloc[first].reset_index(drop=True)
    counts = np.diff(np.append(first, len(found)))
    columns = {name: found[name].to_numpy() for name in genome.WINDOW_COLUMNS
               if name in found.columns}
    per_group = {"start": found[_GROUP_COLUMNS[0]].to_numpy()[first],
                 "end": found[_GROUP_COLUMNS[1]].to_numpy()[first],
                 "tested": found[_GROUP_COLUMNS[2]].to_numpy()[first], "windows": counts}
    if tied is None:
        tied = int(found[_GROUP_COLUMNS[3]].to_numpy()[first].sum())
    return genome.answer(by, names, columns, per_group, tied, options, adjust, fdr)


__all__ = ["running_median", "scan", "scan_by"]
