"""Finds and loads the library QuorvelChecked (the checked C++ core behind a C ABI) and
declares its routines.

QuorvelChecked holds the whole core and needs no other library of Quorvel. It is loaded as a
CDLL: ctypes releases the interpreter lock for the
whole native call, so calls from several threads run at the same time. Every routine returns
a code; call() turns a failure into the Python exception that fits, with the core's message.
call_stoppable() runs a call that may be long on a worker thread, so that Ctrl-C stops it.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

import numpy as np

LIBRARY_NAME = "QuorvelChecked"
LIBRARY_VARIABLE = "QUORVEL_LIBRARY"

OK, INVALID_ARGUMENT, OUT_OF_MEMORY, INTERNAL_ERROR, CANCELLED = 0, 1, 2, 3, 4
DTYPES = {np.dtype(np.float64): 0, np.dtype(np.float32): 1, np.dtype(np.int32): 2,
          np.dtype(np.int64): 3}
NAN_POLICIES = {"raise": 0, "omit": 1}
MEDIAN_METHODS = {"auto": 0, "sorted": 1, "table": 2, "entry": 3}
ALIGNMENTS = {"left": 0, "center": 1, "right": 2}
EDGES = {"valid": 0, "partial": 1, "nan": 2}
INTERPOLATIONS = {"lower": 0, "higher": 1, "nearest": 2, "midpoint": 3, "linear": 4}
CLOSED = {"right": 0, "left": 1, "both": 2, "neither": 3}
TIES = {"random": 0, "position": 1}
SCAN_METHODS = {"closed-form": 0, "exact": 1}
ADJUSTMENTS = {"bh": 0, "by": 1, "bonferroni": 2, "none": 3}
RANK_SCOPES = {"group": 0, "all": 1}
ANCHORS = {"mid": 0, "start": 1, "end": 2}  # quorvel_bed_anchor
DEFAULT_SEED = 1


class Reference(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_int32), ("length", ctypes.c_int32),
                ("index", ctypes.c_int64), ("name", ctypes.c_char * 32)]


class Error(ctypes.Structure):
    _fields_ = [("message", ctypes.c_char * 512), ("name", ctypes.c_char * 32),
                ("index", ctypes.c_int64), ("references", ctypes.c_int32),
                ("reference", Reference * 8)]


class MedianOptions(ctypes.Structure):
    _fields_ = [("order", ctypes.c_int32), ("quantile", ctypes.c_double),
                ("nan_policy", ctypes.c_int32), ("min_count", ctypes.c_int32),
                ("method", ctypes.c_int32), ("align", ctypes.c_int32),
                ("edges", ctypes.c_int32), ("interpolation", ctypes.c_int32),
                ("cancel", ctypes.c_void_p), ("threads", ctypes.c_int32)]


class PositionWindow(ctypes.Structure):
    _fields_ = [("positions", ctypes.c_void_p), ("dtype", ctypes.c_int32),
                ("width", ctypes.c_double), ("whole_width", ctypes.c_int64),
                ("closed", ctypes.c_int32)]


_double_p = ctypes.POINTER(ctypes.c_double)
_int32_p = ctypes.POINTER(ctypes.c_int32)
_int64_p = ctypes.POINTER(ctypes.c_int64)


class ScanInput(ctypes.Structure):
    _fields_ = [("positions", _double_p), ("scores", _double_p), ("ranks", _int32_p),
                ("n", ctypes.c_int64), ("start", _double_p), ("end", _double_p),
                ("width", ctypes.c_double), ("windows", ctypes.c_int32),
                ("circular", ctypes.c_int32), ("ties", ctypes.c_int32),
                ("seed", ctypes.c_uint64), ("method", ctypes.c_int32),
                ("length", _double_p), ("sort", ctypes.c_int32), ("cancel", ctypes.c_void_p)]


class ScanOutput(ctypes.Structure):
    _fields_ = [("centre", _double_p), ("lo", _double_p), ("hi", _double_p),
                ("features", _int64_p), ("median", _double_p), ("p_upper", _double_p),
                ("p_lower", _double_p), ("status", _int32_p), ("ranks", _int32_p),
                ("start", ctypes.c_double), ("end", ctypes.c_double)]


class PlotOutput(ctypes.Structure):
    _fields_ = [("kind", _int32_p), ("height", _double_p), ("significant", _int32_p),
                ("alpha_height", ctypes.c_double), ("corrected_height", ctypes.c_double)]


class GroupInput(ctypes.Structure):
    _fields_ = [("positions", _double_p), ("scores", _double_p), ("ranks", _int32_p),
                ("n", ctypes.c_int64), ("offsets", _int64_p), ("groups", ctypes.c_int64),
                ("lengths", _double_p), ("start", _double_p), ("end", _double_p),
                ("width", ctypes.c_double), ("windows", ctypes.c_int32), ("step", _double_p),
                ("circular", ctypes.c_int32), ("ties", ctypes.c_int32),
                ("seed", ctypes.c_uint64), ("method", ctypes.c_int32), ("sort", ctypes.c_int32),
                ("rank_scope", ctypes.c_int32), ("population", ctypes.c_int64),
                ("threads", ctypes.c_int32), ("cancel", ctypes.c_void_p)]


class GroupOutput(ctypes.Structure):
    _fields_ = [("windows", ScanOutput), ("p_two", _double_p), ("median_score", _double_p),
                ("first_window", _int64_p), ("group_start", _double_p),
                ("group_end", _double_p), ("tested", _int64_p), ("tied", ctypes.c_int64)]


class RegionInput(ctypes.Structure):
    _fields_ = [("lo", _double_p), ("hi", _double_p), ("p_two", _double_p), ("q", _double_p),
                ("direction", _int32_p), ("features", _int64_p), ("n", ctypes.c_int64),
                ("group_start", _double_p), ("group_end", _double_p), ("circular", _int32_p),
                ("first_window", _int64_p), ("groups", ctypes.c_int64),
                ("level", ctypes.c_double)]


class RegionOutput(ctypes.Structure):
    _fields_ = [("group", _int64_p), ("start", _int64_p), ("end", _int64_p),
                ("region", _int64_p), ("high", _int32_p), ("windows", _int64_p),
                ("features", _int64_p), ("p", _double_p), ("q", _double_p),
                ("score", _int32_p)]


class RunPlotOutput(ctypes.Structure):
    _fields_ = [("kind", _int32_p), ("height", _double_p), ("significant", _int32_p),
                ("threshold_height", ctypes.c_double)]


_code = ctypes.c_int
_error_p = ctypes.POINTER(Error)
_void_p = ctypes.c_void_p
_stream_p = ctypes.c_void_p

# name -> (restype, argtypes), as quorvel_checked.h declares them.
ROUTINES = {
    "quorvel_version": (ctypes.c_char_p, []),
    "quorvel_cancel_open": (_void_p, []),
    "quorvel_cancel_request": (None, [_void_p]),
    "quorvel_cancel_close": (None, [_void_p]),
    "quorvel_rank_values": (_code, [_void_p, ctypes.c_int, ctypes.c_int64, _int32_p, _void_p,
                                    _error_p]),
    "quorvel_median_defaults": (MedianOptions, []),
    "quorvel_running_median_count": (ctypes.c_int64, [ctypes.c_int64, ctypes.c_int32,
                                                      ctypes.c_int32]),
    "quorvel_running_median_layout": (_code, [ctypes.c_int64, ctypes.c_int32, ctypes.c_int32,
                                              _int64_p, _int64_p, _error_p]),
    "quorvel_running_median": (_code, [_void_p, ctypes.c_int, ctypes.c_int64, ctypes.c_int32,
                                       ctypes.c_int32, ctypes.POINTER(MedianOptions), _void_p,
                                       _error_p]),
    "quorvel_running_median_shape": (_code, [ctypes.c_int64, ctypes.c_int32, ctypes.c_int32,
                                             ctypes.POINTER(MedianOptions), ctypes.c_int,
                                             _int64_p, _int64_p, _int64_p,
                                             ctypes.POINTER(ctypes.c_int), _error_p]),
    "quorvel_running_median_lanes": (_code, [_void_p, ctypes.c_int, ctypes.c_int64,
                                             ctypes.c_int64, _int64_p, ctypes.c_int32,
                                             ctypes.c_int32, ctypes.POINTER(MedianOptions),
                                             _void_p, _error_p]),
    "quorvel_running_median_by": (_code, [_void_p, ctypes.c_int, ctypes.c_int64,
                                          ctypes.POINTER(PositionWindow),
                                          ctypes.POINTER(MedianOptions), _void_p, _error_p]),
    "quorvel_stream_open": (_code, [ctypes.c_int, ctypes.c_int32, ctypes.POINTER(MedianOptions),
                                    ctypes.POINTER(_stream_p), _error_p]),
    "quorvel_stream_update": (_code, [_stream_p, _void_p, ctypes.c_int64, _void_p, _int64_p,
                                      _error_p]),
    "quorvel_stream_finish": (_code, [_stream_p, _int64_p, _error_p]),
    "quorvel_stream_close": (None, [_stream_p]),
    "quorvel_feature_ranks": (_code, [_double_p, ctypes.c_int64, ctypes.c_int32,
                                      ctypes.c_uint64, _int32_p, _error_p]),
    "quorvel_scan": (_code, [ctypes.POINTER(ScanInput), ctypes.POINTER(ScanOutput), _error_p]),
    "quorvel_scan_check": (_code, [ctypes.POINTER(ScanInput), _error_p]),
    "quorvel_status_name": (ctypes.c_char_p, [ctypes.c_int32]),
    "quorvel_plot_encoding": (_code, [_double_p, _double_p, _int32_p, ctypes.c_int64,
                                      ctypes.c_int64, ctypes.c_double, ctypes.POINTER(PlotOutput),
                                      _error_p]),
    "quorvel_plot_colour": (ctypes.c_char_p, [ctypes.c_int32]),
    "quorvel_group_grid": (_code, [ctypes.POINTER(GroupInput), _int32_p, _double_p, _double_p,
                                   _int64_p, _error_p]),
    "quorvel_rank_groups": (_code, [ctypes.POINTER(GroupInput), _int32_p, _int64_p, _error_p]),
    "quorvel_scan_groups": (_code, [ctypes.POINTER(GroupInput), ctypes.POINTER(GroupOutput),
                                    _error_p]),
    "quorvel_anchor": (_code, [_double_p, _double_p, ctypes.c_int64, ctypes.c_int32, _double_p,
                               _error_p]),
    "quorvel_adjust": (_code, [_double_p, ctypes.c_int64, ctypes.c_int32, _double_p,
                               _error_p]),
    "quorvel_adjusted_threshold": (_code, [_double_p, _double_p, ctypes.c_int64,
                                           ctypes.c_int32, ctypes.c_double, _double_p,
                                           _error_p]),
    "quorvel_regions": (_code, [ctypes.POINTER(RegionInput), ctypes.c_int64,
                                ctypes.POINTER(RegionOutput), _int64_p, _error_p]),
    "quorvel_run_plot_encoding": (_code, [_double_p, _double_p, _double_p, _int32_p,
                                          ctypes.c_int64, ctypes.c_double, ctypes.c_double,
                                          ctypes.POINTER(RunPlotOutput), _error_p]),
}

_lock = threading.Lock()
_loaded = None


def _file_names(name=LIBRARY_NAME):
    if sys.platform == "win32":
        return [name + ".dll"]
    if sys.platform == "darwin":
        return ["lib" + name + ".0.dylib", "lib" + name + ".dylib"]
    return ["lib" + name + ".so.0", "lib" + name + ".so"]


def _in_directory(directory, name=LIBRARY_NAME):
    for file_name in _file_names(name):
        candidate = os.path.join(directory, file_name)
        if os.path.isfile(candidate):
            return candidate
    return None


def _names_this_library(path):
    return os.path.basename(path).startswith(("lib" + LIBRARY_NAME + ".", LIBRARY_NAME + "."))


def candidates():
    """The places tried, in order: the QUORVEL_LIBRARY setting (a file, or a directory that
    holds it), the package's own directory, then the library path
    by name."""
    setting = os.environ.get(LIBRARY_VARIABLE)
    if setting and not os.path.isdir(setting) and _names_this_library(setting):
        return [setting]  # the library itself, under whatever version suffix
    if setting:
        directory = setting if os.path.isdir(setting) else os.path.dirname(setting)
        in_dir = _in_directory(directory or ".")
        if in_dir is None and os.path.isdir(setting):
            raise OSError(f"{LIBRARY_VARIABLE} = {setting!r} is a directory without "
                          + " or ".join(_file_names()))
        # An explicit setting is the only place tried: a stale copy elsewhere must not win.
        return [in_dir if in_dir else setting]
    found = []
    here = _in_directory(os.path.dirname(os.path.abspath(__file__)))
    if here:
        found.append(here)
    by_name = ctypes.util.find_library(LIBRARY_NAME)
    if by_name:
        found.append(by_name)
    found.extend(_file_names()[:1])  # let the dynamic loader's own search decide
    return found


def _declare(library):
    for name, (restype, argtypes) in ROUTINES.items():
        routine = getattr(library, name)
        routine.restype = restype
        routine.argtypes = argtypes
    return library


def load():
    """The loaded library (cached). Raises OSError naming every place tried."""
    global _loaded
    with _lock:
        if _loaded is not None:
            return _loaded
        errors = []
        for path in candidates():
            try:
                library = ctypes.CDLL(path)
            except OSError as error:
                errors.append(f"{path}: {error}")
                continue
            try:
                _loaded = _declare(library)
            except AttributeError as error:
                errors.append(f"{path}: {error}")
                continue
            return _loaded
        raise OSError(f"cannot load the library {LIBRARY_NAME}; set {LIBRARY_VARIABLE} to its "
                      f"file or directory. Tried: " + "; ".join(errors))


def library_path():
    return load()._name


def routine(name):
    return getattr(load(), name)


def call(name, *arguments):
    """Calls a routine that reports through a code and a trailing quorvel_error."""
    error = Error()
    code = routine(name)(*arguments, ctypes.byref(error))
    if code != OK:
        raise_for(code, error)


# A call expected to take less than this many seconds runs on the calling thread, as any other
# call: a worker thread would cost more than the call. Longer ones run on a worker thread.
LONG_CALL_SECONDS = 0.01
# How often the waiting thread wakes: it is where Python raises KeyboardInterrupt.
WAIT_SLICE_SECONDS = 0.05


class _Worker:
    """The one thread the long calls run on, started at the first and kept: starting a
    thread per call cost about 0.25 ms, a quarter of a nanosecond a value at a million
    values. Only the main thread hands it calls, and waits for each to return, so calls never
    overlap. A forked child starts its own (the parent's thread does not exist there)."""

    def __init__(self):
        self._lock = threading.Lock()
        self._jobs = None
        self._pid = None

    def submit(self, job):
        with self._lock:
            if self._jobs is None or self._pid != os.getpid():
                import queue
                self._jobs = queue.SimpleQueue()
                self._pid = os.getpid()
                threading.Thread(target=self._serve, args=(self._jobs,), name="quorvel calls",
                                 daemon=True).start()
            self._jobs.put(job)

    @staticmethod
    def _serve(jobs):
        while True:
            jobs.get()()


_worker = _Worker()


def call_stoppable(seconds, holder, name, *arguments):
    """call(), for a call that may be long: seconds estimates its length, holder is the
    options or scan input that the arguments pass by reference. Run from the main thread and
    longer than LONG_CALL_SECONDS, the call runs on a worker thread with a cancel token in
    holder.cancel while the main thread waits in short slices: Ctrl-C (SIGINT) there sets the
    token, the core stops at its next check (within milliseconds), and KeyboardInterrupt is
    raised once the worker's call has returned. Elsewhere (short calls, other threads, which
    Python never interrupts) it is call()."""
    if seconds < LONG_CALL_SECONDS or threading.current_thread() is not threading.main_thread():
        return call(name, *arguments)
    library = load()
    token = library.quorvel_cancel_open()
    if not token:
        raise MemoryError("out of memory")
    error = Error()
    call_state = _WorkerCall()

    def run():
        with call_state.lock:
            if call_state.abandoned:  # the caller gave up before this thread got going
                return
            call_state.began = True
        try:
            call_state.outcome = routine(name)(*arguments, ctypes.byref(error))
        except BaseException as failure:  # ctypes refusing an argument: raised below
            call_state.outcome = failure
        finally:
            call_state.returned.set()

    holder.cancel = token
    interrupted = False
    try:
        _worker.submit(run)
        # Thread.join is not used: an interrupted join can mark a running thread as ended.
        while not call_state.returned.wait(WAIT_SLICE_SECONDS):
            pass
    except KeyboardInterrupt:
        interrupted = True
        library.quorvel_cancel_request(token)
    finally:
        # The core reads the token and the caller's arrays until its call returns, whatever
        # ended the wait here; a call not yet begun never begins.
        with call_state.lock:
            call_state.abandoned = not call_state.began
        while call_state.began and not call_state.returned.is_set():
            try:
                call_state.returned.wait(WAIT_SLICE_SECONDS)
            except KeyboardInterrupt:
                interrupted = True
                library.quorvel_cancel_request(token)
        holder.cancel = None
        library.quorvel_cancel_close(token)
    if interrupted:
        raise KeyboardInterrupt
    if isinstance(call_state.outcome, BaseException):
        raise call_state.outcome
    if call_state.outcome != OK:
        raise_for(call_state.outcome, error)


class _WorkerCall:
    """What the waiting thread and the worker share about one call."""

    def __init__(self):
        self.lock = threading.Lock()
        self.began = False
        self.abandoned = False
        self.returned = threading.Event()
        self.outcome = None


class ArgumentError(ValueError):
    """The core's refusal of an argument, with the places its message names arguments, as
    quorvel_error carries them: argument is the one the message is about ("" when none) and
    index the element of it (-1 when none); references holds (offset, length, name, index) for
    each place in the message that names one, offsets in bytes of its UTF-8 text."""

    def __init__(self, message, argument="", index=-1, references=()):
        super().__init__(message)
        self.argument = argument
        self.index = index
        self.references = tuple(references)

    @classmethod
    def from_error(cls, error):
        text = error.message
        references = [(r.offset, r.length, r.name.decode("utf-8", "replace"), r.index)
                      for r in error.reference[:max(0, min(error.references, 8))]]
        return cls(text.decode("utf-8", "replace"), error.name.decode("utf-8", "replace"),
                   error.index, references)

    def rewritten(self, show):
        """The message with every reference replaced by show(name, index)."""
        text = str(self).encode("utf-8")
        out, at = [], 0
        for offset, length, name, index in self.references:
            if offset < at or offset + length > len(text):
                continue
            out += [text[at:offset], show(name, index).encode("utf-8")]
            at = offset + length
        out.append(text[at:])
        return b"".join(out).decode("utf-8", "replace")


def raise_for(code, error):
    message = error.message.decode("utf-8", "replace")
    if code == INVALID_ARGUMENT:
        raise ArgumentError.from_error(error)
    if code == OUT_OF_MEMORY:
        raise MemoryError(message)
    if code == CANCELLED:  # only call_stoppable sets a token, when the wait was interrupted
        raise KeyboardInterrupt
    raise RuntimeError(f"{message} (a fault of the Quorvel library; please report it)"
                       if message else f"the Quorvel library failed with code {code}")


def _readable(array):
    """array, when the core may read it as a plain C array: contiguous, aligned, in the
    machine's byte order (the arrays module makes them so; this guards every call)."""
    if not (array.flags.c_contiguous and array.flags.aligned and array.dtype.isnative):
        raise RuntimeError(f"an array that is not contiguous, aligned and native "
                           f"({array.dtype}) would have gone to the core: a fault of the "
                           f"quorvel package; please report it")
    return array


def address(array):
    """The address of a contiguous, aligned, native array, or NULL for None."""
    return None if array is None else _readable(array).ctypes.data


def lanes_address(array):
    """The address of an aligned, native array whose lanes the core reads by their offsets
    (the last axis contiguous), not as one C array."""
    if not (array.flags.aligned and array.dtype.isnative
            and (array.ndim == 0 or array.strides[-1] == array.dtype.itemsize)):
        raise RuntimeError(f"an array whose lanes are not contiguous, aligned and native "
                           f"({array.dtype}) would have gone to the core: a fault of the "
                           f"quorvel package; please report it")
    return array.ctypes.data


def pointer(array, kind):
    return None if array is None else _readable(array).ctypes.data_as(ctypes.POINTER(kind))


def status_name(status):
    name = routine("quorvel_status_name")(int(status))
    return None if name is None else name.decode()


def median_options(order, quantile, nan, min_count, method, align="left", edges="valid",
                   interpolation="lower", threads=1):
    options = routine("quorvel_median_defaults")()
    options.order = order
    options.quantile = quantile
    options.nan_policy = NAN_POLICIES[nan]
    options.min_count = min_count
    options.method = MEDIAN_METHODS[method]
    options.align = ALIGNMENTS[align]
    options.edges = EDGES[edges]
    options.interpolation = INTERPOLATIONS[interpolation]
    options.threads = threads
    return options
