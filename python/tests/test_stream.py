"""RunningMedian: a signal fed in chunks gives what one running_median call over the whole
signal gives, in every dtype and with every option, and the stream is freed whatever happens."""

import gc
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import quorvel


def chunks_of(x, sizes):
    start = 0
    for size in sizes:
        yield x[start:start + size]
        start += size
    yield x[start:]


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int32, np.int64])
def test_chunks_give_the_whole_signal_call(dtype):
    rng = np.random.default_rng(12)
    x = rng.integers(-50, 50, 3000).astype(dtype)
    for window, options in ((1, {}), (7, {}), (200, {}), (64, {"quantile": 0.9}),
                            (10, {"order": 1}), (501, {"method": "table"})):
        expected = quorvel.running_median(x, window, **options)
        with quorvel.RunningMedian(window, **options) as stream:
            parts = [stream.update(c) for c in chunks_of(x, [0, 1, 3, window, 997, 1, 0, 700])]
            assert stream.dtype == dtype
            assert stream.finish() == expected.shape[0]
        got = np.concatenate(parts)
        assert got.dtype == dtype
        np.testing.assert_array_equal(got, expected, err_msg=f"w={window} {options}")
        # No output can be complete before a whole window has arrived.
        assert sum(len(p) for p in parts[:3]) == max(0, 4 - window + 1)


def test_nan_omit_and_a_dtype_given_up_front():
    x = np.array([1.0, np.nan, 3.0, np.nan, np.nan, np.nan, 2.0, 5.0])
    expected = quorvel.running_median(x, 3, nan="omit", min_count=2)
    stream = quorvel.RunningMedian(3, dtype=np.float64, nan="omit", min_count=2)
    got = np.concatenate([stream.update(x[:2]), stream.update(x[2:5]), stream.update(x[5:])])
    stream.finish()
    np.testing.assert_array_equal(got, expected)
    # Python ints into an int32 stream: they fit, so they go in as int32.
    stream = quorvel.RunningMedian(2, dtype="int32")
    assert stream.update([3, 1, 2]).tolist() == [1, 1]
    assert stream.update(np.array([7], dtype=np.int64)).dtype == np.int32


def test_errors_of_the_whole_signal_call_and_of_a_used_stream():
    stream = quorvel.RunningMedian(5)
    stream.update([1.0, 2.0])
    with pytest.raises(ValueError, match=r"^window must be at most n = 2 for a linear signal"):
        stream.finish()
    with pytest.raises(ValueError, match=r"^the stream is finished$"):
        stream.update([3.0])
    with pytest.raises(ValueError, match=r"^values must not be NaN"):
        quorvel.RunningMedian(2).update([1.0, np.nan])
    with quorvel.RunningMedian(2, dtype=np.int32) as closed:
        pass
    with pytest.raises(ValueError, match=r"^the stream is closed$"):
        closed.update([1])
    with pytest.raises(ValueError, match=r"^chunk must hold values of the stream's dtype int32: "
                                         r"chunk has dtype float64, chunk\[1\] = 2.5$"):
        quorvel.RunningMedian(2, dtype=np.int32).update([1.0, 2.5])
    for options, message in (({"window": 0}, r"^window must be at least 1: window = 0$"),
                             ({"window": 3, "nan": "keep"}, r"^nan must be one of"),
                             ({"window": 3, "order": 0}, r"^order must be at least 1")):
        with pytest.raises(ValueError, match=message):
            quorvel.RunningMedian(**options).update([1.0, 2.0, 3.0])


def test_a_stream_is_judged_when_made_and_stays_failed_once_the_core_refused():
    for options, message in (({"window": 0}, r"^window must be at least 1: window = 0$"),
                             ({"window": 3, "order": 4}, r"^order must lie in 1..window = 3"),
                             ({"window": 3, "quantile": 2.0}, r"^quantile must lie in \[0, 1\]")):
        with pytest.raises(ValueError, match=message):
            quorvel.RunningMedian(**options)
    stream = quorvel.RunningMedian(2)
    message = r"^values must not be NaN with nan = raise: values\[2\] = nan$"
    stream.update([1.0, 2.0])
    for chunk in ([np.nan], [3.0]):
        with pytest.raises(ValueError, match=message):
            stream.update(chunk)
    with pytest.raises(ValueError, match=message):
        stream.finish()


