"""A picture of a scan (matplotlib, optional): how far each window's median rank is from what
chance gives, with the two significance levels a reader needs to judge it. The core encodes
the picture (quorvel_plot_encoding), so it is the tool's and R's picture too."""

import ctypes

import numpy as np

from . import _arrays, _checks, _module
from .scan import EMPTY, NOT_TESTED, TESTED

HIGH, LOW, UNTESTED = 0, 1, 2  # the core's quorvel_plot_class


def colour(kind):
    """The colour of a class (HIGH, LOW, UNTESTED) as "#rrggbb", as every host draws it."""
    return _module.routine("quorvel_plot_colour")(int(kind)).decode()


def marks(n, output_type):
    """(kind, height, significant, output): the per-window arrays of a plot encoding and the
    core's output structure (output_type) that points at them."""
    kind = np.empty(n, dtype=np.int32)
    height = np.empty(n)
    significant = np.empty(n, dtype=np.int32)
    output = output_type(kind=_module.pointer(kind, ctypes.c_int32),
                         height=_module.pointer(height, ctypes.c_double),
                         significant=_module.pointer(significant, ctypes.c_int32))
    return kind, height, significant, output


def encode(result, alpha, scan_windows=None):
    """(kind, height, significant, alpha_height, corrected_height) of the windows of result:
    per window its class, -log10 of its smaller tail (NaN when untested) and whether that tail
    lies below alpha; the heights of the lines at alpha and alpha / scan_windows (by default
    the number of windows in result)."""
    n = len(result)
    codes = {TESTED: 0, NOT_TESTED: 1, EMPTY: 2}
    status = _arrays.for_core([codes[s] for s in result.status], np.int32)
    p_upper = _arrays.for_core(result.p_upper, np.float64)
    p_lower = _arrays.for_core(result.p_lower, np.float64)
    kind, height, significant, output = marks(n, _module.PlotOutput)
    _module.call("quorvel_plot_encoding", _module.pointer(p_upper, ctypes.c_double),
                 _module.pointer(p_lower, ctypes.c_double), _module.pointer(status, ctypes.c_int32),
                 n, n if scan_windows is None else int(scan_windows), _checks.real("alpha", alpha),
                 ctypes.byref(output))
    return kind, height, significant.astype(bool), output.alpha_height, output.corrected_height


def plot_scan(result, ax=None, alpha=0.05, title=None):
    """Draws -log10 of the smaller tail of each tested window at its centre, red where the
    median rank is high and blue where it is low, filled where the tail lies below alpha; a
    line through the tested windows, broken at an untested one; dashed lines at alpha and at
    alpha / windows (the level that keeps the chance of any false window at alpha); grey marks
    on the baseline for the windows that were not tested and the empty ones.
    Returns the matplotlib Axes."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError("plot_scan needs matplotlib") from error
    kind, height, significant, alpha_height, corrected_height = encode(result, alpha)
    if ax is None:
        _, ax = plt.subplots(figsize=(10, 4), constrained_layout=True)
    centre = result.centre
    # NaN at an untested window breaks the line there.
    ax.plot(centre, height, linestyle="-", linewidth=0.8, color="0.6", zorder=1)
    for code, label in ((HIGH, "high median rank (upper tail)"),
                        (LOW, "low median rank (lower tail)")):
        shown = colour(code)
        # Filled where significant, hollow in the same colour elsewhere (one legend entry).
        for filled in (True, False):
            where = (kind == code) & (significant == filled)
            style = {"color": shown} if filled else {"facecolors": "none", "edgecolors": shown}
            ax.scatter(centre[where], height[where], s=12, label=label if filled else None,
                       zorder=2, **style)
    windows = len(result)
    ax.axhline(alpha_height, linestyle="--", linewidth=1, color="0.3", label=f"alpha = {alpha:g}")
    ax.axhline(corrected_height, linestyle="--", linewidth=1.2, color="0.1",
               label=f"alpha / {windows} windows")
    untested = kind == UNTESTED
    for status, marker, label in ((NOT_TESTED, "x", "not tested"), (EMPTY, "o", "empty")):
        where = untested & (result.status == status)
        if where.any():
            grey = colour(UNTESTED)
            style = ({"facecolors": "none", "edgecolors": grey} if marker == "o"
                     else {"color": grey})
            ax.scatter(centre[where], np.zeros(int(where.sum())), marker=marker, s=20,
                       label=f"{label} ({int(where.sum())})", zorder=3, clip_on=False, **style)
    ax.set_xlim(result.start, result.end)
    ax.set_ylim(bottom=0, top=max(1.1 * corrected_height, 1.05 * np.nanmax(height, initial=0.0)))
    ax.set_xlabel("position")
    ax.set_ylabel("-log10 p (smaller tail)")
    ax.set_title(title if title is not None else
                 f"{'circular' if result.circular else 'linear'} scan, width {result.width:g}, "
                 f"{windows} windows")
    # Beside the axes, where it hides no window.
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small", frameon=False)
    return ax
