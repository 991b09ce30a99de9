"""The bundled examples through the package and through the quorvel tool: every window and
every median the same. The tool prints shortest round-trip numbers, so the comparison is of
numbers, not of text."""

import csv
import os
import subprocess

import numpy as np
import pytest

import quorvel

TOOL = os.environ.get("QUORVEL_TOOL")
EXAMPLES = os.environ.get("QUORVEL_EXAMPLES")
with_tool = pytest.mark.skipif(not TOOL or not EXAMPLES,
                               reason="QUORVEL_TOOL and QUORVEL_EXAMPLES name the tool and "
                                      "the examples")
with_examples = pytest.mark.skipif(not EXAMPLES, reason="QUORVEL_EXAMPLES names the examples")


# Fixed values, so that a fault of the core that the tool shares (the tie draw, the median of
# an even count) cannot pass by agreeing with itself: window, features, median, p_upper,
# p_lower of the README's scan (ties drawn from seed 1; the tails agree with the exact
# rationals for N = 129), and lower medians of the ECG at given first samples.
SCAN_WINDOWS = [(0, 16, 61.5, 0.6030295490032798, 0.41125900205082544),
                (5, 13, 65.0, 0.511937789445569, 0.511937789445569),
                (9, 20, 87.5, 0.035790261062013703, 0.9678280605111425),
                (35, 12, 108.0, 0.001365651098455925, 0.9988246761921431)]
ECG_MEDIANS = {361: {0: 996, 1000: 942, 54321: 978, 107639: 963},
               360: {0: 996, 1000: 941, 54321: 977, 107640: 963}}


def rows(path):
    with open(path, newline="") as file:
        lines = [line for line in file if not line.startswith("#")]
    return list(csv.reader(lines, delimiter="\t"))


def tool(*arguments):
    done = subprocess.run([TOOL, *arguments], capture_output=True, text=True, check=True)
    header, *body = [line.split("\t") for line in done.stdout.splitlines()]
    return {name: [row[k] for row in body] for k, name in enumerate(header)}


def numbers(column):
    return np.array([np.nan if text == "NA" else float(text) for text in column])


def chloroplast_scan(**options):
    path = os.path.join(EXAMPLES, "chloroplast-genes.tsv")
    header, *body = rows(path)
    table = {name: [row[k] for row in body] for k, name in enumerate(header)}
    return quorvel.scan(numbers(table["position"]), numbers(table["gc"]), 0, 154478,
                        width=20000, windows=40, circular=True, **options)


def ecg_signal():
    return numbers([row[0] for row in rows(os.path.join(EXAMPLES, "ecg-360hz.txt"))])


@with_tool
@pytest.mark.parametrize("method", ["closed-form", "exact"])
def test_chloroplast_scan_matches_the_tool(method):
    path = os.path.join(EXAMPLES, "chloroplast-genes.tsv")
    result = chloroplast_scan(**({} if method == "closed-form" else {"method": "exact"}))
    # The README's first command: both on their defaults (random ties from seed 1, closed
    # form), then both with the exact sums.
    expected = tool("scan", path, "--position", "position", "--score", "gc", "--start", "0",
                    "--end", "154478", "--circular", "--width", "20000", "--windows", "40",
                    *([] if method == "closed-form" else ["--method", "exact"]))
    assert len(result) == 40
    for field in ("centre", "lo", "hi", "features", "median", "p_upper", "p_lower"):
        got, want = getattr(result, field), numbers(expected[field])
        if method == "closed-form" and field.startswith("p_"):
            # The closed form keeps a few sums in long double, which valgrind (the memcheck
            # run starts the tool under it) computes in double: equal to within rounding.
            np.testing.assert_allclose(got, want, rtol=1e-13, atol=0, err_msg=field)
        else:
            np.testing.assert_array_equal(got, want, err_msg=field)
    assert result.status.tolist() == expected["status"]


@with_examples
@pytest.mark.parametrize("method", ["closed-form", "exact"])
def test_chloroplast_scan_gives_the_fixed_values(method):
    result = chloroplast_scan(method=method)
    for k, count, median, upper, lower in SCAN_WINDOWS:
        assert (result.features[k], result.median[k]) == (count, median), k
        assert result.p_upper[k] == pytest.approx(upper, rel=1e-12)
        assert result.p_lower[k] == pytest.approx(lower, rel=1e-12)


@with_tool
def test_ecg_median_matches_the_tool():
    path = os.path.join(EXAMPLES, "ecg-360hz.txt")
    signal = ecg_signal()
    medians = quorvel.running_median(signal, 361)
    expected = tool("median", path, "--window", "361")
    np.testing.assert_array_equal(np.arange(medians.shape[0]), numbers(expected["index"]))
    np.testing.assert_array_equal(medians, numbers(expected["median"]))


@with_examples
def test_ecg_medians_give_the_fixed_values():
    signal = ecg_signal()
    for window, pinned in ECG_MEDIANS.items():
        got = quorvel.running_median(signal, window)
        assert {k: got[k] for k in pinned} == pinned, window
