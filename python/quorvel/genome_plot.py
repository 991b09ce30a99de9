"""The picture of a genome scan (matplotlib, optional): -log10 p_two of every window, the one
dashed line at the run's genome-wide threshold (the p_two at which q crosses the FDR level),
and the regions as bars under the curve. layout="panels" gives each group an axes of its own;
layout="genome" lays the groups side by side on one axis, as a Manhattan plot does, with their
names under them. The core encodes the windows (class, height, significance) and the line, so
this is the tool's and R's picture too; only the drawing is matplotlib's."""

import numpy as np

from .plot import HIGH, LOW, UNTESTED, colour

LAYOUTS = ("panels", "genome")
_UNITS = ((1e9, "Gb"), (1e6, "Mb"), (1e3, "kb"))


def base_label(value, largest):
    """A coordinate as a genome is read: 50 Mb, 250 kb, 900 (bases); the unit is the one of
    the largest coordinate the axis shows, so the labels of one axis share it."""
    if value == 0:
        return "0"
    for size, name in _UNITS:
        if abs(largest) >= size:
            return f"{value / size:.6g} {name}"
    return f"{value:.6g}"


def _base_formatter(ax):
    from matplotlib.ticker import FuncFormatter

    def shown(value, _position):
        low, high = ax.get_xlim()
        return base_label(value, max(abs(low), abs(high)))
    return FuncFormatter(shown)


def _region_bars(ax, spans, direction, band, label):
    """The regions of one direction as bars under the baseline: high ones in the upper half
    of the band, low ones in the lower, so that a high and a low region that overlap (their
    windows may) both show."""
    if not spans:
        return None
    bottom = -band / 2 if direction == HIGH else -band
    return ax.broken_barh(spans, (bottom, band / 2), facecolors=colour(direction),
                          edgecolors="none", label=label, zorder=3)


def _draw(ax, x, marks, regions_x, threshold_height, top, fdr, threshold):
    """One axes: the curve, the marks, the threshold line and the region bars; x gives each
    window's place on this axis, regions_x a (start, end, high) per region line."""
    kind, height, significant = marks
    ax.plot(x, height, linestyle="-", linewidth=0.8, color="0.6", zorder=1)
    for code, label in ((HIGH, "high median rank"), (LOW, "low median rank")):
        shown = colour(code)
        for filled in (True, False):
            where = (kind == code) & (significant == filled)
            if not where.any():
                continue
            style = {"color": shown} if filled else {"facecolors": "none", "edgecolors": shown}
            ax.scatter(x[where], height[where], s=10, zorder=2,
                       label=(label + (f" (q <= {fdr:g})" if filled else "")), **style)
    ax.axhline(threshold_height, linestyle="--", linewidth=1.1, color="0.15", zorder=1,
               label=f"FDR {fdr:g}: p_two <= {threshold:.3g}")
    band = 0.05 * top
    for code, name in ((HIGH, "high"), (LOW, "low")):
        spans = [(lo, hi - lo) for lo, hi, high in regions_x if high == (code == HIGH)]
        _region_bars(ax, spans, code, band, f"{name} regions ({len(spans)})")
    ax.set_ylim(bottom=-band, top=top)
    ax.axhline(0, linewidth=0.6, color="0.3", zorder=1)


def _heights_top(height, threshold_height):
    return 1.1 * max(threshold_height, np.nanmax(height, initial=0.0), 1.0)


