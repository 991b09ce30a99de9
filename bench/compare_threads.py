#!/usr/bin/python3
"""Quorvel's running median from Python on several threads, and the first call's output
memory, side by side in one run, in ns per value (medians of --reps calls).

threads: quorvel.running_median(x, w, threads=t) for t in --threads, on Gaussian noise of
  --n values (default 1e8, 1.6 GB with the output), each output checked bit for bit against
  the one-thread output; the copy of the signal (np.copyto into a touched array) and the
  fastest peer that finishes within --cap seconds (bottleneck.move_median; pandas and scipy
  on one thread) beside it.
positions: windows over positions (gaps of 0 to 3, width 1000, centred) at --first-n values
  on the same thread counts, checked against one thread.
first-call: one call at --first-n values (default 1e7) and w = 3, each into an output array
  whose pages are new, made in the ways a caller or the package can make one: np.empty (numpy
  asks the kernel for huge pages with madvise, which makes it compact memory at the first
  touch), an anonymous mmap with no advice, the same with MADV_NOHUGEPAGE, and out= into an
  array touched before (the warm call); beside them a copy of the signal into fresh and touched
  memory. Every output is compared with the warm call's.

    /usr/bin/python3 bench/compare_threads.py [--n 1e8] [--threads 1 2 4 8] [--reps 5]
"""

import argparse
import mmap
import os
import resource
import sys
import time
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parent.parent


def load_quorvel(build):
    os.environ.setdefault("QUORVEL_LIBRARY", str(build))
    sys.path.insert(0, str(REPO / "python"))
    import quorvel
    return quorvel


def median_ns(call, n, reps):
    """(median, best) wall time of a call in ns per value, and the median CPU time of the
    process (every thread's) per value."""
    times, cpu = [], []
    for _ in range(reps):
        used = resource.getrusage(resource.RUSAGE_SELF)
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_SELF)
        cpu.append(after.ru_utime + after.ru_stime - used.ru_utime - used.ru_stime)
    return (float(np.median(times)) / n * 1e9, float(np.min(times)) / n * 1e9,
            float(np.median(cpu)) / n * 1e9)


def fresh_mmap(n, dtype, advice=None):
    """An output array on pages the kernel has not yet given: an anonymous map of its own."""
    size = n * np.dtype(dtype).itemsize
    area = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    if advice is not None:
        area.madvise(advice)
    return np.frombuffer(area, dtype=dtype, count=n)


def threads_table(quorvel, args):
    n, w = args.n, args.w
    x = np.random.default_rng(42).standard_normal(n)
    count = n - w + 1
    one = np.empty(count)
    quorvel.running_median(x, w, out=one)
    rows = []
    copy_target = np.empty_like(x)
    copy_target.fill(0)
    copy = median_ns(lambda: np.copyto(copy_target, x), n, args.reps)
    rows.append(("copy (np.copyto, touched)", copy))
    out = np.empty(count)
    out.fill(0)
    base = None
    for t in args.threads:
        cell = median_ns(lambda: quorvel.running_median(x, w, threads=t, out=out), n, args.reps)
        if out.tobytes() != one.tobytes():
            raise SystemExit(f"threads={t}: the output differs from one thread's")
        base = base or cell[0]
        rows.append((f"quorvel threads={t} (x{base / cell[0]:.2f})", cell))
    if "bottleneck" in args.peers:
        try:
            import bottleneck as bn
            short = x[:max(w * 100, min(n, 10_000_000))]
            got = bn.move_median(short, window=w)[w - 1:]
            if not np.array_equal(got, quorvel.running_median(short, w)):
                raise SystemExit("bottleneck disagrees")
            cell = median_ns(lambda: bn.move_median(short, window=w), short.shape[0], args.reps)
            rows.append((f"bottleneck.move_median (n = {short.shape[0]:.0e})", cell))
        except ImportError:
            pass
    return rows


def positions_table(quorvel, args):
    """Windows over positions on threads: irregular positions (gaps of 0 to 3), a width of
    1000 (about 670 samples a window), centred, each output checked against one thread's."""
    n = args.first_n
    rng = np.random.default_rng(5)
    x = rng.standard_normal(n)
    positions = np.cumsum(rng.integers(0, 4, n)).astype(np.float64)
    one = quorvel.running_median(x, 1000.0, positions=positions, align="center")
    rows = []
    base = None
    for t in args.threads:
        got = {}

        def call():
            got["out"] = quorvel.running_median(x, 1000.0, positions=positions, align="center",
                                                threads=t)
        cell = median_ns(call, n, args.reps)
        if got["out"].tobytes() != one.tobytes():
            raise SystemExit(f"positions, threads={t}: the output differs from one thread's")
        base = base or cell[0]
        rows.append((f"quorvel positions, threads={t} (x{base / cell[0]:.2f})", cell))
    return rows


