"""quorvel.scan_by: every group of a run in one call, read as one answer. Its windows against
the per-group scan and plain references (p_two, q, median_score), its regions on a planted
genome, and both against the quorvel tool on the same input."""

import os
import subprocess

import numpy as np
import pytest

import quorvel

pd = pytest.importorskip("pandas")

TOOL = os.environ.get("QUORVEL_TOOL")


def tool_scans_genomes():
    """Whether the tool of this build writes regions (a tool of this branch may predate them)."""
    if not TOOL:
        return False
    done = subprocess.run([TOOL, "scan", "--help"], capture_output=True, text=True)
    return "--regions" in done.stdout


with_tool = pytest.mark.skipif(not tool_scans_genomes(),
                               reason="QUORVEL_TOOL names no tool with --regions")

SIZES = {"chr1": 60_000, "chr2": 40_000, "chr3": 25_000}
# Planted blocks: high scores on chr1, low scores on chr2; chr3 is noise.
PLANTED = {"chr1": (20_000, 30_000, 3.0), "chr2": (5_000, 12_000, -3.0)}


def genome(seed=0, per_kb=2):
    """Features every ~500 bases on three chromosomes, their rows interleaved (so groups are
    not contiguous and appear in the order chr2, chr1, chr3), N(0, 1) scores with the planted
    blocks shifted."""
    rng = np.random.default_rng(seed)
    parts = []
    for chrom, size in SIZES.items():
        n = size * per_kb // 1000
        pos = np.sort(rng.choice(size, n, replace=False)).astype(float)
        score = rng.normal(size=n)
        if chrom in PLANTED:
            lo, hi, shift = PLANTED[chrom]
            score[(pos >= lo) & (pos < hi)] += shift
        parts.append(pd.DataFrame({"chrom": chrom, "pos": pos, "score": np.round(score, 3)}))
    frame = pd.concat(parts, ignore_index=True)
    # Rows of the groups interleaved, each group's rows in their own order, chr2 first.
    slots = rng.permutation(np.repeat(np.arange(3), [len(part) for part in parts]))
    first = int(np.argmax(slots == 1))
    slots[[0, first]] = slots[[first, 0]]
    rows = [iter(np.flatnonzero(frame["chrom"] == chrom)) for chrom in SIZES]
    return frame.iloc[[next(rows[g]) for g in slots]].reset_index(drop=True)


OPTIONS = dict(by="chrom", position="pos", score="score", width=4_000, step=1_000,
               sizes=SIZES, method="exact")


@pytest.fixture(scope="module")
def planted():
    frame = genome()
    return frame, quorvel.scan_by(frame, **OPTIONS)


def bh(p):
    """A plain Benjamini-Hochberg reference over the non-NaN p."""
    q = np.full(p.shape, np.nan)
    tested = np.flatnonzero(~np.isnan(p))
    m = tested.size
    order = tested[np.argsort(p[tested], kind="stable")]
    ranked = np.minimum(1.0, p[order] * m / np.arange(1, m + 1))
    q[order] = np.minimum.accumulate(ranked[::-1])[::-1]
    return q


