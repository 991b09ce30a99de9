#!/usr/bin/python3
"""Running medians of values as users call them: Quorvel from Python, R and C++ against the
routines people use instead, on the same float arrays and windows, in ns per value, the
conversion of values to ranks included.

Hosts and peers, all on the same signal in one run:
- Python: quorvel.running_median on float64 and on float32 arrays (no up-cast), against
  bottleneck.move_median, pandas rolling().median() and scipy.ndimage.median_filter.
- R: quorvel_running_median on numeric vectors, against runmed (Turlach and Stuetzle), timed
  inside one Rscript process per signal and length (start-up not counted).
- C++: quorvel::running_median on std::vector<double>, from the bench_values program.

Every timed result is checked: the windows are odd, so the lower median is the median, and a
peer's trailing (bottleneck, pandas) or centred (scipy, runmed) windows are compared with
Quorvel's on the windows that lie inside the signal.

Signals: Gaussian noise, a smooth random walk (a twice-summed Gaussian), the bundled ECG
(examples/ecg-360hz.txt) tiled to length n.

The floors are timed in the same run, on the same float64 signal: a copy of it into a fresh
array (what any call that returns a new array pays), and numpy's sort of it cut into blocks
of w (what a method that sorts each value once, in blocks of the window, pays before it
computes a single median).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(HERE))
from compare_medians import (ECG, fastest_peer, fmt, machine, median_time,  # noqa: E402
                             over_cap, reps_for)

DEFAULT_N = [100_000, 1_000_000, 10_000_000]
DEFAULT_W = [3, 5, 15, 101, 1001, 10_001, 100_001]
SIGNALS = ["gaussian", "walk", "ecg"]
PEERS = ["bottleneck", "pandas", "scipy", "R-Turlach", "R-Stuetzle"]
HOSTS = ["python-f64", "python-f32", "R", "C++"]
FLOORS = ["copy", "sort blocks"]

# ns per value wanted at n = 1e6, float64, one thread; w = 3 as a multiple of the copy floor.
TARGET_NS = {15: 2.0, 101: 8.0, 1001: 10.0, 10_001: 12.0}
TARGET_COPIES = {3: 1.5}


def make_values(kind, n, seed=42):
    rng = np.random.default_rng(seed)
    if kind == "gaussian":
        return rng.standard_normal(n)
    if kind == "walk":
        return np.cumsum(np.cumsum(rng.standard_normal(n))) * 1e-3
    if kind == "ecg":
        return np.resize(np.loadtxt(ECG, comments="#"), n).astype(np.float64)
    raise ValueError(kind)


def peer_call(peer, x, w):
    if peer == "bottleneck":
        import bottleneck as bn
        return lambda: bn.move_median(x, window=w)[w - 1:]
    if peer == "pandas":
        import pandas as pd
        series = pd.Series(x)
        return lambda: series.rolling(w).median().to_numpy()[w - 1:]
    if peer == "scipy":
        from scipy import ndimage
        h = (w - 1) // 2
        return lambda: ndimage.median_filter(x, size=w, mode="nearest")[h:len(x) - h]
    raise ValueError(peer)


def floor_calls(x, w):
    """The floors of a case: a fresh copy of the signal, and a sort of it in blocks of w."""
    whole = len(x) // w * w
    blocks = x[:whole].reshape(-1, w)
    return {"copy": lambda: x.copy(), "sort blocks": lambda: np.sort(blocks, axis=1)}


def target_of(row):
    """The case's target in ns per value, or None where it has none."""
    w = row["w"]
    if w in TARGET_COPIES and row["ns"].get("copy"):
        return TARGET_COPIES[w] * row["ns"]["copy"]
    return TARGET_NS.get(w)


