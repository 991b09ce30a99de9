"""Running order statistics of a signal (the lower median by default), over the core's
quorvel_running_median; RunningMedian feeds the same statistic in chunks."""

import ctypes
import datetime
import numbers
import threading

import numpy as np

from . import _arrays, _checks, _module


def options(order=None, quantile=None, nan="raise", min_count=1, method="auto", align="left",
            edges="valid", interpolation="lower", threads=1):
    """The core's options struct from the Python arguments; only what the core cannot see
    (types, names of choices, both order and quantile given) is checked here."""
    if order is not None and quantile is not None:
        raise ValueError(f"give order or quantile, not both: order = {order!r}, "
                         f"quantile = {quantile!r}")
    _checks.choice("nan", nan, tuple(_module.NAN_POLICIES))
    _checks.choice("method", method, tuple(_module.MEDIAN_METHODS))
    _checks.choice("align", align, tuple(_module.ALIGNMENTS))
    _checks.choice("edges", edges, tuple(_module.EDGES))
    _checks.choice("interpolation", interpolation, tuple(_module.INTERPOLATIONS))
    return _module.median_options(
        order=0 if order is None else _checks.integer("order", order, least=1),
        quantile=0.5 if quantile is None else _checks.real("quantile", quantile),
        nan=nan,
        min_count=_checks.int32("min_count", min_count),
        method=method, align=align, edges=edges, interpolation=interpolation,
        threads=_checks.int32("threads", threads))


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


def shape(n, window, circular, request, dtype):
    """(count, first, output dtype) of a call, as the core gives them: output k belongs to
    sample first + k. ValueError with the core's message when no such call is valid."""
    count, first, lead = ctypes.c_int64(), ctypes.c_int64(), ctypes.c_int64()
    out = ctypes.c_int()
    _module.call("quorvel_running_median_shape", int(n), window, int(circular),
                 ctypes.byref(request), _dtype_code(dtype), ctypes.byref(count),
                 ctypes.byref(first), ctypes.byref(lead), ctypes.byref(out))
    return count.value, first.value, _DTYPE_OF_CODE[out.value]


