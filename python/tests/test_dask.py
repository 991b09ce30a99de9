import io
import os
import subprocess
import sys

import numpy as np
import pytest

import quorvel

da = pytest.importorskip("dask.array")
dd = pytest.importorskip("dask.dataframe")
pd = pytest.importorskip("pandas")
qd = pytest.importorskip("quorvel.dask")

DTYPES = [np.float64, np.float32, np.int32, np.int64]


def chunkings(n):
    """Chunks of one sample, shorter than most windows, uneven (an empty one among them), and
    the whole signal in one."""
    uneven = (3, 0, 1, 7, n - 11)
    return [1, 2, 5, uneven, n]


def signal(n, dtype, seed=0):
    # Few distinct values, so windows hold ties; negative ones too for the signed types.
    return np.random.default_rng(seed).integers(-3, 5, n).astype(dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("circular", [False, True])
def test_running_median_equals_the_in_memory_result_for_every_window_and_chunking(dtype,
                                                                                   circular):
    n = 19
    x = signal(n, dtype)
    for window in range(1, 2 * n + 3 if circular else n + 1):
        want = quorvel.running_median(x, window, circular=circular)
        for chunks in chunkings(n):
            lazy = qd.running_median(da.from_array(x, chunks=chunks), window, circular=circular)
            got = lazy.compute(scheduler="sync")
            assert lazy.dtype == got.dtype == want.dtype
            assert lazy.shape == got.shape
            np.testing.assert_array_equal(got, want, err_msg=f"w = {window}, chunks {chunks}")


def test_running_median_keeps_the_chunks_of_x_where_they_hold_the_halo():
    x = da.from_array(np.arange(100.0), chunks=(10, 20, 30, 40))
    assert qd.running_median(x, 11, circular=True).chunks == x.chunks
    assert qd.running_median(x, 11).chunks == ((10, 20, 30, 30),)
    # Chunks shorter than the halo are merged, so each block's work is at most twice its output.
    small = da.from_array(np.arange(100.0), chunks=5)
    assert qd.running_median(small, 21, circular=True).chunks == ((20,) * 5,)


def in_memory_or_skip(x, window, circular, **options):
    try:
        return quorvel.running_median(x, window, circular=circular, **options)
    except TypeError:
        pytest.skip(f"this quorvel.running_median takes no {', '.join(options)}")


@pytest.mark.parametrize("circular", [False, True])
@pytest.mark.parametrize("options", [dict(order=2), dict(quantile=0.9), dict(method="sorted"),
                                     dict(threads=3)])
def test_running_median_passes_options_to_every_block(circular, options):
    x = signal(60, np.float32, seed=1)
    want = in_memory_or_skip(x, 9, circular, **options)
    got = qd.running_median(da.from_array(x, chunks=7), 9, circular=circular, **options)
    np.testing.assert_array_equal(got.compute(scheduler="sync"), want)


def test_running_median_refuses_an_output_array_of_the_callers():
    with pytest.raises(ValueError, match="out is not taken here"):
        qd.running_median(da.from_array(np.zeros(20), chunks=7), 9, out=np.empty(12))


def test_running_median_reports_a_bad_option_from_the_in_memory_function():
    with pytest.raises((TypeError, ValueError)):
        qd.running_median(da.from_array(np.zeros(20), chunks=7), 9,
                          method="no such method").compute(scheduler="sync")


def test_running_median_omits_nan_per_window_when_asked():
    x = np.random.default_rng(2).normal(size=50)
    x[[0, 3, 4, 5, 20, 47, 48, 49]] = np.nan  # a run across the circle's ends
    want = in_memory_or_skip(x, 6, True, nan="omit", min_count=3)
    assert np.isnan(want).any() and not np.isnan(want).all()
    got = qd.running_median(da.from_array(x, chunks=4), 6, circular=True, nan="omit",
                            min_count=3)
    np.testing.assert_array_equal(got.compute(scheduler="sync"), want)


@pytest.mark.parametrize("x, window, circular, message", [
    (np.zeros(5), 6, False, "^window must be at most n = 5 for a linear signal: window = 6$"),
    (np.zeros(5), 13, True, "^window must be at most 2n \\+ 2 = 12 for a circular signal"),
    (np.zeros(5), 0, False, "at least 1"),
    (np.zeros(5), 2.5, False, "whole number"),
    (np.zeros((2, 3)), 1, False, "one-dimensional"),
    (np.zeros(0), 1, True, "must not be empty"),
    (np.array(["a", "b"]), 1, False, "numbers"),
])
def test_running_median_refuses_bad_input_before_computing(x, window, circular, message):
    with pytest.raises(ValueError, match=message):
        qd.running_median(da.from_array(x), window, circular=circular)


@pytest.mark.parametrize("circular", [False, True])
def test_running_median_names_a_sample_by_its_index_in_the_whole_signal(circular):
    x = np.arange(100_000.0)
    x[55_555] = np.nan
    with pytest.raises(ValueError, match=r"^values must not be NaN with nan = raise: "
                                         r"values\[55555\] = nan$"):
        qd.running_median(da.from_array(x, chunks=10_000), 5, circular).compute(scheduler="sync")
    # A circle's first sample, first seen by the block that wraps around to it.
    y = np.arange(10.0)
    y[0] = np.nan
    with pytest.raises(ValueError, match=r"values\[0\] = nan$"):
        qd.running_median(da.from_array(y, chunks=3), 5, True).compute(scheduler="sync")


def test_running_median_asks_for_unknown_chunk_sizes():
    x = da.from_array(np.arange(10.0), chunks=3)
    unknown = x[x > -1]
    with pytest.raises(ValueError, match="compute_chunk_sizes"):
        qd.running_median(unknown, 3)
    column = dd.from_pandas(pd.Series(np.arange(10.0)), npartitions=3)
    with pytest.raises(ValueError, match="to_dask_array"):
        qd.running_median(column, 3)
    np.testing.assert_array_equal(
        qd.running_median(column.to_dask_array(lengths=True), 3).compute(),
        quorvel.running_median(np.arange(10.0), 3))
    np.testing.assert_array_equal(qd.running_median(unknown.compute_chunk_sizes(), 3).compute(),
                                  quorvel.running_median(np.arange(10.0), 3))


# ---- scan ----------------------------------------------------------------------------------

def features(seed=0):
    """Three groups interleaved over the rows, positions non-decreasing within each (with
    equal ones), tied scores."""
    rng = np.random.default_rng(seed)
    groups = rng.choice(["a", "b", "c"], size=90, p=[0.5, 0.3, 0.2])
    groups[:3] = ["b", "c", "a"]  # first appearance is neither sorted nor by size
    positions = np.empty(90)
    for g in "abc":
        rows = groups == g
        positions[rows] = np.sort(rng.integers(0, 200, rows.sum())).astype(float)
    return pd.DataFrame({"chrom": groups, "pos": positions,
                         "gc": rng.integers(0, 4, 90) / 4.0, "other": 1})


def expected_scan(frame, sizes=None, sort=False, **options):
    """The in-memory scans, group by group in order of first appearance."""
    rows = []
    for g in pd.unique(frame["chrom"]):
        part = frame[frame["chrom"] == g]
        if sort:
            part = part.sort_values("pos", kind="mergesort")
        positions = part["pos"].to_numpy()
        if sizes is None:
            start, end = None, None  # the group's own range, by the in-memory scan's rule
        else:
            start, end = 0.0, float(sizes[g])
        found = quorvel.scan(positions, part["gc"].to_numpy(), start, end, **options).to_frame()
        found.insert(0, "chrom", g)
        rows.append(found)
    return pd.concat(rows, ignore_index=True)


@pytest.mark.parametrize("circular", [False, True])
def test_scan_runs_one_scan_per_group_in_order_of_first_appearance(circular):
    frame = features()
    sizes = {"a": 210, "b": 200, "c": 250} if circular else None
    options = dict(width=30.0, windows=12, circular=circular, ties="position", method="exact")
    want = expected_scan(frame, sizes=sizes, **options)
    for partitions in (1, 4, 9):
        got = qd.scan(dd.from_pandas(frame, npartitions=partitions), "chrom", "pos", "gc",
                      sizes=sizes, **options)
        pd.testing.assert_frame_equal(got, want, check_exact=True)


def test_scan_sorts_groups_only_when_asked_and_names_the_group_it_refuses():
    frame = features()
    shuffled = frame.sample(frac=1.0, random_state=3).reset_index(drop=True)
    lazy = dd.from_pandas(shuffled, npartitions=3)
    with pytest.raises(ValueError, match=r"^positions must be non-decreasing: positions\[\d+\] = .*"
                       r" \(or ask for sort, which sorts them by position\) \(group [abc]\)$"):
        qd.scan(lazy, "chrom", "pos", "gc", 30.0, 12)
    # A stable sort: equal positions keep their row order, which ties="position" ranks by.
    got = qd.scan(lazy, "chrom", "pos", "gc", 30.0, 12, sort=True, ties="position")
    want = expected_scan(shuffled, sort=True, width=30.0, windows=12, ties="position")
    pd.testing.assert_frame_equal(got, want, check_exact=True)


@pytest.mark.parametrize("keys", [
    ["b", "c", None],                                             # a missing name is a group
    pd.Categorical(["b", "c", "a"], categories=["a", "b", "c", "unused"]),
    [2, 3, 1],
])
def test_scan_takes_any_group_column(keys):
    frame = features()
    frame["chrom"] = frame["chrom"].map(dict(zip("bca", pd.Series(keys)))).astype(
        pd.Series(keys).dtype)
    got = qd.scan(dd.from_pandas(frame, npartitions=3), "chrom", "pos", "gc", 30.0, 4)
    assert got["chrom"].dtype == frame["chrom"].dtype
    assert got["chrom"].tolist() == [k for k in pd.Series(keys).tolist() for _ in range(4)]


@pytest.mark.parametrize("arguments, message", [
    (dict(by="strand"), "by must name a column"),
    (dict(score="pos"), "three different columns"),
    (dict(circular=True), "circle's length"),
    (dict(circular=True, sizes={"a": 210, "b": 200}), "no length for the group 'c'"),
    (dict(end=300.0, sizes={"a": 210, "b": 200, "c": 250}), "^length must not be given with end"),
    (dict(width=30.0, method="no such method"), "method"),
])
def test_scan_refuses_bad_arguments(arguments, message):
    call = dict(by="chrom", position="pos", score="gc", width=30.0, windows=4) | arguments
    with pytest.raises(ValueError, match=message):
        qd.scan(dd.from_pandas(features(), npartitions=2), **call)


@pytest.mark.parametrize("options", [
    dict(),                                        # both on their defaults
    dict(ties="position", method="exact"),
    dict(ties="random", seed=7, circular=True, end=260.0),
])
def test_scan_gives_the_rows_of_the_tool(options):
    tool = os.environ.get("QUORVEL_TOOL") or os.path.join(
        os.path.dirname(quorvel.library_path()), "tools", "quorvel")
    if not os.access(tool, os.X_OK):
        pytest.skip("no quorvel tool next to the module")
    frame = features()
    flags = []
    for name, value in options.items():
        flags += [f"--{name}"] if value is True else [f"--{name}", str(value)]
    done = subprocess.run([tool, "scan", "-", "--position", "pos", "--score", "gc", "--by",
                           "chrom", "--width", "30", "--windows", "12"] + flags,
                          input=frame.to_csv(sep="\t", index=False), capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    want = pd.read_csv(io.StringIO(done.stdout), sep="\t", na_values=["NA"],
                       float_precision="round_trip")
    # The tool's rows go on with p_two, q and median_score, which this scan does not give yet.
    want = want.drop(columns=["p_two", "q", "median_score"])
    got = qd.scan(dd.from_pandas(frame, npartitions=4), "chrom", "pos", "gc", 30.0, 12,
                  **options)
    if options.get("method") == "exact":
        pd.testing.assert_frame_equal(got, want, check_dtype=False, check_exact=True)
    else:
        # The closed form keeps a few sums in long double, which valgrind (the memcheck run
        # starts the tool under it) computes in double: the tails equal to within rounding.
        tails = ["p_upper", "p_lower"]
        pd.testing.assert_frame_equal(got.drop(columns=tails), want.drop(columns=tails),
                                      check_dtype=False, check_exact=True)
        pd.testing.assert_frame_equal(got[tails], want[tails], check_exact=False, rtol=1e-13,
                                      atol=0)


# ---- schedulers, a cluster, and a machine without dask --------------------------------------

@pytest.fixture
def importable(monkeypatch):
    """Worker processes find this quorvel and its module as the tests do."""
    here = os.path.dirname(os.path.dirname(os.path.abspath(quorvel.__file__)))
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(
        p for p in (here, os.environ.get("PYTHONPATH")) if p))
    monkeypatch.setenv("QUORVEL_LIBRARY", quorvel.library_path())


def check_both(compute):
    x = signal(1000, np.float64, seed=4)
    lazy = qd.running_median(da.from_array(x, chunks=97), 301, circular=True)
    np.testing.assert_array_equal(compute(lazy), quorvel.running_median(x, 301, circular=True))
    frame = features()
    got = qd.scan(dd.from_pandas(frame, npartitions=3), "chrom", "pos", "gc", 30.0, 12,
                  ties="position")
    pd.testing.assert_frame_equal(got, expected_scan(frame, width=30.0, windows=12,
                                                     ties="position"))


@pytest.mark.parametrize("scheduler", ["threads", "processes"])
def test_dask_schedulers(scheduler, importable):
    import dask

    with dask.config.set(scheduler=scheduler):
        check_both(lambda lazy: lazy.compute())


def test_distributed_local_cluster(importable):
    distributed = pytest.importorskip("distributed")

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        check_both(lambda lazy: client.compute(lazy).result(timeout=120))


def test_import_without_dask_says_what_to_install():
    code = ("import sys; sys.modules['dask'] = None\n"
            "try:\n    import quorvel.dask\n"
            "except ImportError as e:\n    print(e)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60, env=dict(os.environ, PYTHONPATH=os.path.dirname(
                              os.path.dirname(os.path.abspath(quorvel.__file__)))))
    assert done.returncode == 0, done.stderr
    assert "python3-dask" in done.stdout


