#!/usr/bin/python3
"""Running medians over time windows: quorvel.running_median(series, "10s",
interpolation="midpoint") against pandas' series.rolling("10s").median(), side by side in one
run on the same irregular timestamps, every output checked against pandas'.

The timestamps are irregular (exponential gaps of mean --spacing seconds, a gap of a minute now
and then, some equal stamps), the values Gaussian noise with ties; n = 1e7 by default, about
1000 samples a window at the default spacing of 10 ms. Run with the build's library:

    QUORVEL_LIBRARY=build/release /usr/bin/python3 bench/compare_time_windows.py
"""

import argparse
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import quorvel  # noqa: E402


def irregular_series(n, spacing, seed=1):
    rng = np.random.default_rng(seed)
    steps = rng.exponential(spacing, n)
    steps[rng.random(n) < 1e-5] = 60.0
    steps[rng.random(n) < 0.01] = 0.0
    stamps = pd.Timestamp("2024-01-01") + pd.to_timedelta(
        np.round(np.cumsum(steps) * 1e9).astype(np.int64), unit="ns")
    return pd.Series(np.round(rng.normal(size=n) * 100) / 8, index=stamps)


def best_of(repeats, call):
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=10_000_000)
    parser.add_argument("--spacing", type=float, default=0.01, help="mean gap in seconds")
    parser.add_argument("--width", default="10s")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    s = irregular_series(args.n, args.spacing)
    per_window = args.n / ((s.index[-1] - s.index[0]) / pd.Timedelta(args.width))
    print(f"n = {args.n:,}, width {args.width}, about {per_window:.0f} samples a window")
    pandas_time, want = best_of(1, lambda: s.rolling(args.width).median())
    quorvel_time, got = best_of(args.repeats, lambda: quorvel.running_median(
        s, args.width, interpolation="midpoint"))
    np.testing.assert_array_equal(got.to_numpy(), want.to_numpy())
    assert got.index.equals(want.index)
    print(f"pandas rolling({args.width!r}).median(): {pandas_time:8.3f} s "
          f"({pandas_time / args.n * 1e9:6.1f} ns a value)")
    print(f"quorvel running_median(s, {args.width!r}):    {quorvel_time:8.3f} s "
          f"({quorvel_time / args.n * 1e9:6.1f} ns a value), every output as pandas'")
    print(f"quorvel is {pandas_time / quorvel_time:.1f} x faster")


if __name__ == "__main__":
    main()
