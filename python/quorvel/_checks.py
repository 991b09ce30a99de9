"""The checks of what the core cannot see: Python types (a string or a bool where a number is
wanted, "no" where a bool is), names of choices, integers beyond what a C int holds. Every
failure is a ValueError whose message names the argument and its value, as the core's do."""

import numbers

import numpy as np

INT32_MAX = 2**31 - 1


def _show(value):
    """A number as it reads back: integers bare, floats in their shortest round-trip form."""
    if isinstance(value, (np.integer, int)) and not isinstance(value, bool):
        return str(int(value))
    value = float(value)
    if value.is_integer():
        return str(int(value))
    return repr(value)


def integer(name, value, *, least=None, most=INT32_MAX):
    """value as a Python int: a whole number (not a bool) within least..most."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a whole number: {name} = {value!r}")
    if isinstance(value, numbers.Integral):
        whole = int(value)
    else:
        as_float = float(value)
        if not np.isfinite(as_float) or not as_float.is_integer():
            raise ValueError(f"{name} must be a whole number: {name} = {_show(as_float)}")
        whole = int(as_float)
    if least is not None and whole < least:
        raise ValueError(f"{name} must be at least {least}: {name} = {whole}")
    if most is not None and whole > most:
        raise ValueError(f"{name} must be at most {most}: {name} = {whole}")
    return whole


def int32(name, value):
    """value as a Python int that a C int32_t holds; the core checks its own bounds."""
    return integer(name, value, least=-2**31, most=INT32_MAX)


def boolean(name, value):
    """value as a bool: only True or False, since "no" or 0.5 would pass as true."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise ValueError(f"{name} must be True or False: {name} = {value!r}")


def real(name, value):
    """value as a finite Python float."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} must be a number: {name} = {value!r}")
    as_float = float(value)
    if not np.isfinite(as_float):
        raise ValueError(f"{name} must be finite: {name} = {as_float}")
    return as_float


def choice(name, value, allowed):
    if value not in allowed:
        options = ", ".join(repr(a) for a in allowed)
        raise ValueError(f"{name} must be one of {options}: {name} = {value!r}")
    return value
