"""Running order statistics of a signal (the lower median by default), over the core's
quorvel_running_median; RunningMedian feeds the same statistic in chunks."""

import ctypes
import threading

import numpy as np

from . import _arrays, _checks, _module


def options(order=None, quantile=None, nan="raise", min_count=1, method="auto"):
    """The core's options struct from the Python arguments; only what the core cannot see
    (types, names of choices, both order and quantile given) is checked here."""
    if order is not None and quantile is not None:
        raise ValueError(f"give order or quantile, not both: order = {order!r}, "
                         f"quantile = {quantile!r}")
    _checks.choice("nan", nan, tuple(_module.NAN_POLICIES))
    _checks.choice("method", method, tuple(_module.MEDIAN_METHODS))
    return _module.median_options(
        order=0 if order is None else _checks.integer("order", order, least=1),
        quantile=0.5 if quantile is None else _checks.real("quantile", quantile),
        nan=nan,
        min_count=_checks.int32("min_count", min_count),
        method=method)


def window_of(window):
    return _checks.int32("window", window)


def layout(n, window, circular):
    """(count, lead) of a running statistic over n values, as the core lays its windows:
    output k covers the window that starts lead samples before sample k. ValueError with the
    core's message when no such call is valid."""
    count, lead = ctypes.c_int64(), ctypes.c_int64()
    _module.call("quorvel_running_median_layout", int(n), window_of(window),
                 int(_checks.boolean("circular", circular)), ctypes.byref(count),
                 ctypes.byref(lead))
    return count.value, lead.value


def running_median(values, window, circular=False, method="auto", *, order=None,
                   quantile=None, nan="raise", min_count=1):
    """The running order statistic of a signal: the lower median of each window by default.

    values: numbers (float64, float32, int32 and int64 are read in place when contiguous and
    aligned; other arrays are copied once, other number types widened), a list, or a pandas
    Series. A nullable float Series maps <NA> to NaN; in a nullable integer Series <NA> is a
    missing value as NaN is (nan= says what it does), the others stay exact integers, and the
    result is a Series of the same nullable type, <NA> where a window yields nothing.
    window: w >= 1; a linear signal needs w <= n, a circular one w <= 2n + 2.
    circular: True when the last sample is followed by the first.
    method: "auto" (the cheapest route), "sorted" (sorted window), "table" (counting table) or
    "entry" (the module's entry routines); every method gives the same values.
    order: the a-th smallest of each window (1 <= a <= w) instead of the lower median.
    quantile: q in [0, 1], the a-th smallest with a = 1 + floor(q (m - 1)) (numpy's quantile
    method "lower"; 0.5 is the lower median).
    nan: "raise" (a NaN is an error naming its index) or "omit" (each window's statistic over
    its m non-NaN values; NaN where fewer than min_count remain).

    Returns n - w + 1 values for a linear signal (element k: samples k..k+w-1) and n for a
    circular one (element k: the w samples centred on k, one further forward for even w), in
    the dtype of the input. A Series gives a Series, labelled by the window's first sample
    (linear) or its centre sample (circular).
    """
    array, missing = _arrays.with_missing("values", values)
    circular = _checks.boolean("circular", circular)
    window = window_of(window)
    request = options(order, quantile, nan, min_count, method)
    if missing is None:
        result = _core_statistic(_arrays.native("values", array), window, circular, request)
        result = result.astype(array.dtype, copy=False)
    else:
        result = _omitting_missing_integers(array, missing, window, circular, request,
                                            values.dtype)
    if _arrays.is_series(values):
        labels = values.index if circular else values.index[:result.shape[0]]
        return type(values)(result, index=labels, name=values.name)
    return result


def _core_statistic(signal, window, circular, request):
    """quorvel_running_median of an array in a native type, into an array of its outputs."""
    n = signal.shape[0]
    count = _module.routine("quorvel_running_median_count")(n, window, int(circular))
    medians = np.empty(max(count, 1), dtype=signal.dtype)
    _module.call("quorvel_running_median", _module.address(signal), _dtype_code(signal.dtype),
                 n, window, int(circular), ctypes.byref(request), _module.address(medians))
    if count < 0:
        raise RuntimeError(f"the core accepted a window of {window} over {n} samples that it "
                           f"counts as invalid")
    return medians[:count]


def _omitting_missing_integers(array, missing, window, circular, request, dtype):
    """The statistic of integers with missing values (a nullable Series' <NA>), exactly. The
    present values' ranks keep their order, so a window's a-th smallest rank stands for its
    a-th smallest value; they are below 2^31, so float64 holds them exactly, with NaN where a
    value is missing. The core takes that signal by its NaN rules and each output rank maps
    back to its value. Float64 values instead would round integers beyond 2^53."""
    present = _arrays.native("values", array[~missing])
    ranks = np.empty(present.shape[0], dtype=np.int32)
    sorted_values = np.empty_like(present)
    _module.call("quorvel_rank_values", _module.address(present), _dtype_code(present.dtype),
                 present.shape[0], _module.pointer(ranks, ctypes.c_int32),
                 _module.address(sorted_values))
    signal = np.full(array.shape[0], np.nan)
    signal[~missing] = ranks
    medians = _core_statistic(signal, window, circular, request)
    empty = np.isnan(medians)
    values = np.zeros(medians.shape[0], dtype=dtype.numpy_dtype)
    if present.shape[0] > 0:
        values[~empty] = sorted_values[medians[~empty].astype(np.intp)]
    import pandas as pd  # a mask comes only from a pandas Series

    return pd.arrays.IntegerArray(values, empty)


