#!/usr/bin/env python3
"""Wall time of `quorvel scan --by` on one thread and on several (--jobs), same output.

A table of G groups of N features (random scores, one position per feature), scanned with
W windows per group; each run's rows are compared with the one-job run's.

    bench/tool_scan_jobs.py [--tool build/release/tools/quorvel] [--groups 24]
                            [--features 20000] [--windows 2000] [--jobs 1 2 4 8]
                            [--method closed-form]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default="build/release/tools/quorvel")
    parser.add_argument("--groups", type=int, default=24)
    parser.add_argument("--features", type=int, default=20000)
    parser.add_argument("--windows", type=int, default=2000)
    parser.add_argument("--jobs", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--method", default="closed-form")
    args = parser.parse_args()

    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "groups.tsv")
        with open(path, "w") as f:
            f.write("chrom\tposition\tscore\n")
            for g in range(args.groups):
                positions = np.arange(args.features) * 100
                scores = rng.standard_normal(args.features)
                f.writelines(f"g{g}\t{p}\t{s:.6f}\n" for p, s in zip(positions, scores))
        command = [args.tool, "scan", path, "--by", "chrom", "-p", "position", "-s", "score",
                   "--width", str(args.features * 100 / args.windows * 4), "--windows",
                   str(args.windows), "--method", args.method]
        print(f"{args.groups} groups x {args.features} features, {args.windows} windows, "
              f"{args.method}")
        print("| --jobs | seconds | same rows as --jobs 1 |")
        print("|---|---|---|")
        first = None
        for jobs in args.jobs:
            began = time.monotonic()
            done = subprocess.run(command + ["--jobs", str(jobs)], capture_output=True, text=True)
            seconds = time.monotonic() - began
            if done.returncode != 0:
                sys.exit(done.stderr)
            first = first if first is not None else done.stdout
            print(f"| {jobs} | {seconds:.2f} | {done.stdout == first} |", flush=True)


if __name__ == "__main__":
    main()
