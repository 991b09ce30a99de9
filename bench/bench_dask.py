#!/usr/bin/env python3
"""quorvel.dask.running_median on a local dask cluster of 1, 2 and 4 worker processes.

The signal is Gaussian noise generated chunk by chunk inside dask (da.random with a seed), so
no process ever holds all of it; each run computes the sum of the running medians, which
moves only one number per chunk back to the client. Every figure is the median of --repeats
runs, after a small warm-up run on each cluster that starts the workers' imports. A run in this process with dask's
synchronous scheduler (no cluster) is the reference for the cost of the cluster itself.

    cmake --preset release && cmake --build --preset release -j
    /usr/bin/python3 bench/bench_dask.py                     # n = 1e8 in chunks of 1e7
    /usr/bin/python3 bench/bench_dask.py --n 2e7 --chunk 2e6 --windows 101

Prints a markdown table: window, workers, seconds, speed-up over one worker, the best speed-up
the number of blocks allows (b blocks take ceil(b / k) rounds on k workers), the megabytes the
workers fetched from each other per run, and the machine's load before and after (other jobs
on the machine slow the larger clusters first).
Debian packages: python3-dask, python3-distributed, python3-numpy.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, os.pardir, "python")


def prepare_environment(build):
    # The package of this source tree and the module of this build, for the workers too.
    sys.path.insert(0, PACKAGE)
    os.environ["PYTHONPATH"] = os.pathsep.join(
        p for p in (os.path.abspath(PACKAGE), os.environ.get("PYTHONPATH")) if p)
    if "QUORVEL_LIBRARY" not in os.environ:
        os.environ["QUORVEL_LIBRARY"] = os.path.abspath(os.path.join(build, "libQuorvel.so"))


def load():
    return "load average " + ", ".join(f"{v:.2f}" for v in os.getloadavg())


def moved_bytes(client):
    """Bytes the workers have fetched from each other so far: a block needs only the w - 1
    samples after it from its neighbour, and whole chunks moving would show here."""
    def fetched(dask_worker):
        log = getattr(dask_worker, "transfer_incoming_log", None)
        if log is None:
            log = getattr(dask_worker, "incoming_transfer_log", [])
        return sum(entry.get("total", 0) for entry in log)
    return sum(client.run(fetched).values())


def timed(compute, repeats):
    seconds = []
    for _ in range(repeats):
        began = time.perf_counter()
        compute()
        seconds.append(time.perf_counter() - began)
    return statistics.median(seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=float, default=1e8, help="samples (default 1e8)")
    parser.add_argument("--chunk", type=float, default=1e7, help="samples per chunk (1e7)")
    parser.add_argument("--windows", type=int, nargs="+", default=[101, 1001])
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--no-sync", action="store_true",
                        help="skip the in-process run with the synchronous scheduler")
    parser.add_argument("--build", default=os.path.join(HERE, os.pardir, "build", "release"),
                        help="the build directory holding libQuorvel.so")
    args = parser.parse_args()
    prepare_environment(args.build)

    import dask.array as da
    import distributed

    import quorvel.dask as qd

    n, chunk = int(args.n), int(args.chunk)

    runs = iter(range(1 << 30))

    def total(window, n=n, chunk=chunk):
        # A seed of its own for every run: a cluster could otherwise hand back the result of
        # the run before, whose keys it may not have released yet.
        x = da.random.RandomState(2024 + next(runs)).standard_normal(n, chunks=chunk)
        return qd.running_median(x, window).sum()

    print(f"n = {n:.0e} float64 samples in chunks of {chunk:.0e}, "
          f"median of {args.repeats} runs; {load()}, {os.cpu_count()} cores\n")
    rows = []
    if not args.no_sync:
        for window in args.windows:
            seconds = timed(lambda: total(window).compute(scheduler="sync"), args.repeats)
            rows.append((window, "in process (sync)", seconds, None))
    for workers in args.workers:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            # Warm-up: every worker imports quorvel and loads the module before the clock runs.
            client.compute(total(3, n=1000 * workers, chunk=1000)).result()
            for window in args.windows:
                moved = moved_bytes(client)
                seconds = timed(lambda: client.compute(total(window)).result(), args.repeats)
                moved = (moved_bytes(client) - moved) / args.repeats
                rows.append((window, workers, seconds, moved))

    one = {w: s for w, k, s, _ in rows if k == 1}
    blocks = -(-n // chunk)
    print("| window | workers | seconds | speed-up vs 1 worker | at best | "
          "MB between workers per run |")
    print("|---:|---:|---:|---:|---:|---:|")
    for window, workers, seconds, moved in rows:
        speedup = f"{one[window] / seconds:.2f}x" if window in one else ""
        # k workers finish b equal blocks in ceil(b / k) rounds at the least.
        best = f"{blocks / -(-blocks // workers):.2f}x" if isinstance(workers, int) else ""
        moved = "" if moved is None else f"{moved / 1e6:.1f}"
        print(f"| {window} | {workers} | {seconds:.2f} | {speedup} | {best} | {moved} |")
    print(f"\n{load()} after the runs")


if __name__ == "__main__":
    main()
