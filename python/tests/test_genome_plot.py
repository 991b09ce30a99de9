"""The picture of a genome scan, read back from the drawn objects: the one dashed line at the
genome-wide threshold, the region bars, and the genome layout's group labels and base ticks."""

import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
pd = pytest.importorskip("pandas")

import quorvel  # noqa: E402
from quorvel.genome_plot import base_label  # noqa: E402

SIZES = {"chrA": 3_000_000, "chrB": 2_000_000}


@pytest.fixture(scope="module")
def result():
    rng = np.random.default_rng(11)
    parts = []
    for chrom, size in SIZES.items():
        pos = np.sort(rng.choice(size, 1500, replace=False)).astype(float)
        score = rng.normal(size=pos.size)
        if chrom == "chrA":
            score[(pos >= 1_000_000) & (pos < 1_400_000)] += 3
        else:
            score[(pos >= 500_000) & (pos < 800_000)] -= 3
        parts.append(pd.DataFrame({"chrom": chrom, "pos": pos, "score": score}))
    return quorvel.scan_by(pd.concat(parts, ignore_index=True), position="pos",
                           width=200_000, step=50_000, sizes=SIZES)


def dashed(ax):
    return [line for line in ax.get_lines() if line.get_linestyle() == "--"]


def bars(ax):
    """{label: [(x0, x1), ...]} of the region bar collections, and {label: (y0, y1)}: the
    band each direction's bars fill."""
    spans, heights = {}, {}
    for collection in ax.collections:
        label = collection.get_label()
        if "regions" in label:
            paths = collection.get_paths()
            spans[label] = sorted((float(p.vertices[:, 0].min()), float(p.vertices[:, 0].max()))
                                  for p in paths)
            heights[label] = (min(float(p.vertices[:, 1].min()) for p in paths),
                              max(float(p.vertices[:, 1].max()) for p in paths))
    return spans, heights


@pytest.mark.parametrize("value, largest, text", [
    (0, 5e7, "0"), (5e7, 2.5e8, "50 Mb"), (1.5e6, 3e6, "1.5 Mb"), (250_000, 900_000, "250 kb"),
    (900, 900, "900"), (2e9, 3e9, "2 Gb")])
def test_base_labels_read_as_a_genome(value, largest, text):
    assert base_label(value, largest) == text


def test_genome_layout_lines_up_the_groups_with_their_names(result):
    import matplotlib.pyplot as plt

    ax = result.plot(layout="genome")
    lines = dashed(ax)
    assert len(lines) == 1
    assert lines[0].get_ydata()[0] == pytest.approx(-np.log10(result.threshold))
    assert lines[0].get_label() == f"FDR 0.05: p_two <= {result.threshold:.3g}"
    assert [t.get_text() for t in ax.get_xticklabels()] == ["chrA", "chrB"]
    np.testing.assert_allclose(ax.get_xticks(), [1_500_000, 4_000_000])
    assert ax.get_xlim() == (0.0, 5_000_000.0)
    # Region bars in genome coordinates: chrB's start where chrA ends.
    offsets = {"chrA": 0, "chrB": SIZES["chrA"]}
    r = result.regions
    spans, heights = bars(ax)
    for direction in ("high", "low"):
        mine = r[r["direction"] == direction]
        want = sorted((float(s + offsets[c]), float(e + offsets[c]))
                      for c, s, e in zip(mine["chrom"], mine["start"], mine["end"]))
        assert spans[f"{direction} regions ({len(mine)})"] == want
    # Under the curve's baseline, high above low, so that overlapping ones both show.
    (high_low, high_top), (low_low, low_top) = (heights[label] for label in sorted(heights))
    assert low_low < low_top <= high_low < high_top <= 0
    assert {("chrA", "high"), ("chrB", "low")} <= set(zip(r["chrom"], r["direction"]))
    plt.close(ax.figure)


def test_panels_give_each_group_its_axes_with_base_ticks(result, tmp_path):
    import matplotlib.pyplot as plt

    axes = result.plot()
    assert [ax.get_ylabel() for ax in axes] == ["chrA", "chrB"]
    for ax, (chrom, size) in zip(axes, SIZES.items()):
        assert ax.get_xlim() == (0.0, float(size))
        assert len(dashed(ax)) == 1
        ax.figure.canvas.draw()
        labels = [t.get_text() for t in ax.get_xticklabels() if t.get_text()]
        assert labels[0] == "0" and all(text.endswith(" Mb") for text in labels[1:]), labels
        mine = result.regions[result.regions["chrom"] == chrom]
        assert sum(len(spans) for spans in bars(ax)[0].values()) == len(mine)
    path = tmp_path / "panels.png"
    axes[0].figure.savefig(path, dpi=60)
    assert path.read_bytes().startswith(b"\x89PNG")
    plt.close(axes[0].figure)
    with pytest.raises(ValueError, match=r"^layout must be one of 'panels', 'genome'"):
        result.plot(layout="manhattan")
