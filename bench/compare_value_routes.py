#!/usr/bin/python3
"""Running medians of float64 values as a user calls them: QuorvelChecked's
quorvel_running_median (conversion and mapping back included) against bottleneck.move_median,
on the same arrays in the same process, in ns per value. Signals: Gaussian noise, a smooth
random walk (a twice-summed Gaussian) and the bundled ECG tiled to n. Windows are odd, so the
lower median is the median and every output is compared with bottleneck's (its trailing
windows from index w - 1 on).

Usage: compare_values.py [--n 100000 1000000] [--w 3 101] [--signals noise walk ecg]
                         [--methods auto sorted table entry] [--repeat 3] [--library PATH]
--methods adds a column for each route named (auto, the default, chooses by cost; sorted, table
and entry run on the whole signal's ranks), each checked like the first.
The library is found by --library, else $QUORVEL_CHECKED_LIBRARY, else build/release.
Prints a Markdown table (best of --repeat calls of each).
"""

import argparse
import ctypes
import os
import timeit
from pathlib import Path

import bottleneck as bn
import numpy as np

REPO = Path(__file__).resolve().parent.parent


class Options(ctypes.Structure):
    _fields_ = [("order", ctypes.c_int32), ("quantile", ctypes.c_double),
                ("nan_policy", ctypes.c_int32), ("min_count", ctypes.c_int32),
                ("method", ctypes.c_int32)]


class Error(ctypes.Structure):
    _fields_ = [("message", ctypes.c_char * 512)]


def load(path):
    lib = ctypes.CDLL(str(path))
    lib.quorvel_running_median.restype = ctypes.c_int
    lib.quorvel_running_median.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int64,
                                           ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p,
                                           ctypes.c_void_p, ctypes.c_void_p]
    lib.quorvel_running_median_count.restype = ctypes.c_int64
    lib.quorvel_running_median_count.argtypes = [ctypes.c_int64, ctypes.c_int32, ctypes.c_int32]
    return lib


METHODS = {"auto": 0, "sorted": 1, "table": 2, "entry": 3}


def quorvel_median(lib, x, w, method="auto"):
    out = np.empty(lib.quorvel_running_median_count(len(x), w, 0))
    err = Error()
    options = Options(0, 0.5, 0, 1, METHODS[method])
    code = lib.quorvel_running_median(x.ctypes.data, 0, len(x), w, 0, ctypes.byref(options),
                                      out.ctypes.data, ctypes.byref(err))
    if code != 0:
        raise RuntimeError(err.message.decode())
    return out


def signal(name, n, rng):
    if name == "noise":
        return rng.standard_normal(n)
    if name == "walk":  # smooth: a twice-summed Gaussian
        return np.cumsum(np.cumsum(rng.standard_normal(n)))
    ecg = np.loadtxt(REPO / "examples" / "ecg-360hz.txt", comments="#")
    return np.resize(ecg, n).astype(np.float64)


def best_ns(fn, n, repeat):
    return min(timeit.repeat(fn, number=1, repeat=repeat)) / n * 1e9


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--n", type=int, nargs="+", default=[100_000, 1_000_000, 10_000_000])
    ap.add_argument("--w", type=int, nargs="+", default=[3, 5, 15, 101, 1001, 10_001, 100_001])
    ap.add_argument("--signals", nargs="+", default=["noise", "walk", "ecg"])
    ap.add_argument("--methods", nargs="+", default=["auto"], choices=list(METHODS))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--library")
    args = ap.parse_args()
    path = args.library or os.environ.get("QUORVEL_CHECKED_LIBRARY") or REPO / "build" / "release" / "libQuorvelChecked.so"
    lib = load(path)
    rng = np.random.default_rng(42)
    names = " | ".join(f"quorvel {m} ns/value" for m in args.methods)
    print(f"| signal | n | w | {names} | bottleneck ns/value | speed-up |")
    print("|---|---:|---:|" + "---:|" * len(args.methods) + "---:|---:|")
    for name in args.signals:
        for n in args.n:
            x = signal(name, n, rng)
            for w in args.w:
                if 2 * w > n:
                    continue
                theirs = bn.move_median(x, w)[w - 1:]
                times = []
                for m in args.methods:
                    if not np.array_equal(quorvel_median(lib, x, w, m), theirs):
                        raise SystemExit(f"{name} n={n} w={w} {m}: the medians differ from bottleneck's")
                    times.append(best_ns(lambda: quorvel_median(lib, x, w, m), n, args.repeat))
                b = best_ns(lambda: bn.move_median(x, w), n, args.repeat)
                cells = " | ".join(f"{t:.1f}" for t in times)
                print(f"| {name} | {n} | {w} | {cells} | {b:.1f} | {b / times[0]:.2f}x |", flush=True)


if __name__ == "__main__":
    main()
