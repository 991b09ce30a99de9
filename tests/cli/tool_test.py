"""The quorvel tool end to end: output rows on small fixtures, every input error with its
message and exit code, and the bundled example.

Run by CTest: QUORVEL_TOOL is the built tool, QUORVEL_FIXTURES this directory's fixtures and
QUORVEL_EXAMPLES the repository's examples directory.
"""
import math
import os
import pty
import subprocess
import unittest

TOOL = os.environ["QUORVEL_TOOL"]
FIXTURES = os.environ["QUORVEL_FIXTURES"]
EXAMPLES = os.environ["QUORVEL_EXAMPLES"]


def fixture(name):
    return os.path.join(FIXTURES, name)


def run(*args, stdin=None):
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True, encoding="utf-8", timeout=120)


def rows(stdout):
    lines = stdout.splitlines()
    return lines[0].split("\t"), [line.split("\t") for line in lines[1:]]


class ToolCase(unittest.TestCase):
    def ok(self, *args, stdin=None):
        r = run(*args, stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "", "nothing on stderr when it is not a terminal")
        return rows(r.stdout)

    def fails(self, code, message, *args, stdin=None):
        r = run(*args, stdin=stdin)
        self.assertEqual(r.returncode, code, r.stderr)
        self.assertIn(message, r.stderr)
        self.assertEqual(r.stdout, "", "nothing half-written to the output")
        return r


class Median(ToolCase):
    def test_linear_and_circular_on_a_named_column(self):
        header, body = self.ok("median", fixture("values.tsv"), "--column", "value", "--window", "3")
        self.assertEqual(header, ["index", "median"])
        self.assertEqual(body, [["0", "3"], ["1", "1"], ["2", "2"]])
        _, body = self.ok("median", fixture("values.tsv"), "-c", "2", "-w", "3", "--circular")
        self.assertEqual(body, [["0", "2"], ["1", "3"], ["2", "1"], ["3", "2"], ["4", "2"]])

    def test_even_window_gives_the_lower_median_csv(self):
        _, body = self.ok("median", fixture("values.csv"), "--column", "value", "--window", "2")
        self.assertEqual([m for _, m in body], ["0.5", "0.5", "1", "1"])

    def test_standard_input_blank_separated_without_header(self):
        _, body = self.ok("median", "--window", "1", stdin="0.1 x\n1e-300 y\n-7 z\n")
        self.assertEqual([m for _, m in body], ["0.1", "1e-300", "-7"])

    def test_windows_line_ends_and_byte_order_mark(self):
        _, body = self.ok("median", "-c", "value", "-w", "3", stdin="\ufeffvalue\r\n4\r\n0.5\r\n3\r\n")
        self.assertEqual(body, [["0", "3"]])

    def test_numbers_read_back_to_the_same_double(self):
        values = ["0.30000000000000004", "1.7976931348623157e+308", "5e-324", "-0"]
        _, body = self.ok("median", "-w", "1", stdin="\n".join(values) + "\n")
        self.assertEqual([float(m) for _, m in body], [float(v) for v in values])
        self.assertEqual([m for _, m in body][:3], values[:3])


WORKED_CIRCULAR = [  # width 20 on [0, 60), six windows: features, median, p_upper, p_lower
    (5, -5, 15, 4, "3.5", 2 / 3, 2 / 3),
    (15, 5, 25, 2, "2.5", 13 / 15, 4 / 15),
    (25, 15, 35, 1, "6", 1 / 6, 1.0),
    (35, 25, 45, 2, "4", 2 / 5, 11 / 15),
    (45, 35, 55, 1, "2", 5 / 6, 1 / 3),
    (55, 45, 65, 2, "4", 2 / 5, 11 / 15),
]