# ---- scan_by: groups on the workers, q and regions on the driver -----------------------------

def planted_genome():
    """Three groups interleaved over the rows; a block of high scores in "a", low in "b"."""
    rng = np.random.default_rng(5)
    groups = rng.choice(["b", "a", "c"], size=900, p=[0.4, 0.4, 0.2])
    positions = np.empty(900)
    scores = rng.normal(size=900).round(2)
    for g in "abc":
        rows = groups == g
        positions[rows] = np.sort(rng.choice(2000, rows.sum(), replace=False)).astype(float)
    scores[(groups == "a") & (positions >= 500) & (positions < 900)] += 2.5
    scores[(groups == "b") & (positions >= 1200) & (positions < 1500)] -= 2.5
    return pd.DataFrame({"chrom": groups, "pos": positions, "score": scores})


@pytest.mark.parametrize("adjust, circular, ranks", [("bh", False, "group"), ("by", True, "group"),
                                                    ("bh", False, "all")])
def test_scan_by_gives_the_bits_of_one_machine(adjust, circular, ranks):
    frame = planted_genome()
    options = dict(by="chrom", position="pos", score="score", width=150.0, step=50.0,
                   sizes={"a": 2000, "b": 2000, "c": 2100}, adjust=adjust, circular=circular,
                   ranks=ranks)
    want = quorvel.scan_by(frame, **options)
    assert len(want.regions) >= 2  # both blocks found: the regions are no empty comparison
    for partitions in (1, 5):
        got = qd.scan_by(dd.from_pandas(frame, npartitions=partitions), **options)
        pd.testing.assert_frame_equal(got.windows, want.windows, check_exact=True)
        pd.testing.assert_frame_equal(got.regions, want.regions, check_exact=True)
        pd.testing.assert_frame_equal(got.groups, want.groups, check_exact=True)
        assert (got.threshold, got.tied) == (want.threshold, want.tied)


def test_scan_by_names_the_group_of_a_refusal():
    frame = dd.from_pandas(planted_genome(), npartitions=2)
    with pytest.raises(ValueError, match=r"^sizes has no length for the group 'c'"):
        qd.scan_by(frame, "chrom", "pos", "score", width=150.0, step=50.0,
                   sizes={"a": 2000, "b": 2000})
    with pytest.raises(ValueError, match=r"^group '[abc]': pos\[\d+\] = \d+ lies at or beyond "
                                         r"the group's length 1000 "):
        qd.scan_by(frame, "chrom", "pos", "score", width=150.0, step=50.0,
                   sizes={"a": 1000, "b": 1000, "c": 1000})