def test_windows_are_each_groups_scan_with_p_two_q_and_median_score(planted):
    frame, result = planted
    w = result.windows
    assert list(w.columns) == ["chrom", *quorvel.genome.WINDOW_COLUMNS]
    # Groups in order of first appearance, not of name.
    assert list(result.groups["chrom"]) == list(pd.unique(frame["chrom"]))
    assert result.groups["chrom"][0] == "chr2"
    for chrom, size in SIZES.items():
        part = frame[frame["chrom"] == chrom]
        mine = w[w["chrom"] == chrom]
        alone = quorvel.scan(part["pos"], part["score"], 0, size, width=4_000,
                             windows=round(size / 1_000), method="exact")
        for field in ("centre", "lo", "hi", "features", "median", "p_upper", "p_lower"):
            np.testing.assert_array_equal(mine[field], getattr(alone, field), err_msg=field)
        # The lower median of the scores in each window, against a plain sort.
        pos, score = part["pos"].to_numpy(), part["score"].to_numpy()
        for lo, hi, got, count in zip(mine["lo"], mine["hi"], mine["median_score"],
                                      mine["features"]):
            inside = np.sort(score[(pos >= lo) & (pos < hi)]) if lo >= 0 else None
            if inside is not None and hi <= size and count:
                assert got == inside[(count - 1) // 2]
    tested = w["status"] == "tested"
    p_two = np.minimum(1.0, 2 * np.minimum(w["p_upper"], w["p_lower"]))
    np.testing.assert_array_equal(w["p_two"][tested], p_two[tested])
    assert w["p_two"][~tested].isna().all() and w["q"][~tested].isna().all()
    np.testing.assert_allclose(w["q"], bh(w["p_two"].to_numpy()), rtol=1e-14)
    # The threshold splits the windows exactly where q crosses the level.
    assert ((w["q"] <= 0.05) == (w["p_two"] <= result.threshold)).all()


def test_planted_blocks_are_the_regions_with_their_direction(planted):
    _, result = planted
    r = result.regions
    assert list(r.columns[:11]) == list(quorvel.genome.REGION_COLUMNS)
    found = {(c, d) for c, d in zip(r["chrom"], r["direction"])}
    assert found >= {("chr1", "high"), ("chr2", "low")}
    for chrom, (lo, hi, shift) in PLANTED.items():
        mine = r[(r["chrom"] == chrom) & (r["direction"] == ("high" if shift > 0 else "low"))]
        widest = mine.iloc[np.argmax(mine["end"] - mine["start"])]
        # A region spans windows of 4 kb: it reaches no further than a window past the block.
        assert lo - 4_000 <= widest["start"] <= lo + 2_000
        assert hi - 2_000 <= widest["end"] <= hi + 4_000
    assert r["start"].dtype.kind == "i" and r["end"].dtype.kind == "i"
    assert ((0 <= r["start"]) & (r["start"] < r["end"])).all()
    assert (r["end"] <= r["chrom"].map(SIZES)).all()
    assert ((r["q"] >= r["p"]) & (r["score"].between(0, 1000)) & (r["strand"] == ".")).all()


# A tiny genome worked by hand: two groups holding the same six features on [0, 60), scores
# 3 4 1 6 2 5 (their own ranks), six windows of width 10. Per group the tails are
# (2/3, 1/2), (13/15, 4/15), (1/6, 1), empty, (5/6, 1/3), (1/3, 5/6), so p_two is
# 1, 8/15, 1/3, -, 2/3, 2/3; q counts the ten tested windows of both groups.
TINY = pd.DataFrame({"chrom": ["a"] * 6 + ["b"] * 6, "pos": [0, 10, 10, 25, 40, 59] * 2,
                     "score": [3.0, 4, 1, 6, 2, 5] * 2})
NAN = float("nan")
LOW_HIGH = [(10, 20, "low", 8 / 15), (20, 30, "high", 1 / 3), (40, 50, "low", 2 / 3),
            (50, 60, "high", 2 / 3)]


@pytest.mark.parametrize("adjust, fdr, q, threshold, regions, region_q, score", [
    # BH: q_(i) = min over j >= i of 10 p_(j) / j; windows with q 5/6 <= 0.9 become regions,
    # one window each (touching windows of opposite directions stay apart), BH q 2/3 over
    # the eight regions, score round(-100 log10 2/3).
    ("bh", 0.9, [1, 5 / 6, 5 / 6, NAN, 5 / 6, 5 / 6], 2 / 3, LOW_HIGH, 2 / 3, 18),
    # Bonferroni: min(1, 10 p) is 1 everywhere; the threshold is what the smallest p needed.
    ("bonferroni", 0.9, [1, 1, 1, NAN, 1, 1], 0.09, [], None, None),
    ("none", 0.5, [1, 8 / 15, 1 / 3, NAN, 2 / 3, 2 / 3], 1 / 3, [(20, 30, "high", 1 / 3)],
     1 / 3, 48),
])
def test_a_tiny_genome_gives_the_values_worked_by_hand(adjust, fdr, q, threshold, regions,
                                                       region_q, score):
    result = quorvel.scan_by(TINY, position="pos", width=10, windows=6, sizes={"a": 60, "b": 60},
                             adjust=adjust, fdr=fdr, method="exact")
    w = result.windows
    np.testing.assert_array_equal(w["median"], [3, 2.5, 6, NAN, 2, 5] * 2)
    np.testing.assert_array_equal(w["median_score"], [3, 1, 6, NAN, 2, 5] * 2)
    np.testing.assert_allclose(w["p_two"], [1, 8 / 15, 1 / 3, NAN, 2 / 3, 2 / 3] * 2,
                               rtol=1e-12)
    np.testing.assert_allclose(w["q"], q * 2, rtol=1e-12)
    assert result.threshold == pytest.approx(threshold, rel=1e-12)
    r = result.regions
    want = [(chrom, lo, hi, direction) for chrom in "ab" for lo, hi, direction, _ in regions]
    assert list(zip(r["chrom"], r["start"], r["end"], r["direction"])) == want
    np.testing.assert_allclose(r["p"], [p for _ in "ab" for *_, p in regions], rtol=1e-12)
    if regions:
        np.testing.assert_allclose(r["q"], region_q, rtol=1e-12)
        assert (r["score"] == score).all() and (r["windows"] == 1).all()
        assert list(r["name"]) == [f"region_{k + 1}" for k in range(len(r))]


@pytest.mark.parametrize("threads", [0, 3])
def test_threads_give_the_same_bits(planted, threads):
    frame, result = planted
    again = quorvel.scan_by(frame, threads=threads, **OPTIONS)
    pd.testing.assert_frame_equal(again.windows, result.windows, check_exact=True)
    pd.testing.assert_frame_equal(again.regions, result.regions, check_exact=True)


def test_bed_frames_are_placed_by_their_anchor():
    bed = pd.DataFrame({"chrom": ["a"] * 6, "start": [0, 10, 20, 30, 40, 50],
                        "end": [4, 12, 30, 31, 44, 60], "score": [1.0, 5, 2, 6, 3, 4]})
    for anchor, positions in (("mid", [1.5, 10.5, 24.5, 30, 41.5, 54.5]),
                              ("start", [0, 10, 20, 30, 40, 50]),
                              ("end", [3, 11, 29, 30, 43, 59])):
        got = quorvel.scan_by(bed, width=20, windows=3, sizes={"a": 60}, anchor=anchor)
        want = quorvel.scan(positions, bed["score"], 0, 60, width=20, windows=3)
        np.testing.assert_array_equal(got.windows["features"], want.features, err_msg=anchor)
        np.testing.assert_array_equal(got.windows["median"], want.median, err_msg=anchor)


def test_a_bed_interval_needs_whole_coordinates_in_order():
    for start, end in ((5, 5), (2.5, 4), (-1, 3)):
        bed = pd.DataFrame({"chrom": ["a", "a"], "start": [0, start], "end": [1, end],
                            "score": [1.0, 2.0]})
        with pytest.raises(ValueError, match=r"^a BED interval needs whole coordinates "
                                             r"0 <= start < end: start\[1\] = "):
            quorvel.scan_by(bed, width=2, windows=1)


@pytest.mark.parametrize("arguments, message", [
    (dict(sizes={"chr1": 60_000, "chr2": 40_000}), r"^sizes has no length for the group 'chr3'"),
    (dict(adjust="holm"), r"^adjust must be one of 'bh', 'by', 'bonferroni', 'none'"),
    (dict(ranks="genome"), r"^ranks must be one of 'group', 'all'"),
    (dict(position="nowhere"), r"^position must name a column of the frame"),
])
def test_bad_arguments_are_named(arguments, message):
    with pytest.raises(ValueError, match=message):
        quorvel.scan_by(genome(), **{**OPTIONS, **arguments})


@pytest.mark.parametrize("options, message", [
    ({}, r"^group 'a': pos must be non-decreasing: pos\[4\] = 2 < pos\[2\] = 3 "),
    ({"sizes": {"a": 3, "b": 10}, "sort": True},
     r"^group 'a': pos\[2\] = 3 lies at or beyond the group's length 3 "),
])
def test_a_refused_feature_is_named_by_its_group_and_row(options, message):
    # Interleaved groups: the core counts features group after group, the message rows.
    frame = pd.DataFrame({"chrom": ["a", "b", "a", "b", "a"], "pos": [1.0, 5, 3, 2, 2],
                          "score": [1.0, 2, 3, 4, 5]})
    with pytest.raises(ValueError, match=message):
        quorvel.scan_by(frame, position="pos", width=2, windows=2, **options)


def test_a_group_with_no_tested_window_is_named_once():
    frame = pd.DataFrame({"chrom": ["long"] * 4 + ["short", "tiny"], "pos": [5, 25, 45, 65, 1, 2],
                          "score": [1.0, 2, 3, 4, 5, 6]})
    with pytest.warns(UserWarning, match=r"^2 of 3 groups have no tested window .*: short, "
                                         r"tiny$"):
        result = quorvel.scan_by(frame, position="pos", width=20, windows=4,
                                 sizes={"long": 80, "short": 10, "tiny": 10})
    assert result.untested_groups() == ["short", "tiny"]


def test_ranks_all_ranks_the_run_together():
    frame = genome()
    result = quorvel.scan_by(frame, **{**OPTIONS, "ranks": "all"})
    # Every feature ranked over the whole run: a window's median rank is out of N.
    assert result.windows["median"].max() > frame.groupby("chrom").size().max()
    assert result.ranks == "all"


def tool_rows(text):
    header, *body = [line.split("\t") for line in text.splitlines() if not
                     line.startswith("#")]
    return pd.DataFrame(body, columns=header)


def tool_scan(tmp_path, table, *options):
    """The tool's rows and regions lines of a scan of table (a path) over SIZES."""
    sizes = tmp_path / "sizes.tsv"
    sizes.write_text("".join(f"{c}\t{n}\n" for c, n in SIZES.items()))
    bed = tmp_path / "regions.bed"
    done = subprocess.run([TOOL, "scan", str(table), "--sizes", str(sizes), "--width", "4000",
                           "--step", "1000", "--method", "exact", "--regions", str(bed),
                           *options], capture_output=True, text=True, check=True)
    lines = [line.split("\t") for line in bed.read_text().splitlines()
             if not line.startswith("#")]
    return tool_rows(done.stdout), lines


def assert_same_as_tool(result, rows, lines):
    """Every window and every region line the same numbers as the tool's text (which is
    shortest round-trip, so equal numbers are equal bits)."""
    w = result.windows
    assert list(rows.columns) == list(w.columns)
    for name in w.columns:
        if name in ("chrom", "status"):
            assert rows[name].tolist() == w[name].tolist(), name
        else:
            want = rows[name].replace("NA", "nan").astype(float).to_numpy()
            np.testing.assert_array_equal(w[name].to_numpy(dtype=float), want, err_msg=name)
    r = result.regions
    assert len(lines) == len(r) > 0
    for line, (_, region) in zip(lines, r.iterrows()):
        assert line[:4] == [region["chrom"], str(region["start"]), str(region["end"]),
                            region["name"]]
        assert [int(line[4]), line[5], line[6], int(line[7]), int(line[8])] == [
            region["score"], ".", region["direction"], region["windows"], region["features"]]
        assert (float(line[9]), float(line[10])) == (region["p"], region["q"])


@with_tool
@pytest.mark.parametrize("adjust", ["bh", "by"])
def test_windows_and_regions_are_the_tools(planted, tmp_path, adjust):
    frame, _ = planted
    table = tmp_path / "features.tsv"
    frame.to_csv(table, sep="\t", index=False)
    rows, lines = tool_scan(tmp_path, table, "--by", "chrom", "--position", "pos", "--score",
                            "score", "--adjust", adjust)
    assert_same_as_tool(quorvel.scan_by(frame, adjust=adjust, **OPTIONS), rows, lines)


@with_tool
@pytest.mark.parametrize("anchor", ["mid", "end"])
def test_a_bed_frame_is_the_tools_bed_file(planted, tmp_path, anchor):
    frame, _ = planted
    # Intervals of one to three bases, so that each anchor places them differently.
    bed = pd.DataFrame({"chrom": frame["chrom"], "start": frame["pos"].astype(int),
                        "end": frame["pos"].astype(int) + 1 + np.arange(len(frame)) % 3,
                        "score": frame["score"]})
    bed["end"] = np.minimum(bed["end"], bed["chrom"].map(SIZES))
    path = tmp_path / "features.bed"
    path.write_text("track name=features\n" + bed.to_csv(sep="\t", index=False, header=False))
    rows, lines = tool_scan(tmp_path, path, "--anchor", anchor)
    result = quorvel.scan_by(bed, width=4_000, step=1_000, sizes=SIZES, method="exact",
                             anchor=anchor)
    rows = rows.rename(columns={rows.columns[0]: "chrom"})  # the tool names column 1 by number
    assert_same_as_tool(result, rows, lines)
