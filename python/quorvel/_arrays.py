"""Arrays as the core takes them: one-dimensional, contiguous, of one of its four element
types. Arrays of those types pass without a copy; other numeric types are widened to the
nearest of the four (the results are cast back, exactly, since every result is one of the
values). pandas Series are read through their values; a nullable integer or float Series maps
<NA> to NaN (float64), and keeps its integer type when it holds no <NA>."""

import numpy as np

from ._checks import INT32_MAX

NATIVE = (np.dtype(np.float64), np.dtype(np.float32), np.dtype(np.int32), np.dtype(np.int64))


def is_series(values):
    return type(values).__module__.split(".")[0] == "pandas" and hasattr(values, "index")


def _from_pandas(name, series):
    dtype = series.dtype
    numpy_dtype = getattr(dtype, "numpy_dtype", None)
    if numpy_dtype is None:  # a numpy-backed Series, or a type with no numpy counterpart
        return np.asarray(series)
    if numpy_dtype.kind not in "iuf":
        raise ValueError(f"{name} must hold numbers: {name} has dtype {dtype}")
    if series.isna().any():
        return series.to_numpy(dtype=np.float64, na_value=np.nan)
    return series.to_numpy(dtype=numpy_dtype)


def numeric(name, values):
    """values as a 1-d numpy array of numbers, with its original dtype (not yet native)."""
    array = _from_pandas(name, values) if is_series(values) else np.asarray(values)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional: {name} has shape {array.shape}")
    if array.dtype.kind not in "iuf":
        raise ValueError(f"{name} must hold numbers: {name} has dtype {array.dtype}")
    if array.shape[0] > INT32_MAX:
        raise ValueError(f"{name} must hold at most {INT32_MAX} values: "
                         f"{name} holds {array.shape[0]}")
    return array


def native_dtype(dtype):
    """The core's element type that holds every value of dtype."""
    dtype = np.dtype(dtype)
    if dtype in NATIVE:
        return dtype
    if dtype.kind == "f":
        return np.dtype(np.float32 if dtype.itemsize < 4 else np.float64)
    if dtype.kind == "i" or dtype.kind == "u":
        # uint32 needs int64; uint64 goes to int64 when its values fit (native checks).
        fits_int32 = dtype.itemsize < 4 or (dtype.kind == "i" and dtype.itemsize == 4)
        return np.dtype(np.int32 if fits_int32 else np.int64)
    raise ValueError(f"dtype must be a number type: dtype = {dtype}")


def native(name, array):
    """array in the core's element type: no copy when it already is one and contiguous."""
    target = native_dtype(array.dtype)
    if array.dtype.kind == "u" and array.dtype.itemsize == 8 and array.shape[0] \
            and int(array.max()) > np.iinfo(np.int64).max:
        index = int(np.argmax(array > np.iinfo(np.int64).max))
        raise ValueError(f"{name} must fit in int64: {name}[{index}] = {array[index]}")
    return np.ascontiguousarray(array, dtype=target)
