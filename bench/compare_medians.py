#!/usr/bin/python3
"""Running medians side by side: Quorvel's mmedian and mmedian_c against the routines people
use instead, on the same rank signals and windows, in ns per output.

Peers: bottleneck.move_median, pandas rolling().median(), scipy.ndimage.median_filter and R's
runmed (algorithms "Turlach" and "Stuetzle"). R runs in a process of its own (Rscript, started
from here once per signal and length); it reads the same signal from a temporary file and times
runmed inside R, so R's start-up is not counted. Everything else is timed in this process.

Every timed result is checked against Quorvel's where the definitions coincide: the grid's
windows are odd, so the lower median is the median. The trailing windows of bottleneck and
pandas and the centred windows of scipy and runmed are compared on the outputs whose windows
lie inside the signal; scipy's mode="wrap" is the circular signal and is compared with
mmedian_c in full.

A peer case whose predicted time exceeds the cap (--cap seconds per call; the prediction scales
the peer's last measured case by its cost model) is skipped and marked so.

The module is found by --module, else $QUORVEL_MODULE (the file), else $QUORVEL_MODULE_PATH (its
directory), else build/release under the repository.
"""

import argparse
import ctypes
import math
import os
import platform
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parent.parent
ECG = REPO / "examples" / "ecg-360hz.txt"

DEFAULT_N = [100_000, 1_000_000, 10_000_000]
DEFAULT_W = [3, 5, 15, 101, 1001, 10_001, 100_001]
SIGNALS = ["permutation", "walk", "ecg"]
PEERS = ["bottleneck", "pandas", "scipy", "R-Turlach", "R-Stuetzle"]

# How a peer's time per call grows with w (n enters linearly for all): per-output cost
# proportional to w for the selection filters, to log w for the sorted structures.
COST_IN_W = {
    "bottleneck": lambda w: math.log2(w + 1),
    "pandas": lambda w: math.log2(w + 1),
    "scipy": lambda w: float(w),
    "R-Turlach": lambda w: math.log2(w + 1),
    "R-Stuetzle": lambda w: float(w),
}


# ---------------------------------------------------------------------------- the module


def find_module(arg):
    if arg:
        return Path(arg)
    if os.environ.get("QUORVEL_MODULE"):
        return Path(os.environ["QUORVEL_MODULE"])
    directory = os.environ.get("QUORVEL_MODULE_PATH") or str(REPO / "build" / "release")
    return Path(directory) / "libQuorvel.so"