def running_median(values, window, circular=False, method="auto", *, order=None,
                   quantile=None, nan="raise", min_count=1, align=None, edges="valid",
                   interpolation="lower", axis=-1, positions=None, closed="right", threads=1,
                   out=None):
    """The running order statistic of a signal: the lower median of each window by default.

    values: numbers (float64, float32, int32 and int64 are read in place when contiguous and
    aligned; other arrays are copied once, other number types widened; longdouble is refused
    rather than rounded), a list, a pandas Series, or an n-d array, taken along `axis`. A
    nullable float Series maps <NA> to NaN; in a nullable integer Series <NA> is a missing
    value as NaN is (nan= says what it does), the others stay exact integers, and the result is
    a Series of the same nullable type, <NA> where a window yields nothing (float64 where
    interpolation may fall between two values).
    window: w >= 1 samples; a linear signal with edges="valid" needs w <= n, a circular one
    w <= 2n + 2. With positions (or a Series with a DatetimeIndex and a time width) a width
    instead: a number, a timedelta or a pandas offset string such as "10s".
    circular: True when the last sample is followed by the first.
    method: "auto" (the cheapest route), "sorted" (sorted window), "table" (counting table) or
    "entry" (the module's entry routines); every method gives the same values.
    order: the a-th smallest of each window (1 <= a <= w) instead of the median; never
    interpolated.
    quantile: q in [0, 1] (default 0.5), taken as numpy's quantile method `interpolation`:
    "lower" (the default: 0.5 is the lower median), "higher", "nearest", "midpoint" or
    "linear" ("midpoint" and "linear" give the mean of the two middle values of an even count,
    as numpy, pandas and bottleneck do). Integer values with a fractional result give float64.
    nan: "raise" (a NaN is an error naming its index) or "omit" (each window's statistic over
    its m non-NaN values).
    min_count: 1 <= min_count <= w; a window with fewer values (non-NaN, inside the signal)
    yields NaN (bottleneck's min_count, pandas' min_periods).
    align: which sample a linear window belongs to: "left" (its first; the default for
    windows of samples), "center" (its centre, one further forward than back for even w) or
    "right" (its last; the default for windows over positions, as pandas).
    edges: "valid" (the n - w + 1 whole windows), "partial" (n outputs, each window cut to the
    signal and counted against min_count) or "nan" (n outputs, NaN where the window sticks out).
    axis: the axis of an n-d array along which the windows run (no copy when the array is
    contiguous along it).
    positions: sorted numbers or datetime64, one per sample: windows hold the samples within
    the width of each sample's position (see align; ends as `closed`: "right", "left", "both"
    or "neither", as pandas). One output per sample, NaN where fewer than min_count values.
    threads: the threads the call may use: 1 (the default) the calling thread alone, 0 every
    core, N at most N; the result is the same, bit for bit, for any count. The signal is cut
    into one block a thread (each reading the w - 1 samples after it that its last windows
    reach); a thread is started only for at least 32768 outputs of its own (262144 for
    windows under 15), and the lanes of an
    n-d array are shared between the threads when there are enough of them. Windows over
    positions are cut alike (each block reading the samples within the width of its ends).
    The interpreter lock is released during the call.
    out: a one-dimensional, C-contiguous, writable array of the result's length and of the
    dtype that the core gives for the values' type (float64 for float64, float32 for float32,
    int32 and int64 for themselves, float64 for integers where a result may be fractional or
    missing): the result is written into it and it is returned, so that a caller who reuses
    it pays no allocation and no first touch of fresh memory. When the call fails on the
    values (a NaN with nan="raise"), out may already hold some outputs. One-dimensional array
    values only (not a Series, nor windows over positions).

    Returns, in the dtype of the input (float64 for integers where a result may be fractional
    or missing): n - w + 1 values for edges="valid" (element k: samples k..k+w-1), n
    otherwise and for a circular signal (element k: the window of sample k). A Series gives a
    Series: a length-n result keeps the input's index, a shorter one the labels of the samples
    its windows belong to.
    """
    if positions is not None or _is_width(window) or (
            _arrays.is_series(values) and _is_time_index(values.index) and _is_width(window)):
        if out is not None:
            raise ValueError("out must not be given for windows over positions")
        return _by_positions(values, window, circular, method, order, quantile, nan, min_count,
                             align or "right", edges, interpolation, positions, closed, threads)
    circular = _checks.boolean("circular", circular)
    window = window_of(window)
    request = options(order, quantile, nan, min_count, method, align or "left", edges,
                      interpolation, threads)
    if out is not None:
        return _into(values, window, circular, request, out)
    array, missing = _arrays.with_missing("values", values, any_dimensions=True)
    if array.ndim > 1:
        return _along_axis(array, axis, window, circular, request)
    if missing is not None and interpolation not in _WHOLE_INTERPOLATIONS:
        array, missing = _arrays.missing_as_nan(array, missing), None
    if missing is None:
        result, first = _core_statistic(_arrays.native("values", array), window, circular,
                                        request)
        result = _in_dtype_of(result, array.dtype)
    else:
        result, first = _omitting_missing_integers(array, missing, window, circular, request,
                                                   values.dtype)
    if _arrays.is_series(values):
        count = result.shape[0]
        labels = values.index if count == array.shape[0] else values.index[first:first + count]
        return type(values)(result, index=labels, name=values.name)
    return result


# Interpolations whose every output is one of the window's values.
_WHOLE_INTERPOLATIONS = ("lower", "higher", "nearest")


# The longest window the core's networks take (method "auto"): 0.3 to 3 ns a value.
_LONGEST_NETWORK_WINDOW = 16