class Scan(ToolCase):
    HEADER = ["centre", "lo", "hi", "features", "median", "p_upper", "p_lower", "status"]

    def check(self, body, expected):
        self.assertEqual(len(body), len(expected))
        for row, (centre, lo, hi, count, median, up, low, *status) in zip(body, expected):
            self.assertEqual([float(row[0]), float(row[1]), float(row[2])], [centre, lo, hi], row)
            self.assertEqual(row[3:5], [str(count), median], row)
            self.assertEqual(row[7], status[0] if status else "tested", row)
            if row[7] == "tested":
                self.assertAlmostEqual(float(row[5]), up, places=12)
                self.assertAlmostEqual(float(row[6]), low, places=12)
            else:
                self.assertEqual(row[5:7], ["NA", "NA"], row)

    def test_linear_worked_example(self):
        header, body = self.ok("scan", fixture("features.tsv"), "--position", "position",
                               "--score", "score", "--start", "0", "--end", "60",
                               "--width", "10", "--windows", "6")
        self.assertEqual(header, self.HEADER)
        self.check(body, [
            (5, 0, 10, 1, "3", 2 / 3, 1 / 2),
            (15, 10, 20, 2, "2.5", 13 / 15, 4 / 15),
            (25, 20, 30, 1, "6", 1 / 6, 1.0),
            (35, 30, 40, 0, "NA", 0, 0, "empty"),
            (45, 40, 50, 1, "2", 5 / 6, 1 / 3),
            (55, 50, 60, 1, "5", 1 / 3, 5 / 6),
        ])
        _, body = self.ok("scan", fixture("features.tsv"), "--start", "0", "--end", "60",
                          "--width", "20", "--windows", "6")
        self.assertEqual([r[7] for r in body], ["not_tested"] + ["tested"] * 4 + ["not_tested"])

    def test_circular_worked_example(self):
        _, body = self.ok("scan", fixture("features.tsv"), "--start", "0", "--end", "60",
                          "--width", "20", "--windows", "6", "--circular")
        self.check(body, WORKED_CIRCULAR)

    def test_default_range_is_the_datas_own(self):
        # [0, just past 59): the smallest position to just past the largest, so that on a
        # circle every feature lies inside it.
        for extra in ([], ["--circular"]):
            _, body = self.ok("scan", fixture("features.tsv"), "--width", "1", "--windows", "1", *extra)
            self.assertEqual(float(body[0][0]), math.nextafter(59, math.inf) * 0.5)

    def test_sort_and_groups(self):
        header, body = self.ok("scan", fixture("grouped.txt"), "--by", "chrom", "--sort",
                               "--position", "position", "--score", "score", "--start", "0",
                               "--end", "60", "--width", "20", "--windows", "6", "--circular")
        self.assertEqual(header, ["chrom"] + self.HEADER)
        self.assertEqual([r[0] for r in body], ["chrB"] * 6 + ["chrA"] * 6)
        self.check([r[1:] for r in body[:6]], WORKED_CIRCULAR)
        # chrA: ranks 1, 3, 2 at 5, 15, 25
        self.assertEqual([r[4:6] for r in body[6:]],
                         [["1", "1"], ["2", "2"], ["2", "2.5"], ["1", "2"], ["0", "NA"], ["0", "NA"]])
        self.assertAlmostEqual(float(body[6][7]), 1 / 3, places=12)

    def test_progress_goes_to_a_terminal_only(self):
        controller, terminal = pty.openpty()
        try:
            r = subprocess.run([TOOL, "scan", fixture("grouped.txt"), "--by", "chrom", "--sort",
                                "-p", "position", "-s", "score", "--start", "0", "--end", "60",
                                "--width", "20", "--windows", "6"],
                               stdout=subprocess.PIPE, stderr=terminal, timeout=60)
            os.close(terminal)
            terminal = None
            shown = b""
            try:
                while chunk := os.read(controller, 4096):
                    shown += chunk
            except OSError:  # the terminal's other end is closed
                pass
        finally:
            if terminal is not None:
                os.close(terminal)
            os.close(controller)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"group 2/2", shown)
        self.assertEqual(len(r.stdout.decode().splitlines()), 13, "the output itself is unchanged")

    def test_closed_form_method(self):
        # The same rows as the exact method but for the last bits of the p-values.
        for extra in ([], ["--circular"]):
            with self.subTest(extra=extra):
                args = ["scan", fixture("features.tsv"), "--start", "0", "--end", "60",
                        "--width", "20", "--windows", "6", *extra]
                _, exact = self.ok(*args)
                _, closed = self.ok(*args, "--method", "closed-form")
                self.assertEqual(self.ok(*args, "--method", "exact")[1], exact)
                self.assertEqual([r[:5] + r[7:] for r in closed], [r[:5] + r[7:] for r in exact])
                for c, e in zip(closed, exact):
                    if e[7] == "tested":
                        for got, want in zip(c[5:7], e[5:7]):
                            self.assertLess(abs(float(got) - float(want)), 1e-12 * float(want), c)
                    else:
                        self.assertEqual(c[5:7], ["NA", "NA"], c)
                if extra:
                    self.check(closed, WORKED_CIRCULAR)

    def test_sorted_input_equals_presorted(self):
        _, sorted_body = self.ok("scan", fixture("unsorted.tsv"), "--sort", "--start", "0",
                                 "--end", "60", "--width", "20", "--windows", "6", "--circular")
        self.check(sorted_body, WORKED_CIRCULAR)

    def test_random_ties_follow_the_seed(self):
        args = ["scan", fixture("ties.tsv"), "--start", "0", "--end", "3", "--width", "1",
                "--windows", "3", "--ties", "random"]
        runs = {tuple(map(tuple, self.ok(*args, "--seed", str(seed))[1])) for seed in range(8)}
        self.assertEqual(len({tuple(map(tuple, self.ok(*args, "--seed", "5")[1]))} |
                             {tuple(map(tuple, self.ok(*args, "--seed", "5")[1]))}), 1)
        self.assertGreater(len(runs), 1, "different seeds break the ties differently")
        _, by_position = self.ok(*args[:-2])
        self.assertEqual(by_position[1][4], "1.5")  # ranks 1, 2 at position 1


