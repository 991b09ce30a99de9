"""Running lower medians of a signal, over the running-median exports."""

import numpy as np

from . import _checks, _module
from .ranks import ranks_of

# (circular, method) -> export. The linear counting table is reached through "auto".
_EXPORTS = {
    (False, "auto"): "mmedian",
    (False, "sorted"): "heap_mmedian",
    (True, "auto"): "mmedian_c",
    (True, "sorted"): "heap_mmedian_c",
    (True, "table"): "table_mmedian_c",
}


def _is_rank_signal(array):
    n = array.shape[0]
    return (np.issubdtype(array.dtype, np.integer) and int(array.min()) >= 0
            and int(array.max()) <= n - 1)


def check_window(window, n, circular):
    """window as an int, within what the signal shape allows."""
    window = _checks.integer("window", window, least=1)
    if circular:
        if window > 2 * n + 2:
            raise ValueError(f"window must be at most 2 * n + 2 = {2 * n + 2} for a circular "
                             f"signal of n = {n} samples: window = {window}")
    elif window > n:
        raise ValueError(f"window must be at most the number of samples n = {n} for a linear "
                         f"signal: window = {window}")
    return window


def export_name(circular, method):
    _checks.choice("method", method, ("auto", "sorted", "table"))
    name = _EXPORTS.get((bool(circular), method))
    if name is None:
        raise ValueError("method 'table' is served for linear signals by method 'auto' "
                         "(the entry routine): method = 'table', circular = False")
    return name


def running_median(values_or_ranks, window, circular=False, method="auto"):
    """The running lower median of a signal.

    values_or_ranks: a rank signal (integers 0..n-1, used as they are) or any finite numbers
    (turned into a rank signal by ranks_of; the medians are mapped back to the values).
    window: the window length w >= 1; linear signals need w <= n, circular ones w <= 2n + 2.
    circular: the last sample is followed by the first.
    method: "auto" (the entry routine chooses), "sorted" (sorted window) or "table"
    (counting table, circular only).

    Returns n - w + 1 medians for a linear signal (element k: samples k..k+w-1) and n for a
    circular one (element k: the w samples centred on k, one further forward for even w), in
    the dtype of the input.
    """
    array = _checks.finite("values_or_ranks",
                           _checks.one_dimensional("values_or_ranks", values_or_ranks))
    n = array.shape[0]
    window = check_window(window, n, circular)
    name = export_name(circular, method)
    if _is_rank_signal(array):
        signal = np.ascontiguousarray(array, dtype=np.int32)
        return _medians(name, signal, window, circular).astype(array.dtype, copy=False)
    ordered = np.sort(array, kind="stable")
    signal = np.searchsorted(ordered, array, side="left").astype(np.int32)
    return ordered[_medians(name, signal, window, circular)]


def _medians(name, signal, window, circular):
    n = signal.shape[0]
    medians = np.empty(n if circular else n - window + 1, dtype=np.int32)
    _module.running_median_into(name, signal, window, medians)
    return medians


__all__ = ["running_median", "ranks_of"]