def test_a_chunk_goes_in_only_as_values_the_stream_holds_exactly():
    narrow = quorvel.RunningMedian(2, dtype=np.float32)
    assert narrow.update(np.array([0.5, 2.0, 1.5])).tolist() == [0.5, 1.5]
    with pytest.raises(ValueError, match=r"^chunk must hold values of the stream's dtype float32: "
                                         r"chunk has dtype float64, chunk\[1\] = 0.1$"):
        narrow.update(np.array([0.25, 0.1]))
    # Refused before the core saw it, the chunk changed nothing.
    assert narrow.update(np.array([4.0])).tolist() == [1.5]
    # NaN is held exactly by every float type, although it never equals itself.
    gaps = quorvel.RunningMedian(2, dtype=np.float32, nan="omit")
    assert gaps.update(np.array([1.0, np.nan, 3.0])).tolist() == [1.0, 3.0]
    # numpy counts int64 to float64 as a safe cast; beyond 2^53 it rounds.
    wide = quorvel.RunningMedian(1, dtype=np.float64)
    assert wide.update(np.array([2**53], dtype=np.int64)).tolist() == [2.0**53]
    with pytest.raises(ValueError, match=r"^chunk must hold values of the stream's dtype float64: "
                                         r"chunk has dtype int64, chunk\[1\] = 9007199254740993$"):
        wide.update(np.array([3, 2**53 + 1], dtype=np.int64))
    pd = pytest.importorskip("pandas")
    gappy = quorvel.RunningMedian(2, nan="omit")
    assert gappy.update(pd.Series([2**53, None, 3], dtype="Int64")).tolist() == [2.0**53, 3.0]
    assert gappy.dtype == np.float64
    with pytest.raises(ValueError, match=r"^chunk must hold values of float64, as a chunk with "
                                         r"<NA> goes to the stream: chunk has dtype int64, "
                                         r"chunk\[2\] = 9007199254740993$"):
        gappy.update(pd.Series([1, None, 2**53 + 1], dtype="Int64"))


def test_streams_are_freed_when_dropped():
    # Open streams dropped without close, half-made ones included, must be freed without a
    # fault (the memory checkers of CI see what is not).
    for _ in range(100):
        stream = quorvel.RunningMedian(3, dtype=np.float64)
        stream.update(np.arange(10.0))
        del stream
    with pytest.raises(ValueError):
        quorvel.RunningMedian(3, method="fast")
    stream = quorvel.RunningMedian(3)
    stream.close()
    stream.close()
    gc.collect()


def test_a_close_from_another_thread_waits_for_the_running_update():
    # The update runs without the interpreter lock; a close meanwhile must not free the
    # stream under it (the sanitized build shows a use after free if it does).
    x = np.random.default_rng(1).normal(size=2_000_000)
    for _ in range(3):
        stream = quorvel.RunningMedian(1001, dtype=np.float64)
        outcome = []

        def feed():
            try:
                outcome.append(stream.update(x).shape[0])
            except ValueError as error:
                outcome.append(str(error))

        thread = threading.Thread(target=feed)
        thread.start()
        stream.close()
        thread.join()
        assert outcome[0] in (x.shape[0] - 1000, "the stream is closed")


DROPPED_STREAMS = """
import numpy as np, quorvel
for _ in range(20):
    s = quorvel.RunningMedian(3, dtype=np.float64); s.update(np.arange(10.0)); del s
for _ in range(20):
    s = quorvel.RunningMedian(3); s.update(np.arange(10)); s.finish()
try:
    quorvel.RunningMedian(5).finish()
except ValueError:
    pass
with quorvel.RunningMedian(5) as s:
    s.update([1.0, 2.0])
left_open = quorvel.RunningMedian(3, dtype=np.int32)
"""


@pytest.mark.skipif("libasan" not in os.environ.get("LD_PRELOAD", ""),
                    reason="the leak checker of the address-sanitizer build")
def test_no_stream_is_leaked():
    # The interpreter's own allocations at exit are not ours: only the core's frames count.
    package = os.path.dirname(os.path.dirname(os.path.abspath(quorvel.__file__)))
    environment = dict(os.environ, ASAN_OPTIONS="detect_leaks=1", PYTHONPATH=package)
    done = subprocess.run([sys.executable, "-c", DROPPED_STREAMS], env=environment,
                          capture_output=True, text=True)
    assert "Traceback" not in done.stderr, done.stderr
    assert "quorvel_stream" not in done.stderr, done.stderr