class Errors(ToolCase):
    SCAN = ["--start", "0", "--end", "60", "--width", "20", "--windows", "6"]

    def test_input_errors_name_file_line_and_column(self):
        cases = [
            ("not_a_number.tsv", [], "not_a_number.tsv:4:2: score: not a number: \"abc\""),
            ("nan.tsv", [], "nan.tsv:3:2: score: not a finite number: \"nan\""),
            ("infinite.tsv", [], "infinite.tsv:3:2: score: not a finite number: \"-inf\""),
            ("empty.tsv", [], "empty.tsv: no data rows (the input is empty)"),
            ("unsorted.tsv", [], "unsorted.tsv:6:1: position must be non-decreasing: 25 after 40 "
                                 "on line 5 (use --sort to sort by position)"),
            ("features.tsv", ["--score", "gc"],
             "features.tsv:2: unknown column \"gc\" for --score; the header has: position, score"),
            ("features.tsv", ["--score", "3"],
             "features.tsv:2: unknown column 3 for --score: the input has 2 columns"),
            ("features.tsv", ["--circular", "--end", "59"],
             "features.tsv:8:1: position 59 lies outside the circular range [0, 59)"),
        ]
        for name, extra, message in cases:
            with self.subTest(name=name, extra=extra):
                args = self.SCAN + extra
                if "--end" in extra:
                    args = ["--start", "0", "--width", "20", "--windows", "6"] + extra
                self.fails(1, message, "scan", fixture(name), *args)

    def test_unreadable_file(self):
        missing = fixture("no-such-file.tsv")
        self.fails(1, "cannot read " + missing + ": No such file or directory", "median", missing, "-w", "3")

    def test_median_errors(self):
        self.fails(2, "--window must be at least 1: --window 0", "median", fixture("values.tsv"), "-c", "2", "-w", "0")
        self.fails(2, "--window must be at least 1: --window -4", "median", fixture("values.tsv"), "-c", "2", "-w", "-4")
        self.fails(1, "values.tsv: --window 6 is longer than the 5 values of value",
                   "median", fixture("values.tsv"), "-c", "value", "-w", "6")
        self.fails(1, "values.tsv:3:1: id: not a number: \"a\"", "median", fixture("values.tsv"), "-c", "id", "-w", "1")
        self.fails(1, "<stdin>:2:1: column 1: not a number: \"x\"", "median", "-w", "1", stdin="1\nx\n")
        # A first row with a number in it is data, so its bad cell is an error, not a header.
        self.fails(1, "<stdin>:1:2: column 2: not a number: \"abc\"", "scan", "-", "--width", "1",
                   "--windows", "1", stdin="5\tabc\n6\t1\n")

    def test_scan_option_errors(self):
        base = ["scan", fixture("features.tsv"), "--width", "20", "--windows", "6"]
        self.fails(2, "--start must be less than --end: --start 60, --end 60", *base, "--start", "60", "--end", "60")
        self.fails(2, "--start must be less than --end: --start 70, --end 60", *base, "--start", "70", "--end", "60")
        self.fails(1, "features.tsv: the range is empty: --start 100 is not below end of the data",
                   *base, "--start", "100")
        self.fails(2, "--windows must be at least 1: --windows 0", "scan", fixture("features.tsv"), "--width", "2", "--windows", "0")
        self.fails(2, "--width must be a finite number above 0: --width 0", "scan", fixture("features.tsv"), "--width", "0", "--windows", "2")
        self.fails(2, "--start must be finite: --start nan", *base, "--start", "nan")
        self.fails(2, "--width must be a finite number above 0: --width inf", "scan", fixture("features.tsv"), "--width", "inf", "--windows", "2")
        self.fails(2, "--ties", *base, "--ties", "alphabetical")
        self.fails(2, "--method: fast not in {exact,closed-form}", *base, "--method", "fast")
        self.fails(2, "--width is required", "scan", fixture("features.tsv"), "--windows", "2")
        self.fails(2, "", "frobnicate")

    def test_a_late_group_error_leaves_the_output_empty(self):
        table = "g\tposition\tscore\nA\t1\t0.5\nA\t2\t0.7\nB\t5\t0.1\nB\t3\t0.2\n"
        self.fails(1, "<stdin>:5:2: position must be non-decreasing (group B): 3 after 5 on line 4",
                   "scan", "-", "--by", "g", "-p", "position", "-s", "score", "--start", "0",
                   "--end", "10", "--width", "2", "--windows", "5", stdin=table)

    def test_more_malformed_input(self):
        values = fixture("values.tsv")
        features = fixture("features.tsv")
        scan = ["scan", features, "--width", "1", "--windows", "2"]
        cases = [
            (2, "Could not convert: --window = abc", ["median", values, "-c", "2", "-w", "abc"], None),
            (2, "Could not convert: --window = 2147483648", ["median", values, "-c", "2", "-w", "2147483648"], None),
            (1, "values.tsv:2: unknown column 9 for --column: the input has 2 columns",
             ["median", values, "-c", "9", "-w", "1"], None),
            (2, "--width must be a finite number above 0: --width -1", [*scan[:2], "--width", "-1", "--windows", "2"], None),
            (2, "Could not convert: --windows = 2147483648", [*scan[:2], "--width", "1", "--windows", "2147483648"], None),
            (2, "Could not convert: --seed = abc", [*scan, "--seed", "abc"], None),
            (2, "--seed: must be 0 or more: -1", [*scan, "--ties", "random", "--seed", "-1"], None),
            (1, '<stdin>:3:2: score: not a number: "ab\\x01\\x7fc"', ["scan", "-", "--width", "1", "--windows", "2"],
             "position\tscore\n1\t0.5\n2\tab\x01\x7fc\n"),
            (1, "features.tsv:2: unknown column \"nosuch\" for --by; the header has: position, score",
             [*scan, "--by", "nosuch"], None),
            (2, "--end must be finite: --end nan", [*scan, "--end", "nan"], None),
            (1, "<stdin>:3: the row has 1 columns, no score (column 2)", ["scan", "-", "--width", "1", "--windows", "2"],
             "position\tscore\n1\t0.5\n2\n"),
            (1, "<stdin>: no data rows (the input is empty)", ["median", "-", "-w", "1"], ""),
        ]
        for code, message, args, stdin in cases:
            with self.subTest(args=args):
                self.fails(code, message, *args, stdin=stdin)

    def test_help_and_version(self):
        for args in (["--help"], ["median", "--help"], ["scan", "--help"]):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 0)
                self.assertIn("Usage:", r.stdout)
        self.assertIn("--window", run("median", "--help").stdout)
        self.assertIn("--by", run("scan", "--help").stdout)
        self.assertIn("--method", run("scan", "--help").stdout)
        r = run("--version")
        self.assertEqual((r.returncode, r.stdout.strip().split(" ")[0]), (0, "quorvel"))


