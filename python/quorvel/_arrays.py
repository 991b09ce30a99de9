"""Arrays as the core takes them: contiguous, of one of its four element types. Arrays of
those types pass without a copy; other numeric types are widened to the nearest of the four
(the results are cast back, exactly, since every result is one of the values, or are float64
where a result may fall between two values). A floating type wider than float64 (longdouble)
is refused: narrowing it would change the values. pandas Series are read through their values;
a nullable integer or float Series maps <NA> to NaN (float64), and keeps its integer type when
it holds no <NA>."""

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


def numeric(name, values, any_dimensions=False):
    """values as a numpy array of numbers (1-d unless any_dimensions), with its original dtype
    (not yet native)."""
    array = _from_pandas(name, values) if is_series(values) else np.asarray(values)
    if array.ndim != 1 and not (any_dimensions and array.ndim > 1):
        raise ValueError(f"{name} must be one-dimensional: {name} has shape {array.shape}")
    if array.dtype.kind not in "iuf":
        raise ValueError(f"{name} must hold numbers: {name} has dtype {array.dtype}")
    too_wide(name, array.dtype)
    if array.ndim == 1 and array.shape[0] > INT32_MAX:
        raise ValueError(f"{name} must hold at most {INT32_MAX} values: "
                         f"{name} holds {array.shape[0]}")
    return array


def too_wide(name, dtype):
    """Refuses a floating type wider than float64, which no native type holds exactly."""
    dtype = np.dtype(dtype)
    if dtype.kind == "f" and dtype.itemsize > 8:
        raise ValueError(f"{name} must not be longdouble: {name} has dtype {dtype}, whose "
                         f"values float64 would round (convert them with .astype(np.float64) "
                         f"where that is meant)")


def native_dtype(dtype):
    """The core's element type that holds every value of dtype."""
    dtype = np.dtype(dtype)
    if dtype in NATIVE:
        return dtype
    too_wide("dtype", dtype)
    if dtype.kind == "f":
        return np.dtype(np.float32 if dtype.itemsize < 4 else np.float64)
    if dtype.kind == "i" or dtype.kind == "u":
        # uint32 needs int64; uint64 goes to int64 when its values fit (native checks).
        fits_int32 = dtype.itemsize < 4 or (dtype.kind == "i" and dtype.itemsize == 4)
        return np.dtype(np.int32 if fits_int32 else np.int64)
    raise ValueError(f"dtype must be a number type: dtype = {dtype}")


def native(name, array, contiguous=True):
    """array in the core's element type: no copy when it already is one (and contiguous, unless
    contiguous is False)."""
    target = native_dtype(array.dtype)
    if array.dtype.kind == "u" and array.dtype.itemsize == 8 and array.size \
            and int(array.max()) > np.iinfo(np.int64).max:
        index = np.unravel_index(int(np.argmax(array > np.iinfo(np.int64).max)), array.shape)
        shown = index[0] if array.ndim == 1 else index
        raise ValueError(f"{name} must fit in int64: {name}[{shown}] = {array[index]}")
    if not contiguous:
        return array.astype(target, copy=False)
    return np.ascontiguousarray(array, dtype=target)
