"""Finds and loads the native module Quorvel and declares its seven exports; finds and loads
the companion library QuorvelClosedForm (the scans with closed-form tails) on first use.

Every export takes every argument by address. Arrays are declared as numpy pointers of the
exact dtype and C contiguity, so a wrongly typed array is refused by ctypes before the call;
scalars are passed with ctypes.byref. The module is a CDLL: ctypes releases the interpreter
lock for the whole native call, so calls from several threads run at the same time.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

import numpy as np

MODULE_NAME = "Quorvel"
LIBRARY_VARIABLE = "QUORVEL_LIBRARY"
CLOSED_FORM_NAME = "QuorvelClosedForm"
CLOSED_FORM_VARIABLE = "QUORVEL_CLOSED_FORM_LIBRARY"
CLOSED_FORM_EXPORTS = ("pos_pmedian_cf", "pos_pmedian_cf_c")

_int32_array = np.ctypeslib.ndpointer(dtype=np.int32, flags="C_CONTIGUOUS")
_int32_out = np.ctypeslib.ndpointer(dtype=np.int32, flags=("C_CONTIGUOUS", "WRITEABLE"))
_double_array = np.ctypeslib.ndpointer(dtype=np.float64, flags="C_CONTIGUOUS")
_double_out = np.ctypeslib.ndpointer(dtype=np.float64, flags=("C_CONTIGUOUS", "WRITEABLE"))
_int32_ref = ctypes.POINTER(ctypes.c_int32)
_double_ref = ctypes.POINTER(ctypes.c_double)

MEDIAN_EXPORTS = ("heap_mmedian", "heap_mmedian_c", "table_mmedian_c", "mmedian", "mmedian_c")
SCAN_EXPORTS = ("pos_pmedian", "pos_pmedian_c")

_MEDIAN_ARGS = [_int32_array, _int32_ref, _int32_ref, _int32_out]
_SCAN_ARGS = [_int32_array, _double_array, _double_array, _int32_ref, _double_ref, _int32_ref,
              _double_out, _double_out]

_lock = threading.Lock()
_loaded = None


def _file_names(name=MODULE_NAME):
    if sys.platform == "win32":
        return [name + ".dll"]
    if sys.platform == "darwin":
        return ["lib" + name + ".dylib"]
    return ["lib" + name + ".so", "lib" + name + ".so.0"]


def _in_directory(directory, module=MODULE_NAME):
    for name in _file_names(module):
        candidate = os.path.join(directory, name)
        if os.path.isfile(candidate):
            return candidate
    return None


def candidates():
    """The places tried, in order: the QUORVEL_LIBRARY setting (a file, or a directory that
    holds the module), the package's own directory, then the library path by name."""
    found = []
    setting = os.environ.get(LIBRARY_VARIABLE)
    if setting:
        if os.path.isdir(setting):
            in_dir = _in_directory(setting)
            if in_dir is None:
                raise OSError(f"{LIBRARY_VARIABLE} = {setting!r} is a directory without "
                              f"{' or '.join(_file_names())}")
            found.append(in_dir)
        else:
            found.append(setting)
        # An explicit setting is the only place tried: a stale copy elsewhere must not win.
        return found
    here = _in_directory(os.path.dirname(os.path.abspath(__file__)))
    if here:
        found.append(here)
    by_name = ctypes.util.find_library(MODULE_NAME)
    if by_name:
        found.append(by_name)
    found.extend(_file_names()[:1])  # let the dynamic loader's own search decide
    return found


def _declare(library):
    for name in MEDIAN_EXPORTS:
        fn = getattr(library, name)
        fn.argtypes = _MEDIAN_ARGS
        fn.restype = None
    for name in SCAN_EXPORTS:
        fn = getattr(library, name, None)
        if fn is not None:
            fn.argtypes = _SCAN_ARGS
            fn.restype = None
    return library


def load():
    """The loaded module (cached). Raises OSError naming every place tried."""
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
            _loaded = _declare(library)
            return _loaded
        raise OSError(f"cannot load the module {MODULE_NAME}; set {LIBRARY_VARIABLE} to its "
                      f"file or directory. Tried: " + "; ".join(errors))


def export(name):
    """The export of that plain name, declared with its by-address argument types."""
    library = load()
    try:
        return getattr(library, name)
    except AttributeError:
        raise OSError(f"the module {library._name} has no export {name}") from None


def library_path():
    return load()._name


def running_median_into(name, signal, window, medians):
    """Calls a running-median export on a checked int32 signal, writing into medians."""
    n = ctypes.c_int32(signal.shape[0])
    w = ctypes.c_int32(window)
    export(name)(signal, ctypes.byref(n), ctypes.byref(w), medians)


_closed_form = None


def closed_form_candidates():
    """The places tried for the companion library, in order: the QUORVEL_CLOSED_FORM_LIBRARY
    setting (a file, or a directory that holds it; then the only place tried), the directory
    of the loaded module Quorvel, the package's own directory, then the library path."""
    setting = os.environ.get(CLOSED_FORM_VARIABLE)
    if setting:
        if os.path.isdir(setting):
            in_dir = _in_directory(setting, CLOSED_FORM_NAME)
            if in_dir is None:
                raise OSError(f"{CLOSED_FORM_VARIABLE} = {setting!r} is a directory without "
                              f"{' or '.join(_file_names(CLOSED_FORM_NAME))}")
            return [in_dir]
        return [setting]
    found = []
    for directory in (os.path.dirname(os.path.abspath(library_path())),
                      os.path.dirname(os.path.abspath(__file__))):
        in_dir = _in_directory(directory, CLOSED_FORM_NAME)
        if in_dir and in_dir not in found:
            found.append(in_dir)
    by_name = ctypes.util.find_library(CLOSED_FORM_NAME)
    if by_name:
        found.append(by_name)
    found.extend(_file_names(CLOSED_FORM_NAME)[:1])
    return found


def load_closed_form():
    """The loaded companion library (cached). Raises OSError naming every place tried."""
    global _closed_form
    with _lock:
        if _closed_form is not None:
            return _closed_form
    candidates_tried = closed_form_candidates()  # may load the module first, outside the lock
    with _lock:
        if _closed_form is not None:
            return _closed_form
        errors = []
        for path in candidates_tried:
            try:
                library = ctypes.CDLL(path)
            except OSError as error:
                errors.append(f"{path}: {error}")
                continue
            for name in CLOSED_FORM_EXPORTS:
                fn = getattr(library, name)
                fn.argtypes = _SCAN_ARGS
                fn.restype = None
            _closed_form = library
            return _closed_form
        raise OSError(f"cannot load the library {CLOSED_FORM_NAME}; set {CLOSED_FORM_VARIABLE} "
                      f"to its file or directory. Tried: " + "; ".join(errors))


def scan_into(name, ranks, positions, start, end, width, windows, p_upper, p_lower):
    """Calls a positional-scan export on checked arrays, writing into p_upper and p_lower."""
    span = np.array([start, end], dtype=np.float64)
    nfeat = ctypes.c_int32(ranks.shape[0])
    width_arg = ctypes.c_double(width)
    nwin = ctypes.c_int32(windows)
    fn = getattr(load_closed_form(), name) if name in CLOSED_FORM_EXPORTS else export(name)
    fn(ranks, positions, span, ctypes.byref(nfeat), ctypes.byref(width_arg), ctypes.byref(nwin),
       p_upper, p_lower)