class Example(ToolCase):
    def test_chloroplast_gc_scan(self):
        _, body = self.ok("scan", os.path.join(EXAMPLES, "chloroplast-genes.tsv"),
                          "--position", "position", "--score", "gc", "--start", "0",
                          "--end", "154478", "--circular", "--width", "20000", "--windows", "40")
        self.assertEqual(len(body), 40)
        self.assertTrue(all(r[7] == "tested" for r in body))
        # The inverted repeats (GC-rich rRNA genes) stand out: some window's upper tail is small.
        self.assertLess(min(float(r[5]) for r in body), 0.01)
        for r in body:
            self.assertTrue(0 <= float(r[5]) <= 1 and 0 <= float(r[6]) <= 1 + 1e-12, r)

    def test_ecg_running_median(self):
        header, body = self.ok("median", os.path.join(EXAMPLES, "ecg-360hz.txt"), "--window", "361")
        self.assertEqual(header, ["index", "median"])
        self.assertEqual(len(body), 108000 - 361 + 1)
        _, circular = self.ok("median", os.path.join(EXAMPLES, "ecg-360hz.txt"), "-w", "361", "--circular")
        self.assertEqual(len(circular), 108000)
        # A linear window starting at k is the circular window centred on k + 180.
        self.assertEqual([m for _, m in body[:1000]], [m for _, m in circular[180:1180]])


if __name__ == "__main__":
    unittest.main()
