#!/usr/bin/env python3
"""Whole-genome figures of `quorvel scan`: time, peak memory and what a null genome shades.

Genomes of 24 human-sized chromosomes (the GRCh38 lengths of chr1..chr22, X, Y) with features
at random positions and N(0, 1) scores: noise (no signal at all), planted (regions of shifted
scores) and a CpG-scale table. Each case is run several times and the median wall time is
given, with the peak RSS (/usr/bin/time -v) and, on the noise genome, the windows and
regions it calls significant.

    bench/genome_scan.py [--tool build/release/tools/quorvel] [--runs 5] [--jobs 8]
                         [--cases noise planted jobs cpg memory]

The same generator writes the inputs of the calibration test (tests/tool/calibration_test.py).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

CHROMOSOME_LENGTHS = [
    248956422, 242193529, 198295559, 190214555, 181538259, 170805979, 159345973, 145138636,
    138394717, 133797422, 135086622, 133275309, 114364328, 107043718, 101991189, 90338345,
    83257441, 80373285, 58617616, 64444167, 46709983, 50818468, 156040895, 57227415]
NAMES = [f"chr{k}" for k in range(1, 23)] + ["chrX", "chrY"]


def write_sizes(path, lengths=CHROMOSOME_LENGTHS, names=NAMES):
    with open(path, "w") as f:
        f.writelines(f"{n}\t{l}\n" for n, l in zip(names, lengths))


def genome(features, seed, planted=(), lengths=CHROMOSOME_LENGTHS, shift=1.0):
    """(chrom index, position, score) arrays: features spread by length, planted = a list of
    (chrom, start, end, sign) whose scores are shifted by sign * shift."""
    rng = np.random.default_rng(seed)
    lengths = np.asarray(lengths, dtype=np.int64)
    counts = rng.multinomial(features, lengths / lengths.sum())
    chrom = np.repeat(np.arange(len(lengths)), counts)
    position = np.concatenate([np.sort(rng.integers(0, l, c)) for l, c in zip(lengths, counts)])
    score = rng.standard_normal(features)
    for c, start, end, sign in planted:
        inside = (chrom == c) & (position >= start) & (position < end)
        score[inside] += sign * shift
    return chrom, position, score


def planted_regions(lengths=CHROMOSOME_LENGTHS, width=3_000_000):
    """One planted region of `width` per chromosome, high on the even ones and low on the odd,
    at a third of its length."""
    return [(c, l // 3, l // 3 + width, 1 if c % 2 == 0 else -1) for c, l in enumerate(lengths)]


def write_bed(path, chrom, position, score, names=NAMES):
    """A bedGraph of one-base features, with a track line."""
    with open(path, "w") as f:
        f.write('track type=bedGraph name="features"\n')
        lines = [f"{names[c]}\t{p}\t{p + 1}\t{s:.5f}\n" for c, p, s in zip(chrom, position, score)]
        f.writelines(lines)


def timed(command, runs):
    """Median wall time of `runs` runs, and the peak RSS (MB) of one more under /usr/bin/time
    (getrusage of the children would count the memory of this process, forked before exec)."""
    seconds = []
    for _ in range(runs):
        began = time.monotonic()
        done = subprocess.run(command, capture_output=True, text=True)
        seconds.append(time.monotonic() - began)
        if done.returncode != 0:
            sys.exit(" ".join(command) + "\n" + done.stderr)
    return statistics.median(seconds), peak_rss(command)


def peak_rss(command):
    """Peak RSS (MB) of one run, from /usr/bin/time -v."""
    done = subprocess.run(["/usr/bin/time", "-v"] + command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(" ".join(command) + "\n" + done.stderr)
    for line in done.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1]) / 1024
    return float("nan")


def significant(rows_path, regions_path, fdr=0.05):
    windows = tested = shaded = 0
    with open(rows_path) as f:
        header = f.readline().rstrip("\n").split("\t")
        q_at, status_at = header.index("q"), header.index("status")
        for line in f:
            cells = line.rstrip("\n").split("\t")
            windows += 1
            if cells[status_at] == "tested":
                tested += 1
                shaded += float(cells[q_at]) <= fdr
    with open(regions_path) as f:
        regions = sum(1 for line in f if not line.startswith("#"))
    return windows, tested, shaded, regions


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default="build/release/tools/quorvel")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--cases", nargs="+", default=["noise", "planted", "jobs", "cpg", "memory"])
    args = parser.parse_args()
    print("| case | features | command | median s | peak RSS MB | notes |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as scratch:
        sizes = os.path.join(scratch, "hg38.sizes")
        write_sizes(sizes)
        rows, regions, track = (os.path.join(scratch, n) for n in ("rows.tsv", "regions.bed", "track.bg"))
        scan = [args.tool, "scan", "--sizes", sizes, "--width", "1000000", "--step", "100000",
                "-o", rows, "--regions", regions, "--bedgraph", track]
        for case in args.cases:
            if case in ("noise", "planted", "jobs"):
                bed = os.path.join(scratch, f"{case}.bedGraph")
                chrom, position, score = genome(1_000_000, 1, planted_regions() if case == "planted" else ())
                write_bed(bed, chrom, position, score)
                jobs = ["--jobs", str(args.jobs)] if case == "jobs" else ["--jobs", "1"]
                seconds, peak = timed(scan + [bed] + jobs, args.runs)
                windows, tested, shaded, found = significant(rows, regions)
                print(f"| {case} | 1e6 | 1 Mb every 100 kb, {' '.join(jobs)} | {seconds:.3f} | "
                      f"{peak:.0f} | {windows} windows, {tested} tested, {shaded} with q <= 0.05, "
                      f"{found} regions |", flush=True)
            elif case == "cpg":
                bed = os.path.join(scratch, "cpg.bedGraph")
                chrom, position, score = genome(30_000_000, 2)
                write_bed(bed, chrom, position, score)
                del chrom, position, score
                for ranks in ("group", "all"):
                    seconds, peak = timed(scan + [bed, "--jobs", "1", "--ranks", ranks],
                                          max(1, args.runs // 2))
                    print(f"| cpg | 3e7 | 1 Mb every 100 kb, --jobs 1 --ranks {ranks} | "
                          f"{seconds:.2f} | {peak:.0f} | |", flush=True)
            elif case == "memory":
                # Windows of about 5 features: 1e6 features one every 50 bases, windows 250
                # bases wide; and 5 features alone under 1e7 windows (mostly empty).
                table = os.path.join(scratch, "dense.tsv")
                rng = np.random.default_rng(3)
                n = 1_000_000
                with open(table, "w") as f:
                    f.writelines(f"{p * 50}\t{v:.6f}\n" for p, v in enumerate(rng.standard_normal(n)))
                five = os.path.join(scratch, "five.tsv")
                with open(five, "w") as f:
                    f.writelines(f"{p * 10}\t{p}\n" for p in range(1, 6))
                cases = [(table, n, 1_000_000, 250), (table, n, 10_000_000, 250),
                         (five, 5, 1_000_000, 5), (five, 5, 10_000_000, 5)]
                for path, features, windows, width in cases:
                    for adjust in ("bh", "none"):
                        command = [args.tool, "scan", path, "--start", "0", "--end",
                                   str(n * 50), "--width", str(width), "--windows", str(windows),
                                   "--adjust", adjust, "-o", os.devnull]
                        began = time.monotonic()
                        peak = peak_rss(command)
                        seconds = time.monotonic() - began
                        print(f"| memory | {features:g} | {windows:.0e} windows of about "
                              f"{width * features // (n * 50) or '<1'}, --adjust {adjust} | "
                              f"{seconds:.2f} (1 run) | {peak:.0f} | |", flush=True)


if __name__ == "__main__":
    main()