def _seconds_for(values, window=None, request=None):
    """A generous estimate of a running statistic's time over this many values, which decides
    whether Ctrl-C needs a worker thread: 5 ns a value for the short windows that the
    networks take, 40 ns otherwise (the core takes 1 to 40 ns a value). Starting the worker
    costs about 0.15 ms, as much as a whole call of a short window over a million values,
    so those calls are not counted as long ones."""
    short = (window is not None and window <= _LONGEST_NETWORK_WINDOW and request is not None
             and request.method == _module.MEDIAN_METHODS["auto"])
    return values * (5e-9 if short else 4e-8)


def _core_statistic(signal, window, circular, request, out=None):
    """quorvel_running_median of an array in a native type: (its outputs, the index of the
    sample the first output belongs to); into `out` when it is given (and checked)."""
    n = signal.shape[0]
    count, first, out_dtype = shape(n, window, circular, request, signal.dtype) if n else \
        (-1, 0, signal.dtype)
    if out is None or count < 1:  # no valid call: the core says why
        medians = np.empty(max(count, 1), dtype=out_dtype)
    else:
        medians = _checked_out(out, count, out_dtype)
    _module.call_stoppable(_seconds_for(n, window, request), request,
                           "quorvel_running_median", _module.address(signal),
                           _dtype_code(signal.dtype), n, window, int(circular),
                           ctypes.byref(request), _module.address(medians))
    return medians[:count], first


def _into(values, window, circular, request, out):
    """running_median(..., out=out): one-dimensional array values into the caller's array."""
    if _arrays.is_series(values):
        raise ValueError("out must not be given for a Series: its result is a Series of its "
                         "own")
    array = _arrays.numeric("values", values, any_dimensions=True)
    if array.ndim != 1:
        raise ValueError(f"out takes one-dimensional values: values has shape {array.shape}")
    _core_statistic(_arrays.native("values", array), window, circular, request, out)
    return out


def _checked_out(out, count, dtype):
    """The caller's output array, when it is one the core may write count values of dtype
    into; else ValueError that says what it must be."""
    need = (f"out must be a writable, C-contiguous one-dimensional numpy array of dtype "
            f"{np.dtype(dtype)} and length {count}")
    if not isinstance(out, np.ndarray):
        raise ValueError(f"{need}: out is a {type(out).__name__}")
    if out.dtype != dtype or out.ndim != 1 or out.shape[0] != count:
        raise ValueError(f"{need}: out has dtype {out.dtype} and shape {out.shape}")
    if not (out.flags.c_contiguous and out.flags.writeable and out.flags.aligned
            and out.dtype.isnative):
        raise ValueError(f"{need}: out is not contiguous, writable, aligned and native")
    return out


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
    medians, first = _core_statistic(signal, window, circular, request)
    empty = np.isnan(medians)
    values = np.zeros(medians.shape[0], dtype=dtype.numpy_dtype)
    if present.shape[0] > 0:
        values[~empty] = sorted_values[medians[~empty].astype(np.intp)]
    import pandas as pd  # a mask comes only from a pandas Series

    return pd.arrays.IntegerArray(values, empty), first


def _in_dtype_of(result, dtype):
    """Results cast back to the input's type where they are its values."""
    if result.dtype.kind == "f" and np.dtype(dtype).kind in "iu":
        return result
    return result.astype(dtype, copy=False)