def timed(fn, reps):
    """Seconds per call: the median over several samples, each a batch of calls lasting at
    least 0.05 s (as the R side batches to 0.1 s), so that short calls are not timed one by one
    against the clock and the machine's noise. The first call's output is returned."""
    start = time.perf_counter()
    out = fn()
    first = time.perf_counter() - start
    batch = max(1, int(np.ceil(0.05 / max(first, 1e-6))))
    samples = [first] if first > 1.0 else []
    for _ in range(reps_for(first, reps) - len(samples)):
        start = time.perf_counter()
        for _ in range(batch):
            fn()
        samples.append((time.perf_counter() - start) / batch)
    return float(np.median(samples)), out


R_SCRIPT = r"""
args <- commandArgs(trailingOnly = TRUE)
n <- as.integer(args[2]); cap <- as.numeric(args[4]); most <- as.integer(args[5])
x <- readBin(args[1], what = "double", size = 8L, n = n)
windows <- as.integer(strsplit(args[3], ",")[[1]])
algs <- strsplit(args[6], ",")[[1]]
out_dir <- args[7]
have_quorvel <- nzchar(args[8]) && suppressWarnings(suppressMessages(
  requireNamespace("quorvel", lib.loc = c(args[8], .libPaths()), quietly = TRUE)))
clock <- function() as.numeric(Sys.time())
time_it <- function(f) {
  start <- clock(); y <- f(); first <- clock() - start
  batch <- max(1L, as.integer(ceiling(0.1 / max(first, 1e-6))))
  times <- first
  for (r in seq_len(if (first > 2) 2L else most - 1L)) {
    start <- clock(); for (i in seq_len(batch)) f(); times <- c(times, (clock() - start) / batch)
  }
  list(t = median(times), y = y)
}
linear_in_w <- c(Turlach = FALSE, Stuetzle = TRUE)
last <- list()
for (w in windows) {
  h <- (w - 1L) %/% 2L
  if (have_quorvel) {
    r <- time_it(function() quorvel::quorvel_running_median(x, w))
    writeBin(r$y, file.path(out_dir, paste0("R-", w, ".bin")), size = 8L)
    cat("R", w, sprintf("%.9f", r$t), "\n")
  }
  for (alg in algs) {
    if (!is.null(last[[alg]])) {
      lw <- last[[alg]][1]; lt <- last[[alg]][2]
      grow <- if (linear_in_w[[alg]]) w / lw else log2(w + 1) / log2(lw + 1)
      if (lt * grow > cap) { cat(paste0("R-", alg), w, "skipped", "\n"); next }
    }
    r <- time_it(function() runmed(x, w, endrule = "keep", algorithm = alg))
    last[[alg]] <- c(w, r$t)
    writeBin(r$y[(h + 1L):(n - h)], file.path(out_dir, paste0("R-", alg, "-", w, ".bin")), size = 8L)
    cat(paste0("R-", alg), w, sprintf("%.9f", r$t), "\n")
  }
}
"""


def run_r(x, windows, args, log):
    """{(name, w): (seconds or None, output or None)} for R's quorvel and runmed."""
    results = {}
    algs = [p[2:] for p in args.peers if p.startswith("R-")]
    with tempfile.TemporaryDirectory() as tmp:
        signal = Path(tmp) / "signal.bin"
        x.astype("<f8").tofile(signal)
        script = Path(tmp) / "values.R"
        script.write_text(R_SCRIPT)
        cmd = ["Rscript", "--vanilla", str(script), str(signal), str(len(x)),
               ",".join(map(str, windows)), str(args.cap), str(args.reps), ",".join(algs) or "",
               tmp, args.r_library or ""]
        proc = subprocess.run(cmd, capture_output=True, text=True)
        if proc.returncode != 0:
            log(f"  Rscript failed: {proc.stderr.strip()}")
            return results
        for line in proc.stdout.splitlines():
            name, w, t = line.split()
            w = int(w)
            if t == "skipped":
                results[(name, w)] = (None, None)
                continue
            out = np.fromfile(Path(tmp) / f"{name}-{w}.bin", dtype="<f8")
            results[(name, w)] = (float(t), out)
    return results


