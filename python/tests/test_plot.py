import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")

import quorvel  # noqa: E402

POSITIONS = [0, 10, 10, 25, 40, 59]
RANKS = [3, 4, 1, 6, 2, 5]


def test_plot_scan_draws_the_smaller_tail_the_two_levels_and_the_untested(tmp_path):
    import matplotlib.pyplot as plt

    # Windows 0 and 5 stick out of the range, window 3 is empty.
    result = quorvel.scan([0, 10, 10, 25, 50, 59], RANKS, 0, 60, width=14, windows=6)
    assert result.status.tolist() == ["not_tested", "tested", "tested", "empty", "tested",
                                      "not_tested"]
    ax = quorvel.plot_scan(result, alpha=0.1)
    labels = [text.get_text() for text in ax.get_legend().get_texts()]
    assert labels == ["high median rank (upper tail)", "low median rank (lower tail)",
                      "alpha = 0.1", "alpha / 6 windows", "not tested (2)", "empty (1)"]
    levels = sorted(line.get_ydata()[0] for line in ax.get_lines()[1:])
    np.testing.assert_allclose(levels, -np.log10([0.1, 0.1 / 6]))
    smaller = np.fmin(result.p_upper, result.p_lower)
    np.testing.assert_allclose(ax.get_lines()[0].get_ydata()[1:5], -np.log10(smaller[1:5]))
    assert ax.get_xlabel() == "position" and ax.get_ylabel().startswith("-log10 p")
    path = tmp_path / "scan.png"
    ax.figure.savefig(path, dpi=80)
    plt.close(ax.figure)
    data = path.read_bytes()
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    width, height = int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
    assert (width, height) == (800, 320)


def test_plot_scan_refuses_an_alpha_outside_0_1():
    result = quorvel.scan(POSITIONS, RANKS, 0, 60, width=20, windows=6)
    with pytest.raises(ValueError, match=r"^alpha must lie between 0 and 1: alpha = 0$"):
        quorvel.plot_scan(result, alpha=0)


def test_plot_scan_encodes_as_every_host_does():
    import matplotlib.colors as colors
    import matplotlib.pyplot as plt

    # The worked example: window 1 low (p_lower 4/15), window 2 high (p_upper 1/6), both below
    # alpha 0.3; window 4 low at 1/3, above it; window 3 empty.
    result = quorvel.scan(POSITIONS, RANKS, 0, 60, width=10, windows=6)
    ax = quorvel.plot_scan(result, alpha=0.3)
    red, blue = colors.to_rgba("#c0392b"), colors.to_rgba("#2166ac")
    filled = {}
    for points in ax.collections:
        faces = points.get_facecolor()
        for (x, _), face in zip(points.get_offsets(), faces if len(faces) else []):
            filled[float(x)] = tuple(face)
    assert filled[25.0] == red and filled[15.0] == blue  # high red, low blue
    assert 45.0 not in filled or filled[45.0][3] == 0  # above alpha: not filled as significant
    curve = ax.get_lines()[0].get_ydata()
    assert np.isnan(curve[3]) and not np.isnan(curve[2]) and not np.isnan(curve[4])
    levels = [line.get_ydata()[0] for line in ax.get_lines()[1:]]
    np.testing.assert_allclose(levels, -np.log10([0.3, 0.3 / 6]))
    assert all(line.get_linestyle() == "--" for line in ax.get_lines()[1:])
    plt.close(ax.figure)
    # A subset of the windows still counts the whole scan's windows in the corrected line.
    from quorvel.plot import encode
    *_, corrected = encode(result, 0.3, scan_windows=60)
    assert corrected == pytest.approx(-np.log10(0.3 / 60))