class Quorvel:
    """The two entry routines, looked up by name, every argument passed by address."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(str(path))
        self.routines = {}
        for name in ("mmedian", "mmedian_c"):
            fn = getattr(self.lib, name)
            fn.restype = None
            fn.argtypes = [ctypes.c_void_p] * 4
            self.routines[name] = fn

    def call(self, name, x, w, out):
        n = ctypes.c_int32(len(x))
        ww = ctypes.c_int32(w)
        self.routines[name](x.ctypes.data, ctypes.addressof(n), ctypes.addressof(ww),
                            out.ctypes.data)


# ---------------------------------------------------------------------------- signals


def ranks(values):
    """Ranks 0..n-1 of arbitrary values; equal values share the lowest rank of their group."""
    order = np.argsort(values, kind="stable")
    sorted_values = values[order]
    first = np.empty(len(values), dtype=bool)
    first[0] = True
    first[1:] = sorted_values[1:] != sorted_values[:-1]
    position = np.arange(len(values), dtype=np.int64)
    group_start = np.maximum.accumulate(np.where(first, position, 0))
    r = np.empty(len(values), dtype=np.int32)
    r[order] = group_start
    return r


def make_signal(kind, n, seed=42):
    rng = np.random.default_rng(seed)
    if kind == "permutation":
        return rng.permutation(n).astype(np.int32)
    if kind == "walk":
        # A smooth random walk: steps that themselves drift, so the level changes slowly.
        return ranks(np.cumsum(np.cumsum(rng.standard_normal(n))))
    if kind == "ecg":
        if not ECG.exists():
            sys.exit(f"missing {ECG.relative_to(REPO)}")
        ecg = np.loadtxt(ECG, comments="#")
        return ranks(np.resize(ecg, n))
    raise ValueError(kind)


# ---------------------------------------------------------------------------- timing


def over_cap(last, peer, w, cap):
    """Whether the peer's last measured case {peer: (w, seconds)}, scaled to w by its cost
    model, would take longer than cap seconds."""
    if peer not in last:
        return False
    lw, lt = last[peer]
    return lt * COST_IN_W[peer](w) / COST_IN_W[peer](lw) > cap


def median_time(fn, reps):
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return float(np.median(times))


def reps_for(seconds, most):
    """Several repetitions always; fewer of them for the slow cases."""
    if seconds > 1.0:
        return 3
    return most


def copy_floor(n, reps):
    src = np.arange(n, dtype=np.int32)
    dst = np.empty_like(src)
    np.copyto(dst, src)
    return median_time(lambda: np.copyto(dst, src), max(reps, 9)) / n * 1e9


# ---------------------------------------------------------------------------- peers


def peer_call(peer, x, xf, w):
    """A callable that runs the peer once and returns its output (full length, peer's rule)."""
    if peer == "bottleneck":
        import bottleneck as bn
        return lambda: bn.move_median(xf, window=w)
    if peer == "pandas":
        import pandas as pd
        series = pd.Series(xf)
        return lambda: series.rolling(w).median().to_numpy()
    if peer == "scipy":
        from scipy import ndimage
        return lambda: ndimage.median_filter(x, size=w, mode="wrap")
    raise ValueError(peer)


def interior_of(peer, out, n, w):
    """The peer's outputs for the windows x[k..k+w-1], k = 0..n-w (odd w)."""
    h = (w - 1) // 2
    if peer in ("bottleneck", "pandas"):
        return out[w - 1:]
    return out[h:n - h]  # centred windows: scipy and runmed


R_SCRIPT = r"""
args <- commandArgs(trailingOnly = TRUE)
n <- as.integer(args[2]); cap <- as.numeric(args[4]); most <- as.integer(args[5])
x <- as.double(readBin(args[1], what = "integer", size = 4L, n = n))
windows <- as.integer(strsplit(args[3], ",")[[1]])
algs <- strsplit(args[6], ",")[[1]]
out_dir <- args[7]
linear_in_w <- c(Turlach = FALSE, Stuetzle = TRUE)
for (alg in algs) {
  last <- NA; last_w <- NA
  for (w in windows) {
    if (!is.na(last)) {
      grow <- if (linear_in_w[[alg]]) w / last_w else log2(w + 1) / log2(last_w + 1)
      if (last * grow > cap) { cat(alg, w, "skipped", "\n"); next }
    }
    # Calls are batched until a batch lasts 0.1 s, so that the clock's resolution does not
    # matter; the time per call is the median over the batches.
    clock <- function() as.numeric(Sys.time())
    start <- clock(); y <- runmed(x, w, endrule = "keep", algorithm = alg); first <- clock() - start
    batch <- max(1L, as.integer(ceiling(0.1 / max(first, 1e-6))))
    batches <- if (first > 2) 2L else most - 1L
    times <- first
    for (r in seq_len(batches)) {
      start <- clock()
      for (i in seq_len(batch)) runmed(x, w, endrule = "keep", algorithm = alg)
      times <- c(times, (clock() - start) / batch)
    }
    t <- median(times)
    last <- t; last_w <- w
    writeBin(as.integer(y), file.path(out_dir, paste0(alg, "-", w, ".bin")), size = 4L)
    cat(alg, w, sprintf("%.9f", t), "\n")
  }
}
"""


def run_r(x, windows, cap, reps, algs, log):
    """Times runmed for every window (ascending) in one Rscript process; returns
    {(peer, w): (seconds or None, output or None)}."""
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        signal_file = Path(tmp) / "signal.bin"
        x.astype("<i4").tofile(signal_file)
        script = Path(tmp) / "runmed.R"
        script.write_text(R_SCRIPT)
        cmd = ["Rscript", "--vanilla", str(script), str(signal_file), str(len(x)),
               ",".join(map(str, windows)), str(cap), str(reps), ",".join(algs), tmp]
        proc = subprocess.run(cmd, capture_output=True, text=True)
        if proc.returncode != 0:
            log(f"  Rscript failed: {proc.stderr.strip()}")
            return results
        for line in proc.stdout.splitlines():
            alg, w, t = line.split()
            w = int(w)
            key = ("R-" + alg, w)
            if t == "skipped":
                results[key] = (None, None)
            else:
                out = np.fromfile(Path(tmp) / f"{alg}-{w}.bin", dtype="<i4")
                results[key] = (float(t), out)
    return results


# ---------------------------------------------------------------------------- the run


def run(args):
    quorvel = Quorvel(find_module(args.module))
    log = (lambda s: print(s, file=sys.stderr, flush=True)) if not args.quiet else (lambda s: None)
    rows = []
    floors = {}
    disagreements = []
    for n in args.n:
        floors[n] = copy_floor(n, args.reps)
        for kind in args.signals:
            x = make_signal(kind, n)
            xf = x.astype(np.float64)
            windows = [w for w in args.w if w <= n // 2]
            r_algs = [p[2:] for p in args.peers if p.startswith("R-")]
            r_results = run_r(x, windows, args.cap, args.reps, r_algs, log) if r_algs else {}
            last = {}  # peer -> (w, seconds) of its last measured case, for the cap
            for w in windows:
                if w % 2 == 0:
                    sys.exit("the comparison needs odd windows")
                row = {"signal": kind, "n": n, "w": w, "ns": {}}
                outputs = {}
                for name in ("mmedian", "mmedian_c"):
                    count = n - w + 1 if name == "mmedian" else n
                    out = np.empty(count, dtype=np.int32)
                    fn = lambda name=name, out=out: quorvel.call(name, x, w, out)
                    first = median_time(fn, 1)
                    t = median_time(fn, reps_for(first, args.reps))
                    row["ns"][name] = t / count * 1e9
                    outputs[name] = out
                lin, circ = outputs["mmedian"], outputs["mmedian_c"]
                h = (w - 1) // 2
                if not np.array_equal(circ[h:n - h], lin):
                    disagreements.append(f"{kind} n={n} w={w}: mmedian_c interior != mmedian")
                for peer in args.peers:
                    if peer.startswith("R-"):
                        t, out = r_results.get((peer, w), (None, None))
                    else:
                        if over_cap(last, peer, w, args.cap):
                            row["ns"][peer] = None
                            continue
                        fn = peer_call(peer, x, xf, w)
                        start = time.perf_counter()
                        out = fn()
                        first = time.perf_counter() - start
                        times = [first] + [median_time(fn, 1)
                                           for _ in range(reps_for(first, args.reps) - 1)]
                        t = float(np.median(times))
                        last[peer] = (w, t)
                    if t is None:
                        row["ns"][peer] = None
                        continue
                    row["ns"][peer] = t / n * 1e9
                    ok = (np.array_equal(out, circ) if peer == "scipy"
                          else np.array_equal(interior_of(peer, out, n, w), lin))
                    if not ok:
                        disagreements.append(f"{kind} n={n} w={w}: {peer} differs from Quorvel")
                rows.append(row)
                log(format_row(row, args.peers, floors[n]))
    return rows, floors, disagreements


# ---------------------------------------------------------------------------- the table


def fastest_peer(row, peers):
    timed = [(row["ns"][p], p) for p in peers if row["ns"].get(p) is not None]
    return min(timed) if timed else (None, None)


def fmt(v):
    if v is None:
        return "skipped"
    return f"{v:.1f}" if v >= 10 else f"{v:.2f}"


def format_row(row, peers, floor):
    best, who = fastest_peer(row, peers)
    cells = [row["signal"], str(row["n"]), str(row["w"]), fmt(row["ns"]["mmedian"]),
             fmt(row["ns"]["mmedian_c"])] + [fmt(row["ns"].get(p)) for p in peers]
    if best is None:
        cells += ["-", "-", "-"]
    else:
        cells += [who, f"{best / row['ns']['mmedian']:.1f}x", f"{best / row['ns']['mmedian_c']:.1f}x"]
    cells.append(f"{row['ns']['mmedian'] / floor:.1f}")
    return "| " + " | ".join(cells) + " |"


def table(rows, peers, floors):
    head = (["signal", "n", "w", "mmedian", "mmedian_c"] + peers +
            ["fastest peer", "mmedian speed-up", "mmedian_c speed-up", "mmedian / copy"])
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += [format_row(r, peers, floors[r["n"]]) for r in rows]
    lines.append("")
    lines.append("Copy floor (numpy copy of n int32), ns per value: " +
                 ", ".join(f"n = {n}: {floors[n]:.3f}" for n in floors))
    return "\n".join(lines)


def machine():
    model, cores = platform.processor() or "?", os.cpu_count()
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    versions = {"python": platform.python_version(), "numpy": np.__version__}
    for mod in ("pandas", "bottleneck", "scipy"):
        try:
            versions[mod] = __import__(mod).__version__
        except ImportError:
            versions[mod] = "absent"
    try:
        r = subprocess.run(["Rscript", "-e", "cat(R.version.string)"], capture_output=True,
                           text=True)
        versions["R"] = r.stdout.strip()
    except OSError:
        versions["R"] = "absent"
    return model, cores, versions


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--module", help="path of libQuorvel.so")
    p.add_argument("--n", type=int, nargs="+", default=DEFAULT_N)
    p.add_argument("--w", type=int, nargs="+", default=DEFAULT_W)
    p.add_argument("--signals", nargs="+", choices=SIGNALS, default=SIGNALS)
    p.add_argument("--peers", nargs="*", choices=PEERS, default=PEERS)
    p.add_argument("--reps", type=int, default=5, help="repetitions of a fast case (median)")
    p.add_argument("--cap", type=float, default=5.0, help="seconds a peer call may take")
    p.add_argument("--quiet", action="store_true")
    args = p.parse_args()
    args.w = sorted(args.w)

    model, cores, versions = machine()
    rows, floors, disagreements = run(args)
    print("# Running medians side by side\n")
    print("Generated by `bench/compare_medians.py` (see the README for the command). Rank signals:")
    print("a random permutation; the ranks of a smooth random walk (a twice-summed Gaussian);")
    print("the ranks of the bundled ECG (`examples/ecg-360hz.txt`) tiled to length n. Every case")
    print("runs Quorvel's `mmedian` and `mmedian_c` and each peer on the same signal and window;")
    print("bottleneck, pandas and scipy are timed in the script's process, R's `runmed` in an")
    print("`Rscript` process of its own that reads the same signal from a temporary file and")
    print("times the calls inside R (start-up not counted). Each figure is the median of several")
    print("repetitions (3 for calls over a second). A peer case whose predicted time passed")
    print(f"{args.cap:g} s per call is skipped (`skipped`). Every timed result was checked against")
    print("Quorvel's on the windows that lie inside the signal (scipy's `mode=\"wrap\"` against")
    print("`mmedian_c` on all n outputs).\n")
    print(f"Machine: {model}, {cores} logical cores, shared with other work; one thread per routine.")
    print("Versions: " + ", ".join(f"{k} {v}" for k, v in versions.items()) + ".\n")
    print("ns per output; speed-up = the fastest peer's time / Quorvel's; the last column is")
    print("`mmedian` over the copy floor (copying n int32 values).\n")
    print(table(rows, args.peers, floors))
    if disagreements:
        print("\nDISAGREEMENTS:\n" + "\n".join(disagreements))
        sys.exit(1)
    print("\nEvery timed result agrees with Quorvel's where the definitions coincide.")


if __name__ == "__main__":
    main()
