#!/usr/bin/env python3
"""quorvel.scan_by and quorvel.dask.scan_by on a whole genome: 24 human-sized chromosomes,
1e6 features with N(0, 1) scores (no signal), 1 Mb windows every 100 kb (about 31,000
windows), q over the run and the regions. Beside them, the 0.2.0 way of getting the same
windows: quorvel.scan called once per chromosome, with no q and no regions.

Every figure is the median of --repeats runs in this one process, so they compare with each
other; the host's share is the call's time less the core's grouped scan alone (its C call).

    cmake --preset release && cmake --build --preset release -j 4
    QUORVEL_LIBRARY=build/release /usr/bin/python3 bench/scan_by.py
    QUORVEL_LIBRARY=build/release /usr/bin/python3 bench/scan_by.py --features 3e7 --repeats 3

Prints a markdown table: what was timed, seconds, and the ratio to scan_by on one thread.
Debian packages: python3-numpy, python3-pandas, python3-dask.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, os.pardir, "python"), HERE]

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import quorvel  # noqa: E402
from bench_dask import timed as median_seconds  # noqa: E402  (the median of repeated runs)
from quorvel import genome  # noqa: E402

# GRCh38's chromosome lengths, rounded to the kilobase.
SIZES = dict(zip(
    [f"chr{k}" for k in range(1, 23)] + ["chrX", "chrY"],
    [248_956_000, 242_194_000, 198_295_000, 190_214_000, 181_538_000, 170_806_000,
     159_346_000, 145_139_000, 138_395_000, 133_797_000, 135_086_000, 133_275_000,
     114_364_000, 107_044_000, 101_991_000, 90_338_000, 83_257_000, 80_373_000, 58_617_000,
     64_444_000, 46_710_000, 50_818_000, 156_041_000, 57_227_000]))


def noise_genome(features, seed=0):
    rng = np.random.default_rng(seed)
    total = sum(SIZES.values())
    parts = []
    for chrom, size in SIZES.items():
        n = int(round(features * size / total))
        pos = np.sort(rng.integers(0, size, n)).astype(np.float64)
        parts.append(pd.DataFrame({"chrom": chrom, "pos": pos, "score": rng.normal(size=n)}))
    return pd.concat(parts, ignore_index=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--features", type=float, default=1e6)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--threads", type=int, default=4)
    args = parser.parse_args()
    frame = noise_genome(int(args.features))
    options = dict(position="pos", width=1_000_000, step=100_000, sizes=SIZES)

    names, order, offsets = genome.group_rows(frame["chrom"])
    positions = frame["pos"].to_numpy()[order]
    scores = frame["score"].to_numpy()[order]
    lengths = genome.lengths_of(names, SIZES)
    checked = genome.ScanOptions(width=1_000_000, step=100_000).checked()

    def per_chromosome():
        for chrom, size in SIZES.items():
            part = frame[frame["chrom"] == chrom]
            quorvel.scan(part["pos"].to_numpy(), part["score"].to_numpy(), 0, size,
                         width=1_000_000, windows=round(size / 100_000)).to_frame()

    result = quorvel.scan_by(frame, **options)
    runs = [
        ("scan_by, 1 thread", lambda: quorvel.scan_by(frame, **options)),
        (f"scan_by, threads={args.threads}",
         lambda: quorvel.scan_by(frame, threads=args.threads, **options)),
        ("the core's grouped scan alone (quorvel_scan_groups), 1 thread",
         lambda: genome.scan_groups(positions, scores, offsets, lengths, checked)),
        ("quorvel.scan per chromosome (0.2.0; no q, no regions)", per_chromosome),
    ]
    try:
        import dask.dataframe as dd
        import quorvel.dask as qd
        lazy = dd.from_pandas(frame, npartitions=8)
        runs.append(("dask.scan_by, 8 partitions, threads scheduler",
                     lambda: qd.scan_by(lazy, **options)))
    except ImportError:
        pass
    base = None
    print(f"{len(frame)} features, {len(result.windows)} windows, {len(result.regions)} "
          f"region lines at q <= 0.05, threshold {result.threshold:.3g}; median of "
          f"{args.repeats} runs, load average {os.getloadavg()[0]:.1f}\n")
    print("| run | seconds | ratio to scan_by, 1 thread |\n|---|---:|---:|")
    for label, run in runs:
        seconds = median_seconds(run, args.repeats)
        base = seconds if base is None else base
        print(f"| {label} | {seconds:.3f} | {seconds / base:.2f} |")


if __name__ == "__main__":
    main()
