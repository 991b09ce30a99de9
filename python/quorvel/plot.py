"""A picture of a scan (matplotlib, optional): how far each window's median rank is from what
chance gives, with the two significance levels a reader needs to judge it."""

import numpy as np

from .scan import EMPTY, NOT_TESTED


def plot_scan(result, ax=None, alpha=0.05, title=None):
    """Draws -log10 of the smaller tail of each tested window at its centre (red where the
    median rank is high, blue where it is low), a dashed line at alpha and a dotted one at
    alpha / windows (the level that keeps the chance of any false window at alpha), and grey
    marks on the baseline for the windows that were not tested and the empty ones.
    Returns the matplotlib Axes."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError("plot_scan needs matplotlib") from error
    if not 0 < alpha < 1:
        raise ValueError(f"alpha must lie between 0 and 1: alpha = {alpha!r}")
    if ax is None:
        _, ax = plt.subplots(figsize=(10, 4), constrained_layout=True)
    centre = result.centre
    high = result.p_upper <= result.p_lower
    with np.errstate(divide="ignore", invalid="ignore"):
        score = -np.log10(np.fmin(result.p_upper, result.p_lower))
    ax.plot(centre, score, linestyle="-", linewidth=0.8, color="0.6", zorder=1)
    for where, colour, label in ((high, "tab:red", "high median rank (upper tail)"),
                                 (~high, "tab:blue", "low median rank (lower tail)")):
        where = where & np.isfinite(score)
        ax.scatter(centre[where], score[where], s=12, color=colour, label=label, zorder=2)
    windows = len(result)
    ax.axhline(-np.log10(alpha), linestyle="--", linewidth=1, color="0.3",
               label=f"alpha = {alpha:g}")
    ax.axhline(-np.log10(alpha / windows), linestyle=":", linewidth=1.2, color="0.1",
               label=f"alpha / {windows} windows")
    for status, marker, label in ((NOT_TESTED, "x", "not tested"), (EMPTY, "o", "empty")):
        where = result.status == status
        if where.any():
            style = ({"facecolors": "none", "edgecolors": "0.5"} if marker == "o"
                     else {"color": "0.5"})
            ax.scatter(centre[where], np.zeros(int(where.sum())), marker=marker, s=20,
                       label=f"{label} ({int(where.sum())})", zorder=3, clip_on=False, **style)
    ax.set_xlim(result.start, result.end)
    ax.set_ylim(bottom=0, top=max(1.1 * -np.log10(alpha / windows),
                                  1.05 * np.nanmax(score, initial=0.0)))
    ax.set_xlabel("position")
    ax.set_ylabel("-log10 p (smaller tail)")
    ax.set_title(title if title is not None else
                 f"{'circular' if result.circular else 'linear'} scan, width {result.width:g}, "
                 f"{windows} windows")
    # Beside the axes, where it hides no window.
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small", frameon=False)
    return ax