def run_cxx(args, log):
    """{(signal, n, w): ns per value} from bench_values, or {} when it is absent."""
    program = Path(args.bench_values)
    if not program.exists():
        log(f"  no {program}: the C++ column stays empty")
        return {}
    proc = subprocess.run([str(program), "--benchmark_format=json",
                           "--benchmark_filter=" + args.cxx_filter],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        log(f"  bench_values failed: {proc.stderr.strip()[:500]}")
        return {}
    found = {}
    for b in json.loads(proc.stdout)["benchmarks"]:
        label = b.get("label", "")
        fields = dict(part.split("=", 1) for part in label.split() if "=" in part)
        if {"signal", "n", "w"} <= fields.keys() and "ns_per_value" in b:
            found[(fields["signal"], int(fields["n"]), int(fields["w"]))] = b["ns_per_value"]
    return found


def run(args, quorvel, log):
    rows, disagreements = [], []
    cxx = run_cxx(args, log) if "C++" in args.hosts else {}
    for n in args.n:
        for kind in args.signals:
            x = make_values(kind, n)
            x32 = x.astype(np.float32)
            windows = [w for w in args.w if w <= n // 2]
            r_results = run_r(x, windows, args, log) if ("R" in args.hosts or any(
                p.startswith("R-") for p in args.peers)) else {}
            last = {}
            for w in windows:
                row = {"signal": kind, "n": n, "w": w, "ns": {}}
                for floor, call in floor_calls(x, w).items():
                    row["ns"][floor] = timed(call, args.reps)[0] / n * 1e9
                reference = None
                for host, data in (("python-f64", x), ("python-f32", x32)):
                    if host not in args.hosts:
                        continue
                    t, out = timed(lambda data=data: quorvel.running_median(data, w), args.reps)
                    row["ns"][host] = t / n * 1e9
                    if host == "python-f64":
                        reference = out
                    elif out.dtype != np.float32 or not np.array_equal(
                            out, peer_call("bottleneck", x32, w)()):
                        disagreements.append(f"{kind} n={n} w={w}: float32 medians differ")
                if "R" in args.hosts:
                    t, out = r_results.get(("R", w), (None, None))
                    row["ns"]["R"] = None if t is None else t / n * 1e9
                    if out is not None and reference is not None and not np.array_equal(out, reference):
                        disagreements.append(f"{kind} n={n} w={w}: R's medians differ from Python's")
                row["ns"]["C++"] = cxx.get((kind, n, w))
                for peer in args.peers:
                    if peer.startswith("R-"):
                        t, out = r_results.get((peer, w), (None, None))
                    else:
                        if over_cap(last, peer, w, args.cap):
                            row["ns"][peer] = None
                            continue
                        t, out = timed(peer_call(peer, x, w), args.reps)
                        last[peer] = (w, t)
                    row["ns"][peer] = None if t is None else t / n * 1e9
                    if out is not None and reference is not None and not np.array_equal(
                            np.asarray(out, dtype=np.float64), reference):
                        disagreements.append(f"{kind} n={n} w={w}: {peer} differs from Quorvel")
                rows.append(row)
                log(format_row(row, args))
    return rows, disagreements


def format_row(row, args):
    best, who = fastest_peer(row, args.peers)
    cells = [row["signal"], f"{row['n']:.0e}".replace("+0", ""), str(row["w"])]
    cells += [fmt(row["ns"].get(h)) for h in args.hosts]
    cells += [fmt(row["ns"].get(p)) for p in args.peers]
    cells.append(who or "-")
    for host in args.hosts:
        mine = row["ns"].get(host)
        cells.append("-" if best is None or not mine else f"{best / mine:.1f}x")
    cells += [fmt(row["ns"].get(f)) for f in FLOORS]
    target = target_of(row)
    cells.append("-" if target is None else fmt(target))
    cells.append("-" if target is None else "/".join(
        "-" if row["ns"].get(h) is None else ("yes" if row["ns"][h] <= target else "no")
        for h in args.hosts))
    f64, f32 = row["ns"].get("python-f64"), row["ns"].get("python-f32")
    cells.append("-" if not f64 or f32 is None else f"{f32 / f64:.2f}")
    return "| " + " | ".join(cells) + " |"


def table(rows, args):
    head = (["signal", "n", "w"] + args.hosts + args.peers + ["fastest peer"] +
            [f"{h} speed-up" for h in args.hosts] + FLOORS +
            ["target", "met (" + "/".join(args.hosts) + ")", "f32 / f64"])
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += [format_row(r, args) for r in rows]
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--n", type=int, nargs="+", default=DEFAULT_N)
    p.add_argument("--w", type=int, nargs="+", default=DEFAULT_W)
    p.add_argument("--signals", nargs="+", choices=SIGNALS, default=SIGNALS)
    p.add_argument("--hosts", nargs="*", choices=HOSTS, default=HOSTS)
    p.add_argument("--peers", nargs="*", choices=PEERS, default=PEERS)
    p.add_argument("--reps", type=int, default=5, help="repetitions of a fast case (median)")
    p.add_argument("--cap", type=float, default=5.0, help="seconds a peer call may take")
    p.add_argument("--build", default=str(REPO / "build" / "release"),
                   help="the build tree whose libraries and bench_values are used")
    p.add_argument("--r-library", help="an R library holding the installed quorvel package")
    p.add_argument("--quiet", action="store_true")
    args = p.parse_args()
    args.w = sorted(args.w)
    if any(w % 2 == 0 for w in args.w):
        sys.exit("the comparison needs odd windows")
    args.bench_values = str(Path(args.build) / "bench" / "bench_values")
    sizes = "|".join(str(n) for n in args.n)
    args.cxx_filter = f"values/({'|'.join(args.signals)})/({sizes})/"
    if args.r_library is None:
        # R-library by hand, or the library the R package's CTest install fills.
        candidates = [Path(args.build) / "R-library",
                      Path(args.build) / "tests" / "R" / "install" / "library"]
        args.r_library = next((str(c) for c in candidates if (c / "quorvel").exists()), "")
    os.environ.setdefault("QUORVEL_LIBRARY", args.build)
    sys.path.insert(0, str(REPO / "python"))
    import quorvel

    log = (lambda s: None) if args.quiet else (lambda s: print(s, file=sys.stderr, flush=True))
    model, cores, versions = machine()
    rows, disagreements = run(args, quorvel, log)
    print("## Running medians of values, as users call them\n")
    print("Generated by `bench/compare_values.py` (see the README for the command). ns per value,")
    print("the conversion to ranks included; the median of several samples, each a batch of calls of at")
    print("least 0.05 s (3 samples for calls over a second); a peer case predicted to pass")
    print(f"{args.cap:g} s per call is `skipped`. Python and its")
    print("peers run in this process, R's calls in an `Rscript` process of its own (timed inside R),")
    print("C++ in `bench_values`. speed-up = the fastest peer's time / the host's. The floors,")
    print("timed in the same run: `copy`, a fresh copy of the float64 signal (`x.copy()`); `sort")
    print("blocks`, numpy's sort of the signal cut into blocks of w (`np.sort(x.reshape(-1, w),")
    print("axis=1)`). target: ns per value wanted (w = 3: 1.5 copies), and whether each host meets")
    print("it; f32 / f64: Python's float32 time over its float64 time (wanted: at most 0.6).\n")
    print(f"Machine: {model}, {cores} logical cores, shared with other work; one thread per call.")
    print("Versions: " + ", ".join(f"{k} {v}" for k, v in versions.items()) + ".\n")
    print(table(rows, args))
    if disagreements:
        print("\nDISAGREEMENTS:\n" + "\n".join(disagreements))
        sys.exit(1)
    print("\nEvery timed result agrees with Quorvel's on the windows inside the signal.")


if __name__ == "__main__":
    main()
