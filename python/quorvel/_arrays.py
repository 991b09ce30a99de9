"""Arrays as the core takes them: C-contiguous, aligned, in the machine's byte order, of one of
its four element types. Arrays that already are pass without a copy; any other (a memmap at an
odd offset, a byte-swapped or strided array, another number type) is copied once, other numeric
types widened to the nearest of the four (the results are cast back, exactly, since every
result is one of the values, or are float64 where a result may fall between two values). A
floating type wider than float64 (longdouble) is refused: narrowing it would change the values.
pandas Series are read through their values; a nullable float Series maps <NA> to NaN
(float64), a nullable integer Series keeps its integers and gives the mask of its <NA> beside
them (float64 would round integers beyond 2^53), and keeps its integer type when it holds no
<NA>."""

import numpy as np

from ._checks import INT32_MAX

NATIVE = (np.dtype(np.float64), np.dtype(np.float32), np.dtype(np.int32), np.dtype(np.int64))


def is_series(values):
    return type(values).__module__.split(".")[0] == "pandas" and hasattr(values, "index")


def _from_pandas(name, series):
    dtype = series.dtype
    numpy_dtype = getattr(dtype, "numpy_dtype", None)
    if numpy_dtype is None:  # a numpy-backed Series, or a type with no numpy counterpart
        return np.asarray(series), None
    if numpy_dtype.kind not in "iuf":
        raise ValueError(f"{name} must hold numbers: {name} has dtype {dtype}")
    missing = series.isna().to_numpy(dtype=bool)
    if not missing.any():
        return series.to_numpy(dtype=numpy_dtype), None
    if numpy_dtype.kind == "f":
        return series.to_numpy(dtype=np.float64, na_value=np.nan), None
    return series.to_numpy(dtype=numpy_dtype, na_value=0), missing


def with_missing(name, values, any_dimensions=False):
    """values as a numpy array of numbers (1-d unless any_dimensions) in its own dtype (not yet
    native), and the mask of its missing values where they cannot be NaN (the <NA> of a
    nullable integer Series), or None."""
    array, missing = _from_pandas(name, values) if is_series(values) else (np.asarray(values), None)
    if array.ndim != 1 and not (any_dimensions and array.ndim > 1):
        raise ValueError(f"{name} must be one-dimensional: {name} has shape {array.shape}")
    if array.dtype.kind not in "iuf":
        raise ValueError(f"{name} must hold numbers: {name} has dtype {array.dtype}")
    too_wide(name, array.dtype)
    if array.ndim == 1 and array.shape[0] > INT32_MAX:
        raise ValueError(f"{name} must hold at most {INT32_MAX} values: "
                         f"{name} holds {array.shape[0]}")
    return array, missing


def numeric(name, values, any_dimensions=False):
    """values as a numpy array of numbers (1-d unless any_dimensions), with its original dtype
    (not yet native); the <NA> of a nullable integer Series as NaN in float64."""
    array, missing = with_missing(name, values, any_dimensions)
    return array if missing is None else missing_as_nan(array, missing)


def missing_as_nan(array, missing):
    """Integers with a mask of missing values as float64 with NaN there."""
    floats = array.astype(np.float64)
    floats[missing] = np.nan
    return floats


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


def for_core(array, dtype):
    """array in dtype as the core reads it: C-contiguous, aligned, in the machine's byte order.
    No copy when it already is; one copy otherwise. The core reads its arrays as C arrays of
    their type, which a misaligned or byte-swapped array is not (undefined behaviour there)."""
    return np.require(array, dtype=np.dtype(dtype).newbyteorder("="),
                      requirements=("C_CONTIGUOUS", "ALIGNED"))


def native(name, array, contiguous=True):
    """array in the core's element type, aligned and in the machine's byte order: no copy when
    it already is (and C-contiguous, unless contiguous is False)."""
    target = native_dtype(array.dtype)
    if array.dtype.kind == "u" and array.dtype.itemsize == 8 and array.size \
            and int(array.max()) > np.iinfo(np.int64).max:
        index = np.unravel_index(int(np.argmax(array > np.iinfo(np.int64).max)), array.shape)
        shown = index[0] if array.ndim == 1 else index
        raise ValueError(f"{name} must fit in int64: {name}[{shown}] = {array[index]}")
    if not contiguous:
        return np.require(array, dtype=target.newbyteorder("="), requirements=("ALIGNED",))
    return for_core(array, target)


def exactly(name, array, dtype, why):
    """array in dtype when dtype holds each of its values exactly (the same value when cast
    back); otherwise a ValueError that names the first value it does not hold, `why` saying
    what dtype is. numpy's own "safe" casts are not enough: they count int64 to float64 as
    safe."""
    dtype = np.dtype(dtype)
    if array.dtype == dtype:
        return for_core(array, dtype)
    with np.errstate(invalid="ignore", over="ignore"):
        converted = array.astype(dtype)
        back = converted.astype(array.dtype)
    same = back == array
    if array.dtype.kind == "f":
        same |= np.isnan(back) & np.isnan(array)
    if not same.all():
        index = int(np.argmin(same))
        raise ValueError(f"{name} must hold values of {why}: {name} has dtype {array.dtype}, "
                         f"{name}[{index}] = {array[index]}")
    return for_core(converted, dtype)