def first_call_table(quorvel, args):
    n, w = args.first_n, 3
    x = np.random.default_rng(7).standard_normal(n)
    count = n - w + 1
    warm = np.empty(count)
    quorvel.running_median(x, w, out=warm)
    want = warm.tobytes()
    outputs = {
        "np.empty (numpy's huge-page advice)": lambda: np.empty(count),
        "mmap, no advice": lambda: fresh_mmap(count, np.float64),
        "mmap, MADV_NOHUGEPAGE": lambda: fresh_mmap(count, np.float64, mmap.MADV_NOHUGEPAGE),
        "mmap, MADV_HUGEPAGE": lambda: fresh_mmap(count, np.float64, mmap.MADV_HUGEPAGE),
    }
    rows = [("warm: out= an array touched before",
             median_ns(lambda: quorvel.running_median(x, w, out=warm), n, args.reps))]
    for name, make in outputs.items():
        times = []
        for _ in range(args.reps):
            out = make()
            start = time.perf_counter()
            quorvel.running_median(x, w, out=out)
            times.append(time.perf_counter() - start)
            if out.tobytes() != want:
                raise SystemExit(f"{name}: the output differs")
            del out
        rows.append((f"fresh output: {name}", (float(np.median(times)) / n * 1e9,
                                                float(np.min(times)) / n * 1e9, float("nan"))))
    fresh_copy = []
    for _ in range(args.reps):
        start = time.perf_counter()
        y = x.copy()
        fresh_copy.append(time.perf_counter() - start)
        del y
    rows.append(("copy into fresh np.empty (x.copy())",
                 (float(np.median(fresh_copy)) / n * 1e9, float(np.min(fresh_copy)) / n * 1e9,
                  float("nan"))))
    touched = np.empty_like(x)
    touched.fill(0)
    rows.append(("copy into touched memory (np.copyto)",
                 median_ns(lambda: np.copyto(touched, x), n, args.reps)))
    try:
        from scipy.ndimage import median_filter
        ok = np.array_equal(median_filter(x[:10_000], size=3, mode="nearest")[1:-1],
                            quorvel.running_median(x[:10_000], 3))
        if not ok:
            raise SystemExit("scipy disagrees")
        rows.append(("scipy.ndimage.median_filter (its own fresh output)",
                     median_ns(lambda: median_filter(x, size=3), n, args.reps)))
    except ImportError:
        pass
    return rows


def show(title, rows):
    print(f"\n{title}\n")
    print("| call | ns/value (median) | ns/value (best) | CPU ns/value, all threads |")
    print("|---|---|---|---|")
    for name, (med, best, cpu) in rows:
        print(f"| {name} | {med:.2f} | {best:.2f} | {cpu:.2f} |")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--n", type=float, default=1e8)
    p.add_argument("--w", type=int, default=1001)
    p.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    p.add_argument("--first-n", type=float, default=1e7)
    p.add_argument("--reps", type=int, default=5)
    p.add_argument("--peers", nargs="*", default=["bottleneck"])
    p.add_argument("--parts", nargs="+", choices=["threads", "positions", "first-call"],
                   default=["threads", "positions", "first-call"])
    p.add_argument("--build", default=str(REPO / "build" / "release"))
    args = p.parse_args()
    args.n, args.first_n = int(args.n), int(args.first_n)
    quorvel = load_quorvel(args.build)
    print(f"cores: {os.cpu_count()}, load average: {os.getloadavg()[0]:.1f}")
    if "threads" in args.parts:
        show(f"threads: n = {args.n:.0e}, w = {args.w}, float64", threads_table(quorvel, args))
    if "positions" in args.parts:
        show(f"windows over positions: n = {args.first_n:.0e}, width 1000, float64",
             positions_table(quorvel, args))
    if "first-call" in args.parts:
        show(f"first call: n = {args.first_n:.0e}, w = 3, float64",
             first_call_table(quorvel, args))


if __name__ == "__main__":
    main()
