import ctypes
import threading

import numpy as np
import pytest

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


def test_threads_give_the_one_thread_result_bit_for_bit():
    rng = np.random.default_rng(11)
    x = rng.standard_normal(200_003)
    x[::997] = np.nan
    cases = [dict(nan="omit"), dict(nan="omit", circular=True, quantile=0.25,
                                   interpolation="linear"),
             dict(nan="omit", edges="partial", align="center", min_count=3),
             dict(nan="omit", method="table", order=2)]
    for case in cases:
        one = quorvel.running_median(x, 301, **case)
        for threads in (2, 3, 7, 0):
            many = quorvel.running_median(x, 301, threads=threads, **case)
            assert many.tobytes() == one.tobytes(), (case, threads)
    positions = np.cumsum(rng.integers(0, 3, x.shape[0])).astype(np.float64)
    for align in ("right", "center", "left"):
        one = quorvel.running_median(x, 25.0, positions=positions, align=align, nan="omit",
                                     closed="both")
        many = quorvel.running_median(x, 25.0, positions=positions, align=align, nan="omit",
                                      closed="both", threads=0)
        assert many.tobytes() == one.tobytes(), align
    ints = rng.integers(-1000, 1000, (3, 80_000)).astype(np.int32)
    lanes_one = quorvel.running_median(ints, 51, axis=1, interpolation="midpoint")
    for threads in (2, 0):
        lanes = quorvel.running_median(ints, 51, axis=1, interpolation="midpoint",
                                       threads=threads)
        assert lanes.tobytes() == lanes_one.tobytes()


def test_threads_report_the_one_thread_failure():
    x = np.arange(300_000, dtype=np.float64)
    x[250_000] = np.nan
    x[290_000] = np.nan
    with pytest.raises(ValueError, match=r"values\[250000\] = nan"):
        quorvel.running_median(x, 11, threads=4)
    with pytest.raises(ValueError, match="threads must be at least 0"):
        quorvel.running_median(x[:10], 3, threads=-1)
    with pytest.raises(ValueError, match="threads must be a whole number"):
        quorvel.running_median(x[:10], 3, threads=1.5)


def test_out_is_written_and_returned():
    rng = np.random.default_rng(2)
    x = rng.standard_normal(1000).astype(np.float32)
    out = np.full(996, -1, dtype=np.float32)
    assert quorvel.running_median(x, 5, out=out, threads=2) is out
    np.testing.assert_array_equal(out, quorvel.running_median(x, 5))
    ints = np.arange(10, dtype=np.int64)
    real = np.empty(10)
    quorvel.running_median(ints, 4, edges="nan", out=real)
    np.testing.assert_array_equal(real, quorvel.running_median(ints, 4, edges="nan"))


@pytest.mark.parametrize("out, message", [
    (np.empty(8, dtype=np.float32), r"dtype float64 and length 8: out has dtype float32"),
    (np.empty(9), r"length 8: out has dtype float64 and shape \(9,\)"),
    (np.empty((2, 8)), r"shape \(2, 8\)"),
    (np.empty(16)[::2], "not contiguous, writable"),
    ([0.0] * 8, "out is a list"),
])
def test_out_that_cannot_take_the_result_is_refused(out, message):
    with pytest.raises(ValueError, match=message):
        quorvel.running_median(np.arange(10.0), 3, out=out)


def test_out_is_refused_where_the_result_is_not_one_array():
    pd = pytest.importorskip("pandas")
    with pytest.raises(ValueError, match="out must not be given for a Series"):
        quorvel.running_median(pd.Series(np.arange(10.0)), 3, out=np.empty(8))
    with pytest.raises(ValueError, match="out takes one-dimensional values"):
        quorvel.running_median(np.zeros((2, 10)), 3, out=np.empty(8))
    with pytest.raises(ValueError, match="out must not be given for windows over positions"):
        quorvel.running_median(np.arange(10.0), 3.0, positions=np.arange(10.0), out=np.empty(10))
    readonly = np.empty(8)
    readonly.flags.writeable = False
    with pytest.raises(ValueError, match="not contiguous, writable"):
        quorvel.running_median(np.arange(10.0), 3, out=readonly)
