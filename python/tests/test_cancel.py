"""Ctrl-C during a long core call: SIGINT (sent here by a timer thread, as a terminal sends it)
stops the call and raises KeyboardInterrupt within about a second, however long the call would
have run, and the package goes on working afterwards."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import quorvel
from quorvel import _module

# Far above the second or so a stopped call takes, far below the calls' own length (several
# seconds each, so that one that cannot be stopped fails here).
BOUND_SECONDS = 5.0


def interrupted(call):
    """Runs call with a SIGINT sent to this process 0.3 s in; returns the seconds it took to
    raise KeyboardInterrupt (pytest fails when it raised nothing)."""
    # As at a terminal: a process that a non-interactive shell starts in the background
    # inherits SIGINT ignored, and Python then leaves it so.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    return time.monotonic() - started


def long_exact_scan():
    rng = np.random.default_rng(5)
    n = 300_000
    return quorvel.scan(np.arange(n, dtype=float), rng.random(n), width=6000, windows=100_000,
                        method="exact")


def long_running_median():
    # A sorted window of a million values moves up to that many slots a step.
    return quorvel.running_median(np.random.default_rng(6).random(2_000_000), 1_000_001,
                                  method="sorted")


def long_scan_by():
    # Three groups of the exact scan's size in all, on two threads.
    rng = np.random.default_rng(7)
    n = 100_000
    frame = {"chrom": np.repeat(["a", "b", "c"], n), "pos": np.tile(np.arange(n, dtype=float), 3),
             "score": rng.random(3 * n)}
    return quorvel.scan_by(frame, position="pos", width=2000, windows=100_000, method="exact",
                           threads=2)


@pytest.mark.parametrize("call", [long_exact_scan, long_running_median, long_scan_by],
                         ids=["exact scan", "running median", "grouped scan"])
def test_sigint_stops_a_long_call_with_keyboard_interrupt(call):
    assert interrupted(call) < BOUND_SECONDS
    # Nothing is left behind: the next call runs as usual.
    assert quorvel.running_median(np.array([3.0, 1.0, 2.0]), 3).tolist() == [2.0]
    assert np.isfinite(quorvel.scan(np.arange(50.0), np.arange(50.0), width=10, windows=5,
                                    method="exact").p_upper[1:-1]).all()


def test_short_calls_and_calls_off_the_main_thread_start_no_worker(monkeypatch):
    # A short call costs what it did; Python interrupts only the main thread, so a long call
    # elsewhere runs on its own thread.
    started, results = [], []
    submit = _module._worker.submit
    long_call = lambda: results.append(quorvel.running_median(np.arange(2_000_000.0), 5))
    other = threading.Thread(target=long_call)
    monkeypatch.setattr(_module._worker, "submit", lambda job: started.append(1) or submit(job))
    results.append(quorvel.running_median(np.arange(100.0), 5))
    results.append(quorvel.scan(np.arange(100.0), np.arange(100.0), width=10, windows=10,
                                method="exact"))
    other.start()
    other.join()
    assert started == [] and len(results) == 3 and results[2].shape == (1_999_996,)
    long_call()  # the same call on the main thread takes a worker
    assert started == [1]


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_runs_long_calls_on_a_worker_of_its_own():
    # The parent's worker thread does not exist in a child: a call handed to it would wait
    # for ever.
    values = np.arange(2_000_000.0)
    assert quorvel.running_median(values, 5)[0] == 2.0  # the parent's worker is running
    pid = os.fork()
    if pid == 0:
        try:
            ok = quorvel.running_median(values, 5)[-1] == values[-3]
        finally:
            os._exit(0 if ok else 1)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            assert os.waitstatus_to_exitcode(status) == 0
            return
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    pytest.fail("the child's long call never returned")