def _along_axis(array, axis, window, circular, request):
    """One call over every lane of an n-d array along axis: the lanes are read in place when
    the array is contiguous along it, else from one copy."""
    axis = _checks.integer("axis", axis, least=-array.ndim, most=array.ndim - 1)
    moved = np.moveaxis(_arrays.native("values", array, contiguous=False), axis, -1)
    item = moved.dtype.itemsize
    if moved.strides[-1] != item or any(s % item for s in moved.strides):
        moved = np.ascontiguousarray(moved)
    n = moved.shape[-1]
    if n > _checks.INT32_MAX:
        raise ValueError(f"values must hold at most {_checks.INT32_MAX} values along axis "
                         f"{axis}: it holds {n}")
    lanes_shape = moved.shape[:-1]
    offsets = np.zeros(lanes_shape, dtype=np.int64)
    for dimension, stride in enumerate(moved.strides[:-1]):
        steps = np.arange(lanes_shape[dimension], dtype=np.int64) * (stride // item)
        offsets += steps.reshape((-1,) + (1,) * (len(lanes_shape) - dimension - 1))
    count, _, out_dtype = shape(n, window, circular, request, moved.dtype) if n else \
        (-1, 0, moved.dtype)
    lanes = int(np.prod(lanes_shape))
    medians = np.empty((lanes, max(count, 1)), dtype=out_dtype)
    offsets = np.ascontiguousarray(offsets.reshape(-1))
    _module.call_stoppable(_seconds_for(n * lanes, window, request), request,
                           "quorvel_running_median_lanes", _module.lanes_address(moved),
                           _dtype_code(moved.dtype), n, lanes,
                           _module.pointer(offsets, ctypes.c_int64), window, int(circular),
                           ctypes.byref(request), _module.address(medians))
    result = _in_dtype_of(medians[:, :count], array.dtype).reshape(lanes_shape + (count,))
    return np.moveaxis(result, -1, axis)


def _is_time_index(index):
    kind = getattr(getattr(index, "dtype", None), "kind", None)  # numpy's, or pandas' tz-aware
    return isinstance(kind, str) and kind in ("m", "M")


def _is_width(window):
    """A width along positions rather than a count of samples: a timedelta or an offset."""
    if isinstance(window, str):
        return True
    if isinstance(window, (np.timedelta64, datetime.timedelta)):
        return True
    return type(window).__module__.split(".")[0] == "pandas"


def _nanoseconds(window):
    """A time width in nanoseconds (a timedelta, or an offset string as pandas reads it)."""
    if isinstance(window, np.timedelta64):
        return int(window.astype("timedelta64[ns]").astype(np.int64))
    import pandas
    try:
        width = pandas.Timedelta(window)
    except (ValueError, TypeError) as error:
        raise ValueError(f"window must be a count, a number, a timedelta or a fixed offset "
                         f"such as '10s' with positions: window = {window!r} ({error})") from None
    return int(width.value)


def _positions_of(values, window, positions):
    """(positions as int64 ticks or float64, width, its kind) for windows over positions."""
    if positions is None:
        index = getattr(values, "index", None)
        if not (_arrays.is_series(values) and _is_time_index(index)):
            # A width needs positions (given, or a Series' DatetimeIndex); else it is a count.
            raise ValueError(f"window must be a whole number: window = {window!r}")
        positions = index
    # Times with a time zone are instants: compared in UTC.
    if getattr(positions, "tz", None) is not None:
        positions = positions.tz_convert(None)
    elif getattr(getattr(positions, "dt", None), "tz", None) is not None:
        positions = positions.dt.tz_convert(None)
    p = np.asarray(positions)
    if p.ndim != 1:
        raise ValueError(f"positions must be one-dimensional: positions has shape {p.shape}")
    if p.dtype.kind in "mM":
        ticks = p.astype(p.dtype.str[:3] + "[ns]").view(np.int64)
        missing = ticks == np.iinfo(np.int64).min
        if missing.any():
            raise ValueError(f"positions must not be NaT: positions[{int(np.argmax(missing))}]"
                             f" = NaT")
        width = _nanoseconds(window) if _is_width(window) else None
        if width is None:
            raise ValueError(f"window must be a timedelta or an offset such as '10s' for "
                             f"positions of dtype {p.dtype}: window = {window!r}")
        return _arrays.for_core(ticks, np.int64), width
    if p.dtype.kind not in "iuf":
        raise ValueError(f"positions must be numbers or datetime64: positions has dtype "
                         f"{p.dtype}")
    _arrays.too_wide("positions", p.dtype)
    if _is_width(window):
        raise ValueError(f"window must be a number for numeric positions: window = {window!r}")
    if p.dtype.kind in "iu" and isinstance(window, (numbers.Integral, np.integer)) \
            and not isinstance(window, bool):
        if p.dtype.kind == "u" and p.size and int(p.max()) > np.iinfo(np.int64).max:
            raise ValueError("positions must fit in int64")
        return _arrays.for_core(p, np.int64), int(window)
    if p.dtype.kind in "iu" and p.size and int(np.abs(p.astype(np.float64)).max()) > 2**53:
        raise ValueError("positions must be whole numbers within 2^53 for a fractional width, "
                         "or the width a whole number")
    return _arrays.for_core(p, np.float64), _checks.real("window", window)


def _by_positions(values, window, circular, method, order, quantile, nan, min_count, align,
                  edges, interpolation, positions, closed, threads):
    if _checks.boolean("circular", circular):
        raise ValueError("circular must be False for windows over positions")
    _checks.choice("closed", closed, tuple(_module.CLOSED))
    request = options(order, quantile, nan, min_count, method, align,
                      "valid" if edges == "partial" else edges, interpolation, threads)
    array = _arrays.numeric("values", values)
    signal = _arrays.native("values", array)
    ticks, width = _positions_of(values, window, positions)
    by = _module.PositionWindow()
    by.positions = _module.address(ticks)
    whole = ticks.dtype == np.int64
    by.dtype = _module.DTYPES[ticks.dtype]
    by.width = 0.0 if whole else width
    by.whole_width = width if whole else 0
    by.closed = _module.CLOSED[closed]
    n = signal.shape[0]
    medians = np.empty(max(n, 1), dtype=signal.dtype if signal.dtype.kind == "f"
                       else np.float64)
    _module.call_stoppable(_seconds_for(n), request, "quorvel_running_median_by",
                           _module.address(signal), _dtype_code(signal.dtype), n,
                           ctypes.byref(by), ctypes.byref(request), _module.address(medians))
    result = _in_dtype_of(medians[:n], array.dtype)
    if _arrays.is_series(values):
        return type(values)(result, index=values.index, name=values.name)
    return result


def _dtype_code(dtype):
    return _module.DTYPES[np.dtype(dtype)]


_DTYPE_OF_CODE = {code: dtype for dtype, code in _module.DTYPES.items()}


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
    running_median's (interpolation midpoint and linear need a floating dtype); they are
    checked when the stream is made. The stream gives the whole windows, as running_median's
    edges="valid". A failure of the core (a NaN with nan="raise") leaves the stream unusable:
    every later call raises it again. A chunk refused here, before the core sees it, changes
    nothing. finish() ends the signal (an error, as for the whole-signal call, when fewer
    values than the window arrived), returns how many values were written in all and closes
    the stream; close() (or leaving the with block) frees it at any time.
    """

    _stream = None  # so that __del__ of a half-made object has nothing to free
    _state = "open"

    def __init__(self, window, *, dtype=None, order=None, quantile=None, nan="raise",
                 min_count=1, method="auto", interpolation="lower"):
        self._window = window_of(window)
        self._options = options(order, quantile, nan, min_count, method,
                                interpolation=interpolation)
        self._dtype = None if dtype is None else _arrays.native_dtype(dtype)
        self._close = _module.routine("quorvel_stream_close")
        # The core's stream serves one thread at a time, and its calls run without the
        # interpreter lock: this lock keeps a close from freeing it under a running update.
        self._lock = threading.RLock()
        if self._dtype is not None:
            self._open()
        else:  # the core judges the window and the options now, not at the first chunk
            self._close(self._opened(np.dtype(np.float64)))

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
