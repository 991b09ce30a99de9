"""A picture of a scan: -log10 of both p-values along the position (matplotlib, optional)."""

import numpy as np

from .scan import EMPTY, NOT_TESTED


def plot_scan(result, ax=None, title=None):
    """Draws -log10(p_upper) and -log10(p_lower) at each window centre, and marks the windows
    that were not tested and the empty ones on the baseline. Returns the matplotlib Axes."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError("plot_scan needs matplotlib") from error
    if ax is None:
        _, ax = plt.subplots(figsize=(8, 3.5))
    centre = result.centre
    with np.errstate(divide="ignore"):
        upper = -np.log10(result.p_upper)
        lower = -np.log10(result.p_lower)
    ax.plot(centre, upper, marker=".", linestyle="-", color="tab:red",
            label="upper tail (high ranks)")
    ax.plot(centre, lower, marker=".", linestyle="-", color="tab:blue",
            label="lower tail (low ranks)")
    for status, marker, colour, label in ((NOT_TESTED, "x", "0.45", "not tested"),
                                          (EMPTY, "o", "0.7", "empty")):
        where = result.status == status
        if where.any():
            style = ({"facecolors": "none", "edgecolors": colour} if marker == "o"
                     else {"color": colour})
            ax.scatter(centre[where], np.zeros(int(where.sum())), marker=marker,
                       label=f"{label} ({int(where.sum())})", zorder=3, **style)
    ax.set_xlim(result.start, result.end)
    ax.set_ylim(bottom=0)
    ax.set_xlabel("position")
    ax.set_ylabel("-log10 p")
    ax.set_title(title if title is not None else
                 f"{'circular' if result.circular else 'linear'} scan, width {result.width:g}")
    ax.legend(loc="upper right", fontsize="small")
    return ax
