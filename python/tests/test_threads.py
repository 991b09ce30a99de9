import threading

import numpy as np

import quorvel
from quorvel import _module

THREADS = 4


def test_calls_from_threads_give_the_same_results():
    rng = np.random.default_rng(3)
    signals = [rng.permutation(200_000) for _ in range(THREADS)]
    expected = [quorvel.running_median(s, 101, circular=True) for s in signals]
    results = [None] * THREADS
    barrier = threading.Barrier(THREADS)

    def work(t):
        barrier.wait()
        for _ in range(3):
            results[t] = quorvel.running_median(signals[t], 101, circular=True)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for got, want in zip(results, expected):
        np.testing.assert_array_equal(got, want)


def test_native_calls_run_while_python_runs_and_overlap_each_other():
    # The exports write their outputs in increasing order. If the interpreter lock were held
    # during a call, this thread could never see an output array half written; seeing two
    # half-written arrays at one moment shows two calls in progress at the same time.
    n, window = 4_000_000, 15  # n > 1000 * w: the sorted window, a few ns per step
    rng = np.random.default_rng(5)
    signal = rng.permutation(n).astype(np.int32)
    outputs = [np.full(n - window + 1, -1, dtype=np.int32) for _ in range(THREADS)]
    barrier = threading.Barrier(THREADS + 1)

    def work(t):
        barrier.wait()
        _module.running_median_into("heap_mmedian", signal, window, outputs[t])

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
    expected = quorvel.running_median(signal, window, method="sorted")
    for out in outputs:
        np.testing.assert_array_equal(out, expected)


def test_the_module_is_called_without_the_interpreter_lock():
    import ctypes

    for name in _module.MEDIAN_EXPORTS:
        assert not _module.export(name)._flags_ & ctypes._FUNCFLAG_PYTHONAPI, name