def plot_genome(result, layout="panels", ax=None, title=None):
    """Draws a GenomeScan (see quorvel.scan_by): for every tested window -log10 p_two at its
    centre, red where its median rank is high and blue where it is low, filled where q is at
    most the FDR level; the dashed line at the genome-wide threshold, where exactly those
    windows lie above; the regions as bars under the baseline, in the colour of their
    direction. layout "panels": one axes per group, stacked, each with its own coordinates;
    "genome": the groups side by side on one axis in their order, labelled by name.
    ax: the axes to draw into (layout "genome", or a scan of one group). Returns the Axes
    (genome) or the array of Axes (panels)."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError("plot needs matplotlib") from error
    if layout not in LAYOUTS:
        raise ValueError(f"layout must be one of 'panels', 'genome': layout = {layout!r}")
    kind, height, significant, threshold_height = result.encode_plot()
    windows, regions, groups = result.windows, result.regions, result.groups
    group_of = result.window_groups()
    top = _heights_top(height, threshold_height)
    names = [str(name) for name in groups[result.by]]
    starts = groups["start"].to_numpy(dtype=float)
    ends = groups["end"].to_numpy(dtype=float)
    centre = windows["centre"].to_numpy(dtype=float)
    region_group = regions["group"].to_numpy()
    region_lines = list(zip(regions["start"].to_numpy(dtype=float),
                            regions["end"].to_numpy(dtype=float),
                            (regions["direction"] == "high").to_numpy(), region_group))
    headline = title if title is not None else (
        f"{len(windows)} windows in {len(names)} group{'s' if len(names) != 1 else ''}, "
        f"{result.adjust} q, "
        f"{len(regions)} region lines at FDR {result.fdr:g}")

    if layout == "genome" or len(names) == 1:
        if ax is None:
            _, ax = plt.subplots(figsize=(12, 4), constrained_layout=True)
        # Each group starts where the one before it ends, so the axis reads as one genome.
        offsets = np.concatenate([[0.0], np.cumsum(ends - starts)])[:-1] - starts
        one = len(names) == 1
        x = centre + (0.0 if one else offsets[group_of])
        shifted = [(lo + (0.0 if one else offsets[g]), hi + (0.0 if one else offsets[g]), high)
                   for lo, hi, high, g in region_lines]
        _draw(ax, x, (kind, height, significant), shifted, threshold_height, top, result.fdr,
              result.threshold)
        if one:
            ax.set_xlim(starts[0], ends[0])
            ax.xaxis.set_major_formatter(_base_formatter(ax))
            ax.set_xlabel(f"{names[0]} position" if names[0] else "position")
        else:
            _label_groups(ax, starts + offsets, ends + offsets, names, result.by)
        ax.set_ylabel("-log10 p_two")
        ax.set_title(headline)
        ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small", frameon=False)
        return ax

    if ax is not None:
        raise ValueError("ax draws one axes: give layout='genome' for a scan of several "
                         "groups, or no ax for panels")
    figure, axes = plt.subplots(len(names), 1, figsize=(12, 1.6 * len(names) + 1.0),
                                sharey=True, squeeze=False, constrained_layout=True)
    axes = axes[:, 0]
    for g, panel in enumerate(axes):
        mine = group_of == g
        _draw(panel, centre[mine], (kind[mine], height[mine], significant[mine]),
              [(lo, hi, high) for lo, hi, high, r in region_lines if r == g], threshold_height,
              top, result.fdr, result.threshold)
        panel.set_xlim(starts[g], ends[g])
        panel.xaxis.set_major_formatter(_base_formatter(panel))
        panel.set_ylabel(names[g], rotation=0, ha="right", va="center")
    axes[0].legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small",
                   frameon=False)
    figure.supylabel("-log10 p_two")
    axes[0].set_title(headline)
    return axes


def _label_groups(ax, lows, highs, names, xlabel):
    """Group names under the middle of each group, a thin line between groups and a light
    band behind every second one, so that neighbours are told apart."""
    ax.set_xlim(lows[0], highs[-1])
    ax.set_xticks((lows + highs) / 2.0, names)
    ax.tick_params(axis="x", length=0)
    if len(names) > 12:
        for label in ax.get_xticklabels():
            label.set_rotation(90)
    for g in range(len(names)):
        if g % 2 == 1:
            ax.axvspan(lows[g], highs[g], color="0.94", zorder=0, linewidth=0)
        if g > 0:
            ax.axvline(lows[g], color="0.8", linewidth=0.6, zorder=0)
    ax.set_xlabel(xlabel)


__all__ = ["plot_genome", "base_label", "LAYOUTS"]
