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
pytestmark = pytest.mark.skipif(not TOOL or not EXAMPLES,
                                reason="QUORVEL_TOOL and QUORVEL_EXAMPLES name the tool and "
                                       "the examples")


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


@pytest.mark.parametrize("method", ["closed-form", "exact"])
def test_chloroplast_scan_matches_the_tool(method):
    path = os.path.join(EXAMPLES, "chloroplast-genes.tsv")
    header, *body = rows(path)
    table = {name: [row[k] for row in body] for k, name in enumerate(header)}
    options = {} if method == "closed-form" else {"method": "exact"}
    result = quorvel.scan(numbers(table["position"]), numbers(table["gc"]), 0, 154478,
                          width=20000, windows=40, circular=True, **options)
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


def test_ecg_median_matches_the_tool():
    path = os.path.join(EXAMPLES, "ecg-360hz.txt")
    signal = numbers([row[0] for row in rows(path)])
    medians = quorvel.running_median(signal, 361)
    expected = tool("median", path, "--window", "361")
    np.testing.assert_array_equal(np.arange(medians.shape[0]), numbers(expected["index"]))
    np.testing.assert_array_equal(medians, numbers(expected["median"]))
