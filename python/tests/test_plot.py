import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")

import quorvel  # noqa: E402
from quorvel.scan import ScanResult  # noqa: E402


def worked_result():
    # The linear worked scan with a mix of tested, untested and empty windows.
    nan = float("nan")
    return ScanResult(
        centre=np.array([5.0, 15, 25, 35, 45, 55]), lo=np.array([-5.0, 5, 15, 25, 35, 45]),
        hi=np.array([15.0, 25, 35, 45, 55, 65]), features=np.array([3, 2, 1, 0, 1, 1]),
        median=np.array([3, 2.5, 6, nan, 2, 5]),
        p_upper=np.array([nan, 13 / 15, 1 / 6, nan, 5 / 6, nan]),
        p_lower=np.array([nan, 4 / 15, 1.0, nan, 1 / 3, nan]),
        status=np.array(["not tested", "tested", "tested", "empty", "tested", "not tested"]),
        ranks=np.array([3, 4, 1, 6, 2, 5], dtype=np.int32), start=0.0, end=60.0, width=20.0,
        circular=False)


def test_plot_scan_renders_a_png(tmp_path):
    import matplotlib.pyplot as plt

    ax = quorvel.plot_scan(worked_result())
    labels = [text.get_text() for text in ax.get_legend().get_texts()]
    assert labels == ["upper tail (high ranks)", "lower tail (low ranks)", "not tested (2)",
                      "empty (1)"]
    upper = ax.get_lines()[0].get_ydata()
    np.testing.assert_allclose(upper[[1, 2]], -np.log10([13 / 15, 1 / 6]))
    path = tmp_path / "scan.png"
    ax.figure.savefig(path, dpi=80)
    plt.close(ax.figure)
    data = path.read_bytes()
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    width, height = int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
    assert (width, height) == (640, 280)