def _dtype_code(dtype):
    return _module.DTYPES[np.dtype(dtype)]


class RunningMedian:
    """A linear running order statistic fed in chunks: the values that update() returns, in
    order, are those of one running_median call over the whole signal, and memory stays
    bounded by the window and the largest chunk.

        with quorvel.RunningMedian(361) as stream:
            for chunk in chunks:
                out = stream.update(chunk)
            stream.finish()

    dtype: the element type of the stream; by default that of the first chunk. A chunk of
    another type goes in only when the stream's type holds each of its values exactly (an
    int32 stream takes 7.0, a float32 stream takes 0.5 but not 0.1); a nullable integer
    chunk with <NA> goes in as float64 with NaN, where float64 holds its integers. Options as
    running_median's; they are checked when the stream is made. A failure of the core (a NaN
    with nan="raise") leaves the stream unusable: every later call raises it again. A chunk
    refused here, before the core sees it, changes nothing. finish() ends the signal (an
    error, as for the whole-signal call, when fewer values than the window arrived), returns
    how many values were written in all and closes the stream; close() (or leaving the with
    block) frees it at any time.
    """

    _stream = None  # so that __del__ of a half-made object has nothing to free
    _state = "open"

    def __init__(self, window, *, dtype=None, order=None, quantile=None, nan="raise",
                 min_count=1, method="auto"):
        self._window = window_of(window)
        self._options = options(order, quantile, nan, min_count, method)
        self._dtype = None if dtype is None else _arrays.native_dtype(dtype)
        self._close = _module.routine("quorvel_stream_close")
        # The core's stream serves one thread at a time, and its calls run without the
        # interpreter lock: this lock keeps a close from freeing it under a running update.
        self._lock = threading.RLock()
        if self._dtype is not None:
            self._open()
        else:  # the core judges the window and the options now, not at the first chunk
            _module.routine("quorvel_stream_close")(self._opened(np.dtype(np.float64)))

    def _opened(self, dtype):
        stream = ctypes.c_void_p()
        _module.call("quorvel_stream_open", _dtype_code(dtype), self._window,
                     ctypes.byref(self._options), ctypes.byref(stream))
        return stream

    def _open(self):
        self._stream = self._opened(self._dtype)

    @property
    def dtype(self):
        """The stream's element type (None until the first chunk when none was given)."""
        return self._dtype

    def _chunk(self, chunk):
        array, missing = _arrays.with_missing("chunk", chunk)
        if missing is not None:
            # The stream's NaN is its missing value: the integers go as float64, exactly.
            array = _arrays.exactly("chunk", array, np.float64,
                                    "float64, as a chunk with <NA> goes to the stream")
            array[missing] = np.nan
        if self._dtype is None:
            self._dtype = _arrays.native_dtype(array.dtype)
            self._open()
        return _arrays.exactly("chunk", array, self._dtype, f"the stream's dtype {self._dtype}")

    def _live(self):
        if self._state != "open":
            raise ValueError(f"the stream is {self._state}")

    def update(self, chunk):
        """Feeds the next values; returns the outputs they complete (at most len(chunk))."""
        with self._lock:
            self._live()
            values = self._chunk(chunk)
            medians = np.empty(max(values.shape[0], 1), dtype=self._dtype)
            written = ctypes.c_int64()
            _module.call("quorvel_stream_update", self._stream, _module.address(values),
                         values.shape[0], _module.address(medians), ctypes.byref(written))
            return medians[:written.value]

    def finish(self):
        """Ends the signal; returns the number of values written over the stream's life."""
        with self._lock:
            self._live()
            if self._stream is None:  # no chunk, no dtype: the error of any empty stream
                self._dtype = np.dtype(np.float64)
                self._open()
            total = ctypes.c_int64()
            try:
                _module.call("quorvel_stream_finish", self._stream, ctypes.byref(total))
            finally:
                self.close()
                self._state = "finished"
            return total.value

    def close(self):
        """Frees the stream (again: nothing)."""
        with self._lock:
            stream, self._stream = self._stream, None
            if self._state == "open":
                self._state = "closed"
            if stream is not None:
                self._close(stream)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def __del__(self):
        close = getattr(self, "_close", None)
        stream = self._stream
        if close is not None and stream is not None:
            self._stream = None
            close(stream)


__all__ = ["running_median", "RunningMedian"]
