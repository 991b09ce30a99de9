#!/usr/bin/env python3
"""Peak memory and wall time of `quorvel median` on long signals, read from a pipe and a file.

The linear signal streams (memory set by the window, not by n); a circular one streams from a
file, read twice, and is held whole from a pipe, which is the whole-signal path to compare
against. Each run is measured by /usr/bin/time -v (Debian package: time); the signal is random
text with three decimals, written once to a scratch file.

    bench/tool_streaming.py [--tool build/release/tools/quorvel] [--n 10000000 50000000]
                            [--window 361]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

import numpy as np


def measured(command, stdin_path=None):
    """(seconds, peak resident MB) of one run, its output thrown away. With stdin_path the
    input comes through a pipe from cat, not as a redirected (seekable) file."""
    feeder = subprocess.Popen(["cat", stdin_path], stdout=subprocess.PIPE) if stdin_path else None
    try:
        done = subprocess.run(["/usr/bin/time", "-v", *command],
                              stdin=feeder.stdout if feeder else subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    finally:
        if feeder:
            feeder.stdout.close()
            feeder.wait()
    if done.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}\n{done.stderr}")
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", done.stderr).group(1)
    seconds = sum(float(part) * 60 ** k for k, part in enumerate(reversed(wall.split(":"))))
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return seconds, peak_kb / 1024


def write_signal(path, n):
    rng = np.random.default_rng(1)
    with open(path, "w") as f:
        for first in range(0, n, 5_000_000):
            count = min(5_000_000, n - first)
            np.savetxt(f, np.round(rng.standard_normal(count) * 1000, 3), fmt="%.3f")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default="build/release/tools/quorvel")
    parser.add_argument("--n", type=int, nargs="+", default=[10_000_000, 50_000_000])
    parser.add_argument("--window", type=int, default=361)
    args = parser.parse_args()

    print("| n | run | seconds | peak MB |")
    print("|---|---|---|---|")
    with tempfile.TemporaryDirectory() as scratch:
        for n in args.n:
            path = os.path.join(scratch, f"signal-{n}.txt")
            write_signal(path, n)
            w = str(args.window)
            runs = [
                ("linear, from a pipe (streams)", ["median", "-", "-w", w], path),
                ("linear, from a file (streams)", ["median", path, "-w", w], None),
                ("circular, from a file (streams, reads twice)", ["median", path, "-w", w, "--circular"], None),
                ("circular, from a pipe (held whole)", ["median", "-", "-w", w, "--circular"], path),
            ]
            for name, command, stdin_path in runs:
                seconds, peak = measured([args.tool, *command], stdin_path)
                print(f"| {n:.0e} | {name} | {seconds:.2f} | {peak:.0f} |", flush=True)
            os.remove(path)


if __name__ == "__main__":
    main()
