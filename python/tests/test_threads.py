import ctypes
import threading

import numpy as np

import quorvel
from quorvel import _module

THREADS = 4


def test_calls_from_threads_give_the_same_results():
    rng = np.random.default_rng(3)
    signals = [rng.permutation(200_000) for _ in range(THREADS)]
    positions = np.sort(rng.uniform(0, 1e6, 50_000))
    scores = rng.standard_normal(50_000)
    expected = [quorvel.running_median(s, 101, circular=True) for s in signals]
    expected_scan = quorvel.scan(positions, scores, width=5000, windows=300).p_upper
    results = [None] * THREADS
    barrier = threading.Barrier(THREADS)

    def work(t):
        barrier.wait()
        for _ in range(3):
            medians = quorvel.running_median(signals[t], 101, circular=True)
            p_upper = quorvel.scan(positions, scores, width=5000, windows=300).p_upper
            results[t] = medians, p_upper

    threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for (medians, p_upper), want in zip(results, expected):
        np.testing.assert_array_equal(medians, want)
        np.testing.assert_array_equal(p_upper, expected_scan)


def running_median_into(signal, window, medians):
    # A short window on the automatic route: the direct window, which writes each output in
    # place as it goes (the routes over ranks write into scratch and copy at the end).
    options = _module.median_options(0, 0.5, "raise", 1, "auto")
    _module.call("quorvel_running_median", _module.address(signal), _module.DTYPES[signal.dtype],
                 signal.shape[0], window, 0, ctypes.byref(options), _module.address(medians))


def test_native_calls_run_while_python_runs_and_overlap_each_other():
    # The direct window writes its outputs in increasing order. If the interpreter lock were
    # held during a call, this thread could never see an output array half written; seeing
    # two half-written arrays at one moment shows two calls in progress at the same time.
    # w = 33 on a permutation is the direct window's (the networks of w <= 16 have become
    # fast enough that two calls of 8e6 outputs seldom overlap in the loop's sight).
    n, window = 8_000_000, 33
    rng = np.random.default_rng(5)
    signal = rng.permutation(n).astype(np.int32)
    outputs = [np.full(n - window + 1, -1, dtype=np.int32) for _ in range(THREADS)]
    barrier = threading.Barrier(THREADS + 1)

    def work(t):
        barrier.wait()
        running_median_into(signal, window, outputs[t])

    threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    barrier.wait()
    most_in_progress = 0
    while any(thread.is_alive() for thread in threads):
        in_progress = sum(1 for out in outputs if out[0] != -1 and out[-1] == -1)
        most_in_progress = max(most_in_progress, in_progress)
    for thread in threads:
        thread.join()

    assert most_in_progress >= 2
    expected = quorvel.running_median(signal[:1000], window, method="sorted")
    for out in outputs:
        np.testing.assert_array_equal(out[:expected.shape[0]], expected)
        assert (out != -1).all()


def test_the_library_is_called_without_the_interpreter_lock():
    for name in _module.ROUTINES:
        assert not _module.routine(name)._flags_ & ctypes._FUNCFLAG_PYTHONAPI, name
