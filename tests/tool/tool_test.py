"""The quorvel tool end to end: output rows on small fixtures, every input error with its
message and exit code, and the bundled example.

Run by CTest: QUORVEL_TOOL is the built tool, QUORVEL_FIXTURES this directory's fixtures,
QUORVEL_EXAMPLES the repository's examples directory and QUORVEL_SANITIZE the sanitizers the
tool was built with, if any.
"""
import importlib.util
import math
import os
import pty
import subprocess
import tempfile
import unittest

TOOL = os.environ["QUORVEL_TOOL"]
FIXTURES = os.environ["QUORVEL_FIXTURES"]
EXAMPLES = os.environ["QUORVEL_EXAMPLES"]


def fixture(name):
    return os.path.join(FIXTURES, name)


def run(*args, stdin=None, memory=None):
    """The tool's run; memory caps its address space (bytes) where the tool is run directly and
    built without a sanitizer (whose runtime reserves terabytes of address space of its own)."""
    limit = None
    if memory is not None and not under_a_wrapper() and not os.environ.get("QUORVEL_SANITIZE"):
        import resource
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True, encoding="utf-8",
                          timeout=120, preexec_fn=limit)


def under_a_wrapper():
    """Whether QUORVEL_TOOL is a script that starts the tool (memcheck's valgrind), which needs
    address space of its own."""
    with open(TOOL, "rb") as f:
        return f.read(2) == b"#!"


def rows(stdout):
    lines = stdout.splitlines() or [""]
    return lines[0].split("\t"), [line.split("\t") for line in lines[1:]]


class ToolCase(unittest.TestCase):
    def ok(self, *args, stdin=None, stderr=""):
        r = run(*args, stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr)
        if stderr is not None:  # None: what stderr says is not this test's concern
            self.assertEqual(r.stderr, stderr, "nothing else on stderr when it is not a terminal")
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
        # An even window reaches one sample further forward than back, from a file (streamed)
        # and from a pipe (held whole) alike.
        with open(fixture("values.tsv")) as f:
            text = f.read()
        for source, stdin in ((fixture("values.tsv"), None), ("-", text)):
            _, body = self.ok("median", source, "-c", "2", "-w", "4", "--circular", stdin=stdin)
            self.assertEqual([m for _, m in body], ["2", "1", "1", "2", "1"], source)

    def test_threads_give_the_rows_of_one_thread(self):
        # Long enough for several blocks: the stream (one thread) against the whole signal cut
        # into blocks, linear and circular, from a file and from a pipe.
        text = "".join(f"{(k * 7919) % 1009 / 8}\n" for k in range(80_000))
        with tempfile.NamedTemporaryFile("w", suffix=".tsv", delete=False) as f:
            f.write(text)
        try:
            for args in (["-w", "101", "--align", "center"], ["-w", "16", "--circular"],
                         ["-w", "31", "--edges", "partial"]):
                for source, stdin in ((f.name, None), ("-", text)):
                    one = run("median", source, *args, stdin=stdin)
                    self.assertEqual(one.returncode, 0, one.stderr)
                    for threads in ("3",):
                        with self.subTest(args=args, source=source, threads=threads):
                            many = run("median", source, *args, "--threads", threads, stdin=stdin)
                            self.assertEqual((many.returncode, many.stdout), (0, one.stdout))
        finally:
            os.unlink(f.name)
        self.fails(2, "--threads must be at least 0 (0: every core): --threads -1",
                   "median", "-w", "3", "--threads", "-1", stdin="1\n2\n3\n")
        self.fails(1, "--window 4 is longer than the 3 values", "median", "-w", "4",
                   "--threads", "2", stdin="1\n2\n3\n")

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
        values = ["0.30000000000000004", "1.7976931348623157e+308", "5e-324", "-0", "1e-400"]
        _, body = self.ok("median", "-w", "1", stdin="\n".join(values) + "\n")
        self.assertEqual([float(m) for _, m in body], [float(v) for v in values])
        self.assertEqual([m for _, m in body][:3], values[:3])
        self.assertEqual(body[4][1], "0")  # below the smallest double: zero, not an error
        # A number written keeps the sign of zero (here a position, written as read).
        _, body = self.ok("median", "-c", "2", "--position", "1", "--width", "1",
                          stdin="-0\t5\n")
        self.assertEqual(body, [["0", "-0", "5"]])


    def test_missing_values_omitted(self):
        # The blank line is a missing value of the one-column signal; trailing ones are no rows.
        signal = "NA\n3\n8\n\n1\nnan\n9\n\n\n"
        for extra, medians in [([], ["3", "3", "1", "1", "1"]),
                               (["--min-count", "3"], ["NA", "NA", "NA", "NA", "NA"]),
                               (["--min-count", "2"], ["3", "3", "1", "NA", "1"]),
                               (["--order", "2"], ["8", "8", "8", "NA", "9"]),
                               (["--order", "3"], ["NA", "NA", "NA", "NA", "NA"]),
                               (["--quantile", "1"], ["8", "8", "8", "1", "9"])]:
            with self.subTest(extra=extra):
                _, body = self.ok("median", "-", "-w", "3", "--nan", "omit", *extra, stdin=signal)
                self.assertEqual(body, [[str(k), m] for k, m in enumerate(medians)])

    def test_a_blank_line_is_a_missing_value_and_infinities_are_values(self):
        self.fails(1, "<stdin>:3:1: column 1: missing value (a blank line)", "median", "-w", "2",
                   stdin="1\n2\n\n4\n5\n")
        _, body = self.ok("median", "-w", "2", "--nan", "omit", stdin="1\n2\n\n4\n5\n")
        self.assertEqual([m for _, m in body], ["1", "2", "4", "4"])
        # A blank line between the rows of several columns is no row.
        _, body = self.ok("median", "-c", "2", "-w", "2", stdin="a 1\n\nb 3\nc 5\n")
        self.assertEqual([m for _, m in body], ["1", "3"])
        _, body = self.ok("median", "-w", "2", "--interpolation", "midpoint",
                          stdin="1\ninf\n-inf\nInf\n-Infinity\n")
        self.assertEqual([m for _, m in body], ["inf", "NA", "NA", "NA"])

    def test_align_edges_and_interpolation(self):
        signal = "4\n1\n3\n2\n6\n"
        for extra, index, medians in [
                (["--align", "right"], ["2", "3", "4"], ["3", "2", "3"]),
                (["--align", "center"], ["1", "2", "3"], ["3", "2", "3"]),
                (["--edges", "partial", "--align", "center", "--interpolation", "midpoint"],
                 ["0", "1", "2", "3", "4"], ["2.5", "3", "2", "3", "4"]),
                (["--edges", "nan", "--align", "right"], ["0", "1", "2", "3", "4"],
                 ["NA", "NA", "3", "2", "3"]),
                (["--edges", "partial", "--min-count", "2"], ["0", "1", "2", "3", "4"],
                 ["3", "2", "3", "2", "NA"]),
                (["--interpolation", "higher", "--quantile", "0.25"], ["0", "1", "2"],
                 ["3", "2", "3"]),
                (["-w", "9", "--edges", "partial", "--interpolation", "linear"],
                 ["0", "1", "2", "3", "4"], ["3", "2.5", "3", "4", "6"]),
                # An even window's centre is the lower of its two middle samples.
                (["-w", "4", "--align", "center"], ["1", "2"], ["2", "2"])]:
            with self.subTest(extra=extra):
                window = [] if "-w" in extra else ["-w", "3"]
                _, body = self.ok("median", *window, *extra, stdin=signal)
                self.assertEqual(body, [list(row) for row in zip(index, medians)])
        for message, extra in [
                ("--min-count must be at most --window = 3: --min-count 4", ["--min-count", "4"]),
                ("--align is for a linear signal", ["--circular", "--align", "center"]),
                ("--edges is for a linear signal", ["--circular", "--edges", "partial"])]:
            with self.subTest(extra=extra):
                self.fails(2, message, "median", "-w", "3", *extra, stdin=signal)
        self.fails(1, "--window 9 is longer than the 5 values", "median", "-w", "9", stdin=signal)

    def test_windows_along_positions(self):
        table = "t\tv\n0\t1\n1\t2\n3\t3\n4\t4\n4\t8\n10\t5\n"
        header, body = self.ok("median", "-c", "v", "--position", "t", "--width", "2",
                               "--interpolation", "midpoint", stdin=table)
        self.assertEqual(header, ["index", "position", "median"])
        self.assertEqual(body, [["0", "0", "1"], ["1", "1", "1.5"], ["2", "3", "3"],
                                ["3", "4", "3.5"], ["4", "4", "4"], ["5", "10", "5"]])
        _, body = self.ok("median", "-c", "v", "--position", "t", "--width", "2", "--align",
                          "left", "--closed", "left", stdin=table)
        self.assertEqual([m for _, _, m in body], ["1", "2", "4", "4", "8", "5"])
        # Windows (t - 2, t] by default; both ends in them, or neither.
        for closed, medians in [("both", ["1", "1", "2", "3", "4", "5"]),
                                ("neither", ["NA", "1", "NA", "3", "3", "NA"])]:
            with self.subTest(closed=closed):
                _, body = self.ok("median", "-c", "v", "--position", "t", "--width", "2",
                                  "--closed", closed, stdin=table)
                self.assertEqual([m for _, _, m in body], medians)
        self.fails(2, "--position needs --width", "median", "-c", "v", "--position", "t",
                   stdin=table)
        self.fails(1, "positions must be non-decreasing: positions[1] = 0 < positions[0] = 2",
                   "median", "-c", "2", "--position", "1", "--width", "1", stdin="2 1\n0 2\n")

    def test_order_and_quantile(self):
        # values 4, 0.5, 3, 1, 2
        for extra, medians in [(["--order", "1"], ["0.5", "0.5", "1"]),
                               (["--order", "3"], ["4", "3", "3"]),
                               (["--quantile", "0"], ["0.5", "0.5", "1"]),
                               (["--quantile", "0.99"], ["3", "1", "2"]),
                               (["--quantile", "1"], ["4", "3", "3"]),
                               (["--method", "table"], ["3", "1", "2"]),
                               (["--method", "entry", "--order", "2"], ["3", "1", "2"])]:
            with self.subTest(extra=extra):
                _, body = self.ok("median", fixture("values.tsv"), "-c", "value", "-w", "3", *extra)
                self.assertEqual([m for _, m in body], medians)
        values = fixture("values.tsv")
        for code, message, extra in [
                (2, "--order must lie in 1..--window = 3: --order 4", ["--order", "4"]),
                (2, "--order must lie in 1..--window = 3: --order 0", ["--order", "0"]),
                (2, "--quantile must lie in [0, 1]: --quantile 1.5", ["--quantile", "1.5"]),
                (2, "--order excludes --quantile", ["--order", "1", "--quantile", "0.5"]),
                (2, "--min-count must be at least 1: --min-count 0", ["--nan", "omit", "--min-count", "0"])]:
            with self.subTest(extra=extra):
                self.fails(code, message, "median", values, "-c", "value", "-w", "3", *extra)

    @unittest.skipUnless(importlib.util.find_spec("numpy"), "needs numpy for the reference")
    def test_streamed_medians_are_the_whole_signals(self):
        # Long enough to cross the chunks in which the input streams; NaN now and then.
        import numpy as np
        import tempfile
        rng = np.random.default_rng(7)
        n, w = 140_000, 31
        x = rng.integers(0, 1000, n) / 8
        x[rng.random(n) < 0.05] = np.nan
        text = "value\n" + "\n".join("NA" if np.isnan(v) else repr(v) for v in x) + "\n"
        def lower_medians(signal):  # NaN sorts last: the lower median of the m values before it
            windows = np.lib.stride_tricks.sliding_window_view(signal, w)
            m = (~np.isnan(windows)).sum(axis=1)
            medians = np.sort(windows, axis=1)[np.arange(len(windows)), np.maximum(m - 1, 0) // 2]
            return np.where(m > 0, medians, np.nan)
        back, forward = (w - 1) // 2, w // 2
        expected_linear = lower_medians(x)
        expected_circular = lower_medians(np.concatenate([x[n - back:], x, x[:forward]]))
        with tempfile.NamedTemporaryFile("w", suffix=".tsv") as f:
            f.write(text)
            f.flush()
            for extra, expected in [([], expected_linear), (["--circular"], expected_circular)]:
                with self.subTest(extra=extra):
                    from_file = run("median", f.name, "-w", str(w), "--nan", "omit", *extra)
                    from_pipe = run("median", "-", "-w", str(w), "--nan", "omit", *extra, stdin=text)
                    self.assertEqual(from_file.returncode, 0, from_file.stderr)
                    self.assertEqual(from_file.stdout, from_pipe.stdout)
                    got = np.array([float(r.split("\t")[1]) for r in from_file.stdout.splitlines()[1:]])
                    np.testing.assert_array_equal(got, expected)

    def test_circular_from_a_file_on_standard_input_read_part_way(self):
        # Read twice, the signal starts where standard input stood, not at the file's start.
        import tempfile
        with tempfile.TemporaryFile() as f:
            f.write(b"9\n9\n9\n1\n2\n3\n4\n5\n")
            f.seek(6)
            r = subprocess.run([TOOL, "median", "-", "-w", "3", "--circular"], stdin=f,
                               capture_output=True, encoding="utf-8", timeout=60)
        self.assertEqual(rows(r.stdout)[1], [["0", "2"], ["1", "2"], ["2", "3"], ["3", "4"], ["4", "4"]])

    def test_an_error_part_way_keeps_the_rows_written(self):
        good = "".join(f"{k % 997}\n" for k in range(300_000))
        r = run("median", "-", "-w", "5", stdin=good + "oops\n" + good)
        self.assertEqual(r.returncode, 1)
        self.assertIn('<stdin>:300001:1: column 1: not a number: "oops"', r.stderr)
        whole = run("median", "-", "-w", "5", stdin=good).stdout
        self.assertTrue(len(r.stdout) > 0 and whole.startswith(r.stdout), "a prefix of the rows")


WORKED_CIRCULAR = [  # width 20 on [0, 60), six windows: features, median, p_upper, p_lower
    (5, -5, 15, 4, "3.5", 2 / 3, 2 / 3),
    (15, 5, 25, 2, "2.5", 13 / 15, 4 / 15),
    (25, 15, 35, 1, "6", 1 / 6, 1.0),
    (35, 25, 45, 2, "4", 2 / 5, 11 / 15),
    (45, 35, 55, 1, "2", 5 / 6, 1 / 3),
    (55, 45, 65, 2, "4", 2 / 5, 11 / 15),
]


class Scan(ToolCase):
    HEADER = ["centre", "lo", "hi", "features", "median", "p_upper", "p_lower", "status", "p_two",
              "q", "median_score"]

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
        # Linear: from the smallest position to the largest + 1 when all are whole numbers (a
        # base at 59 covers [59, 60)), else just past the largest.
        _, body = self.ok("scan", fixture("features.tsv"), "--width", "1", "--windows", "1")
        self.assertEqual(body[0][:3], ["30", "29.5", "30.5"])
        _, body = self.ok("scan", "-", "--width", "1", "--windows", "1", stdin="0.5\t1\n59.5\t2\n")
        self.assertEqual(float(body[0][0]), (0.5 + math.nextafter(59.5, math.inf)) / 2)
        # Circular: from 0, and the circle's length must be given.
        _, body = self.ok("scan", fixture("features.tsv"), "--width", "1", "--windows", "1",
                          "--circular", "--end", "100")
        self.assertEqual(body[0][:3], ["50", "49.5", "50.5"])
        self.fails(2, "quorvel: --end or --sizes must be given for a circular scan: the circle's "
                      "length cannot be taken from the positions",
                   "scan", fixture("features.tsv"), "--width", "1", "--windows", "1", "--circular")

    def test_no_features_in_a_given_range(self):
        for extra in (["--start", "0"], ["--circular"]):
            with self.subTest(extra=extra):
                _, body = self.ok("scan", "-", "-p", "pos", "-s", "gc", "--end", "40", "--width", "10",
                                  "--windows", "2", *extra, stdin="pos\tgc\n")
                self.assertEqual([r[3:8] for r in body], [["0", "NA", "NA", "NA", "empty"]] * 2)
        self.fails(1, "<stdin>: no data rows (the input has only a header)", "scan", "-", "-p", "pos",
                   "-s", "gc", "--end", "40", "--width", "10", "--windows", "2", stdin="pos\tgc\n")

    def test_lengths_per_group_from_a_sizes_file(self):
        import tempfile
        with tempfile.NamedTemporaryFile("w", suffix=".sizes") as sizes:
            sizes.write("# name and length\nchrA 40\nchrB\t60\nchrC 7\n")
            sizes.flush()
            args = ["scan", fixture("grouped.txt"), "--by", "chrom", "--sort", "-p", "position",
                    "-s", "score", "--width", "20", "--windows", "2", "--circular", "--sizes", sizes.name]
            _, body = self.ok(*args)
            self.assertEqual([r[:4] for r in body], [["chrB", "15", "5", "25"], ["chrB", "45", "35", "55"],
                                                     ["chrA", "10", "0", "20"], ["chrA", "30", "20", "40"]])
            _, linear = self.ok(*args[:-3], "--sizes", sizes.name)
            self.assertEqual([r[1] for r in linear], ["15", "45", "10", "30"])
            _, moved = self.ok(*args[:-3], "--sizes", sizes.name, "--start", "-10")
            self.assertEqual([r[1] for r in moved], ["5", "35", "0", "20"], "[start, start + length)")
            self.fails(2, "--sizes gives the length of each group: it needs --by",
                       "scan", fixture("features.tsv"), "--width", "1", "--windows", "1", "--sizes", sizes.name)
            self.fails(2, "quorvel: --sizes must not be given with --end: both give the end of the range",
                       *args, "--end", "9")
        for text, message in [("chrB 60\n", "grouped.txt: group chrA has no length in --sizes"),
                              ("chrB 60\nchrA 4\n", "grouped.txt: width must not exceed the circle's length "
                                                    "end - start = 4 for a circular scan: width = 5 (group chrA)"),
                              ("chrB 60\nchrA 20\n", "grouped.txt:7:2: position must lie in [start, end) = [0, 20) "
                                                     "for a circular scan: position on line 7 = 25 (group chrA)"),
                              ("chrB 60\nchrA 0\n", ":2:2: the length of chrA must be above 0: 0"),
                              ("chrB 60\nchrB 50\n", ":2:1: chrB has a length already, on line 1"),
                              ("chrB 60\nchrA x\n", ':2:2: length: not a number: "x"'),
                              ("chrB 60\nchrA\n", ":2: a line of --sizes needs a name and a length")]:
            with self.subTest(text=text), tempfile.NamedTemporaryFile("w", suffix=".sizes") as sizes:
                sizes.write(text)
                sizes.flush()
                self.fails(1, message, "scan", fixture("grouped.txt"), "--by", "chrom", "--sort",
                           "-p", "position", "-s", "score", "--width", "5", "--windows", "2",
                           "--circular", "--sizes", sizes.name)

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
        self.assertIn(b"2/2 groups done", shown)
        self.assertEqual(len(r.stdout.decode().splitlines()), 13, "the output itself is unchanged")

    def test_closed_form_method(self):
        # The default; exact gives the same rows but for the last bits of the p-values.
        for extra in ([], ["--circular"]):
            with self.subTest(extra=extra):
                args = ["scan", fixture("features.tsv"), "--start", "0", "--end", "60",
                        "--width", "20", "--windows", "6", *extra]
                _, closed = self.ok(*args)
                _, exact = self.ok(*args, "--method", "exact")
                self.assertEqual(self.ok(*args, "--method", "closed-form")[1], closed)
                self.assertEqual([r[:5] + r[7:8] for r in closed], [r[:5] + r[7:8] for r in exact])
                for c, e in zip(closed, exact):
                    if e[7] == "tested":
                        for got, want in zip(c[5:7], e[5:7]):
                            self.assertLess(abs(float(got) - float(want)), 1e-12 * float(want), c)
                    else:
                        self.assertEqual(c[5:7], ["NA", "NA"], c)
                if extra:
                    self.check(exact, WORKED_CIRCULAR)

    def test_sorted_input_equals_presorted(self):
        _, sorted_body = self.ok("scan", fixture("unsorted.tsv"), "--sort", "--start", "0",
                                 "--end", "60", "--width", "20", "--windows", "6", "--circular")
        self.check(sorted_body, WORKED_CIRCULAR)

    def test_random_ties_follow_the_seed(self):
        args = ["scan", fixture("ties.tsv"), "--start", "0", "--end", "3", "--width", "1",
                "--windows", "3", "--ties", "random"]

        def note(seed):
            return ("quorvel scan: 4 of 4 features (100%) share their score with another; equal "
                    f"scores are ranked in an order drawn from --seed {seed}\n")
        runs = {tuple(map(tuple, self.ok(*args, "--seed", str(seed), stderr=note(seed))[1]))
                for seed in range(8)}
        self.assertEqual(len({tuple(map(tuple, self.ok(*args, "--seed", "5", stderr=note(5))[1]))} |
                             {tuple(map(tuple, self.ok(*args, "--seed", "5", stderr=note(5))[1]))}), 1)
        self.assertGreater(len(runs), 1, "different seeds break the ties differently")
        _, by_position = self.ok(*args[:-2], "--ties", "position", stderr=(
            "quorvel scan: 4 of 4 features (100%) share their score with another; --ties position "
            "ranks equal scores in position order, so a run of them looks like a trend\n"))
        self.assertEqual(by_position[1][4], "1.5")  # ranks 1, 2 at position 1

    def test_a_note_on_ties_above_five_percent_of_a_group(self):
        # One pair in 40 features (5%) passes quietly; a second pair in group B is 10% of it.
        table = "".join(f"A\t{k}\t{k if k != 1 else 0}\n" for k in range(40))
        table += "".join(f"B\t{k}\t{k if k != 1 else 0}\n" for k in range(20))
        r = run("scan", "-", "--by", "1", "-p", "2", "-s", "3", "--width", "5", "--windows", "2",
                "--ties", "random", "--seed", "1", stdin=table)
        self.assertEqual(r.returncode, 0, r.stderr)
        # One line for the run, whatever the number of groups.
        self.assertEqual(r.stderr, "quorvel scan: 4 of 60 features (7%) share their score with "
                                   "another (more than 5% in 1 of 2 groups); equal scores are "
                                   "ranked in an order drawn from --seed 1\n")


class Errors(ToolCase):
    SCAN = ["--start", "0", "--end", "60", "--width", "20", "--windows", "6"]

    def test_input_errors_name_file_line_and_column(self):
        cases = [
            ("not_a_number.tsv", [], "not_a_number.tsv:4:2: score: not a number: \"abc\""),
            ("nan.tsv", [], "nan.tsv:3:2: score: not a finite number: \"nan\""),
            ("infinite.tsv", [], "infinite.tsv:3:2: score: not a finite number: \"-inf\""),
            ("empty.tsv", [], "empty.tsv: no data rows (the input is empty)"),
            ("unsorted.tsv", [], "unsorted.tsv:6:1: position must be non-decreasing: position on line 6 "
                                 "= 25 < position on line 5 = 40 (or ask for --sort, which sorts "
                                 "them by position)"),
            ("features.tsv", ["--score", "gc"],
             "features.tsv:2: unknown column \"gc\" for --score; the header has: position, score"),
            ("features.tsv", ["--score", "3"],
             "features.tsv:2: unknown column 3 for --score: the input has 2 columns"),
            ("features.tsv", ["--circular", "--end", "59"],
             "features.tsv:8:1: position must lie in [start, end) = [0, 59) for a circular scan: "
             "position on line 8 = 59"),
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

    def test_sizes_are_checked_against_the_signal_before_memory_is_taken(self):
        # A window the signal is too short for costs no memory before it is refused: the tool
        # runs in an address space of 1 GiB, far less than such a window's buffers.
        import tempfile
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
            f.write("1\n2\n3\n4\n5\n")
            f.flush()
            for args, message in [
                    (["-w", "1000000000"], ": --window 1000000000 is longer than the 5 values of column 1"),
                    (["-w", "2147483647", "--circular"], ": --window 2147483647 is longer than 2n + 2 "
                                                         "for the 5 values of column 1 on a circle")]:
                for source, stdin in [(f.name, None), ("-", "1\n2\n3\n4\n5\n")]:
                    with self.subTest(args=args, source=source):
                        r = run("median", source, *args, stdin=stdin, memory=1 << 30)
                        self.assertEqual((r.returncode, r.stdout), (1, ""), r.stderr)
                        self.assertEqual(r.stderr, "quorvel: " + (f.name if stdin is None else "<stdin>")
                                         + message + "\n")

    def test_whole_numbers_on_the_command_line_are_decimal(self):
        values = fixture("values.tsv")
        scan = ["scan", fixture("features.tsv"), "--width", "1", "--windows", "1"]
        for code, message, args in [
                (2, "--jobs: must be at least 1: 0", [*scan, "--by", "position", "--jobs", "0"]),
                (2, "--jobs: must be at least 1: -3", [*scan, "--by", "position", "--jobs", "-3"]),
                (2, '--window: must be a whole number in decimal digits: ""', ["median", values, "-c", "2", "-w", ""]),
                (2, '--window: must be a whole number in decimal digits: "0x3"', ["median", values, "-c", "2", "-w", "0x3"]),
                (2, '--windows: must be a whole number in decimal digits: "0x2"', [*scan[:-1], "0x2"]),
                (2, '--order: must be a whole number in decimal digits: "0b1"', ["median", values, "-c", "2", "-w", "3", "--order", "0b1"]),
                (2, '--min-count: must be a whole number in decimal digits: "1.5"',
                 ["median", values, "-c", "2", "-w", "3", "--min-count", "1.5"]),
                # A leading zero is decimal, not octal: 010 is ten.
                (1, "values.tsv: --window 10 is longer than the 5 values of value", ["median", values, "-c", "2", "-w", "010"])]:
            with self.subTest(args=args):
                self.fails(code, message, *args)
        self.assertEqual(self.ok("median", values, "-c", "2", "-w", "+03")[1], [["0", "3"], ["1", "1"], ["2", "2"]])
        untested = ("quorvel scan: no window was tested in 5 of 5 groups (0, 10, 25, 40, 59): each "
                    "window sticks out of its range, holds no feature or holds them all\n")
        self.assertEqual(len(self.ok(*scan, "--by", "position", "--jobs", "02", stderr=untested)[1]), 5)

    def test_scan_option_errors(self):
        base = ["scan", fixture("features.tsv"), "--width", "20", "--windows", "6"]
        self.fails(2, "--start must be less than --end: --start 60, --end 60", *base, "--start", "60", "--end", "60")
        self.fails(2, "--start must be less than --end: --start 70, --end 60", *base, "--start", "70", "--end", "60")
        self.fails(1, "features.tsv: start must be less than end: start = 100, end = 60",
                   *base, "--start", "100")
        self.fails(2, "--width 61 is wider than the circle of length 60", "scan",
                   fixture("features.tsv"), "--windows", "6", "--circular", "--end", "60", "--width", "61")
        self.fails(2, "--windows must be at least 1: --windows 0", "scan", fixture("features.tsv"), "--width", "2", "--windows", "0")
        self.fails(2, "--width must be a finite number above 0: --width 0", "scan", fixture("features.tsv"), "--width", "0", "--windows", "2")
        self.fails(2, "--start must be finite: --start nan", *base, "--start", "nan")
        self.fails(2, "--width must be a finite number above 0: --width inf", "scan", fixture("features.tsv"), "--width", "inf", "--windows", "2")
        self.fails(2, "--ties", *base, "--ties", "alphabetical")
        self.fails(2, "--method: fast not in {closed-form,exact}", *base, "--method", "fast")
        self.fails(2, "--width is required", "scan", fixture("features.tsv"), "--windows", "2")
        self.fails(2, "", "frobnicate")

    def test_a_late_group_error_leaves_the_output_empty(self):
        table = "g\tposition\tscore\nA\t1\t0.5\nA\t2\t0.7\nB\t5\t0.1\nB\t3\t0.2\n"
        self.fails(1, "<stdin>:5:2: position must be non-decreasing: position on line 5 = 3 < position "
                      "on line 4 = 5 (or ask for --sort, which sorts them by position) (group B)",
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
            (2, "--seed: must be a whole number from 0 to 18446744073709551615: abc", [*scan, "--seed", "abc"], None),
            (2, "--seed: must be a whole number from 0 to 18446744073709551615: -1", [*scan, "--seed", "-1"], None),
            (2, "--seed: must be a whole number from 0 to 18446744073709551615: 18446744073709551616",
             [*scan, "--seed", "18446744073709551616"], None),
            (2, "--seed: must be a whole number from 0 to 18446744073709551615: 1.5", [*scan, "--seed", "1.5"], None),
            (1, '<stdin>:3:2: score: not a number: "ab\\x01\\x7fc"', ["scan", "-", "--width", "1", "--windows", "2"],
             "position\tscore\n1\t0.5\n2\tab\x01\x7fc\n"),
            (1, "features.tsv:2: unknown column \"nosuch\" for --by; the header has: position, score",
             [*scan, "--by", "nosuch"], None),
            (2, "--end must be finite: --end nan", [*scan, "--end", "nan"], None),
            (1, "<stdin>:3: the row has 1 columns, no score (column 2)", ["scan", "-", "--width", "1", "--windows", "2"],
             "position\tscore\n1\t0.5\n2\n"),
            (1, "<stdin>: no data rows (the input is empty)", ["median", "-", "-w", "1"], ""),
            (1, "<stdin>: no data rows (the input has only a header)", ["median", "-", "-c", "v", "-w", "1"], "v\n"),
            (2, "--column must be a column number from 1 or a header name: --column -1",
             ["median", "-", "-c", "-1", "-w", "1"], "1.345\n"),
            (2, "--column must be a column number from 1 or a header name: --column 0",
             ["median", "-", "-c", "0", "-w", "1"], "1.345\n"),
            (1, '<stdin>:1: unknown column "value" for --column: the input has no header line '
                "(its first line is data)", ["median", "-", "-c", "value", "-w", "1"], "1.345\n2\n"),
            (1, "cannot read " + FIXTURES + ": it is a directory", ["median", FIXTURES, "-w", "1"], None),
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
        scan_help = " ".join(run("scan", "--help").stdout.split())
        self.assertIn("--method", scan_help)
        self.assertIn("features outside [start, end) stay among the N ranked features", scan_help)
        self.assertIn("from a pipe it is held whole", " ".join(run("median", "--help").stdout.split()))
        r = run("--version")
        self.assertEqual((r.returncode, r.stdout.strip().split(" ")[0]), (0, "quorvel"))


CSV_GENES = (
    'gene,description,position,score\n'
    'psbA,"photosystem II protein D1, putative",10,0.5\n'
    'rbcL,"large subunit ""RuBisCO""",20,0.25\n'
    '"matK","maturase K\n# not a comment: inside quotes\n(three lines)",30,0.75\n'
    'atpB,  "padded" ,40,1\n')


class Reading(ToolCase):
    """How cells are read: CSV quoting, comments, missing values, exact positions, numbers out."""

    def test_csv_quoting(self):
        _, body = self.ok("median", "-", "-c", "score", "-w", "1", stdin=CSV_GENES)
        self.assertEqual([m for _, m in body], ["0.5", "0.25", "0.75", "1"])
        names = ["photosystem II protein D1, putative", 'large subunit "RuBisCO"',
                 "maturase K\n# not a comment: inside quotes\n(three lines)", "padded"]
        untested = (f"quorvel scan: no window was tested in 4 of 4 groups ({', '.join(names)}): each "
                    "window sticks out of its range, holds no feature or holds them all\n")
        header, body = self.ok("scan", "-", "-p", "position", "-s", "score", "--by", "description",
                               "--width", "5", "--windows", "1", "--ties", "position", stdin=CSV_GENES,
                               stderr=untested)
        self.assertEqual(header[0], "description")
        self.assertEqual([r[0] for r in body][:2] + [body[-1][0]],
                         ["photosystem II protein D1, putative", 'large subunit "RuBisCO"', "padded"])
        # Line numbers stay those of the file after a cell that spans lines.
        self.fails(1, '<stdin>:8:4: score: not a number: "bad"', "median", "-", "-c", "score",
                   "-w", "1", stdin=CSV_GENES + "rpoB,x,50,bad\n")
        self.fails(1, "<stdin>:3:2: a quoted cell is not closed before the end of the input",
                   "median", "-", "-c", "1", "-w", "1", stdin='1,a\n2,b\n3,"open\n4,d\n')
        # A line end inside quotes belongs to the cell.
        r = run("scan", "-", "-p", "position", "-s", "score", "--by", "description", "--width", "5",
                "--windows", "1", "--ties", "position", stdin=CSV_GENES)
        self.assertIn("\nmaturase K\n# not a comment: inside quotes\n(three lines)\t", r.stdout)

    def test_how_a_table_is_cut_into_rows_and_cells(self):
        # --nan omit, so that a row read where there is none, or a missing cell read as a value,
        # shows as a sample more or less.
        for text, medians in [
                ("a\tb\n1\t2\n \t \n\t\n3\t4\n", ["2", "4"]),         # blanks alone are no row
                ("gene\tnote, in words\tb\nx\ty, z\t2\nw\tv\t4\n", ["2", "4"]),  # tabs before commas
                ('a,b\n1,2\n3,""\n5,6\n', ["2", "NA", "6"]),                  # "" is a missing cell
                ('a\tb\n1\t2\n3\t""\n5\t6\n', ["2", "NA", "6"]),
                ("a\tb\r1\t2\r3\t4\r", ["2", "4"]),                          # CR alone ends lines
                ("a\tb\r\n1\t2\r\n3\t4\r\n", ["2", "4"])]:
            with self.subTest(text=text):
                _, body = self.ok("median", "-", "-c", "b", "-w", "1", "--nan", "omit", stdin=text)
                self.assertEqual([m for _, m in body], medians)
        self.fails(1, '<stdin>:3:2: b: not a number: "x"', "median", "-", "-c", "b", "-w", "1",
                   stdin="a\tb\r1\t2\r3\tx\r")

    def test_utf16_is_refused_by_name(self):
        import tempfile
        # With the byte-order mark of either order, or none.
        for encoding, mark in [("utf-16", ""), ("utf-16-be", ""), ("utf-16-le", ""),
                               ("utf-16-be", "\ufeff")]:
            with self.subTest(encoding=encoding, mark=mark), tempfile.NamedTemporaryFile("wb") as f:
                f.write((mark + "value\n1\n2\n").encode(encoding))
                f.flush()
                self.fails(1, f"quorvel: {f.name}: UTF-16 is not supported: save the file as UTF-8",
                           "median", f.name, "-c", "value", "-w", "1")

    def test_only_a_line_starting_with_hash_is_a_comment(self):
        _, body = self.ok("median", "-", "-w", "1", stdin="#c\n1\n#  x\n2\n")
        self.assertEqual(body, [["0", "1"], ["1", "2"]])
        self.fails(1, '<stdin>:2:1: column 1: not a number: "#"', "median", "-", "-w", "1",
                   stdin="1\n  # indented\n2\n")

    def test_a_first_line_is_a_header_only_when_it_reads_as_names(self):
        # Text that begins as a number but is none is a mistyped sample, as on any other line.
        for text in ("0x10", "--5", "12abc", "+.5e"):
            for line, before in [(1, ""), (2, "7\n")]:
                with self.subTest(text=text, line=line):
                    self.fails(1, f'<stdin>:{line}:1: column 1: not a number: "{text}"', "median", "-",
                               "-w", "1", stdin=f"{before}{text}\n3\n8\n")
        self.fails(1, '<stdin>:1:2: column 2: not a number: "2nd"', "scan", "-", "--width", "1",
                   "--windows", "1", stdin="position\t2nd\n1\t5\n")
        # Names stay names, also when a number follows them, and a column asked for by name
        # makes the first line a header whatever it holds.
        for header in ("value", "x2", "-", "p-value"):
            with self.subTest(header=header):
                self.assertEqual(self.ok("median", "-", "-w", "1", stdin=f"{header}\n3\n8\n")[1],
                                 [["0", "3"], ["1", "8"]])
        self.assertEqual(self.ok("median", "-", "-c", "5prime", "-w", "1", stdin="5prime\n3\n")[1],
                         [["0", "3"]])

    def test_a_missing_value_is_a_sample_never_a_header(self):
        for text, place in [("NA", "1:1"), ("nan", "1:1"), ("NaN", "1:1")]:
            with self.subTest(text=text):
                self.fails(1, f'<stdin>:{place}: column 1: missing value "{text}" (--nan omit '
                              "leaves missing values out of their windows)",
                           "median", "-", "-w", "3", stdin=f"{text}\n3\n8\n1\n9\n")
        self.fails(1, '<stdin>:3:2: value: missing value "" (--nan omit', "median", "-", "-c",
                   "value", "-w", "1", stdin="id\tvalue\na\t1\nb\t\n")
        # Only these texts are missing: "na" is a mistyped value.
        self.fails(1, '<stdin>:2:1: column 1: not a number: "na"', "median", "-", "-w", "1",
                   "--nan", "omit", stdin="1\nna\n")
        # The scores of a scan have no missing values.
        self.fails(1, '<stdin>:1:2: column 2: not a number: "NA"', "scan", "-", "--width", "1",
                   "--windows", "1", stdin="1\tNA\n2\t3\n")

    def test_positions_beyond_2_to_the_53(self):
        ok = ["9007199254740992", "-9007199254740992", "1e20", "1.5e16", "4503599627370495.5",
              "1.606938044258990275541962092341162602522202993782792835301376e60"]  # 2^200
        for text in ok:
            with self.subTest(text=text):
                self.ok("scan", "-", "--width", "1", "--windows", "1", "--ties", "position",
                        stdin=f"{text}\t1\n")
        for text in ["9007199254740993", "9007199254740994", "-9007199254740993", "1e23",
                     "9007199254740993.0", "9007199254740992.5"]:
            with self.subTest(text=text):
                self.fails(1, f'<stdin>:2:1: column 1: "{text}" is beyond 2^53 = 9007199254740992, '
                              "where whole numbers do not all have a double of their own",
                           "scan", "-", "--width", "1", "--windows", "1", stdin=f"0\t1\n{text}\t2\n")

    def test_whole_numbers_print_as_integers(self):
        values = ["30000000", "1000000", "-4096", "9007199254740991", "0.5", "1e+300",
                  "1.5e-07", "9007199254740992"]
        _, body = self.ok("median", "-", "-w", "1", stdin="3e7\n1e+06\n-4096\n9007199254740991\n"
                          "0.5\n1e300\n1.5e-7\n9007199254740992\n")
        self.assertEqual([m for _, m in body], values)
        _, body = self.ok("scan", "-", "--start", "0", "--end", "60000000", "--width", "30000000",
                          "--windows", "2", "--ties", "position", stdin="1000000\t1\n40000000\t2\n")
        self.assertEqual([r[:3] for r in body], [["15000000", "0", "30000000"],
                                                 ["45000000", "30000000", "60000000"]])

    def test_empty_window_that_sticks_out_has_no_median(self):
        _, body = self.ok("scan", "-", "--start", "0", "--end", "60", "--width", "20",
                          "--windows", "6", "--ties", "position", stdin="20\t1\n30\t2\n40\t3\n")
        self.assertEqual(body[0][3:], ["0", "NA", "NA", "NA", "not_tested", "NA", "NA", "NA"])
        self.assertEqual(body[-1][3:], ["0", "NA", "NA", "NA", "not_tested", "NA", "NA", "NA"])

    def test_circular_window_up_to_2n_plus_2(self):
        _, body = self.ok("median", fixture("values.tsv"), "-c", "value", "-w", "12", "--circular")
        self.assertEqual([m for _, m in body], ["2"] * 5)
        self.fails(1, "values.tsv: --window 13 is longer than 2n + 2 for the 5 values of value on a circle",
                   "median", fixture("values.tsv"), "-c", "value", "-w", "13", "--circular")


class Output(ToolCase):
    GROUPS = "".join(f"g{g}\t{k}\t{(k * 7919 + g) % 101}\n" for g in range(12) for k in range(60))
    SCAN = ["scan", "-", "--by", "1", "-p", "2", "-s", "3", "--width", "10", "--windows", "7"]

    def test_jobs_give_the_output_of_one_job(self):
        one = run(*self.SCAN, "--jobs", "1", stdin=self.GROUPS)
        self.assertEqual(one.returncode, 0, one.stderr)
        self.assertEqual(len(one.stdout.splitlines()), 1 + 12 * 7)
        for jobs in ("3", "16"):
            many = run(*self.SCAN, "--jobs", jobs, stdin=self.GROUPS)
            self.assertEqual((many.stdout, many.stderr), (one.stdout, one.stderr), jobs)
        self.assertEqual(run(*self.SCAN, stdin=self.GROUPS).stdout, one.stdout)  # one per core
        # The failure reported is the earliest group's, as with one job.
        bad = self.GROUPS.replace("g3\t5\t", "g3\t1\t").replace("g9\t5\t", "g9\t1\t")
        for jobs in ("1", "4"):
            self.fails(1, "<stdin>:186:2: column 2 must be non-decreasing: column 2 on line 186 = 1 < "
                          "column 2 on line 185 = 4",
                       *self.SCAN, "--jobs", jobs, stdin=bad)
        self.fails(2, "--jobs", *self.SCAN, "--jobs", "0", stdin=self.GROUPS)

    def test_the_earliest_failing_group_is_reported_when_later_ones_fail_first(self):
        # Group a is long, so its failure (its last position out of order) comes after those
        # of the short groups b and c, which start beside it on their own threads.
        n = 500_000
        table = "".join(f"a\t{k}\t{k % 997}\n" for k in range(n)) + "a\t0\t1\n"
        table += "b\t5\t1\nb\t1\t2\nc\t5\t1\nc\t1\t2\n"
        for jobs in ("3", "1"):
            with self.subTest(jobs=jobs):
                self.fails(1, f"<stdin>:{n + 1}:2: column 2 must be non-decreasing: column 2 on line "
                              f"{n + 1} = 0 < column 2 on line {n} = {n - 1}",
                           "scan", "-", "--by", "1", "-p", "2", "-s", "3", "--width", "10",
                           "--windows", "3", "--jobs", jobs, stdin=table)

    def test_output_file_is_put_in_place_only_on_success(self):
        import tempfile
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "medians.tsv")
            r = run("median", "-", "-w", "2", "--output", target, stdin="1\n2\n3\n")
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
            with open(target) as f:
                self.assertEqual(f.read(), "index\tmedian\n0\t1\n1\t2\n")
            self.assertEqual(oct(os.stat(target).st_mode & 0o777), oct(0o666 & ~current_umask()))
            self.fails(1, "<stdin>:3:1: column 1: not a number", "median", "-", "-w", "2",
                       "-o", target, stdin="1\n2\nx\n")
            with open(target) as f:
                self.assertEqual(f.read(), "index\tmedian\n0\t1\n1\t2\n", "the old file stays")
            self.assertEqual(os.listdir(directory), ["medians.tsv"], "no temporary file is left")
            self.fails(1, "cannot write " + os.path.join(directory, "no", "such.tsv"), "median", "-",
                       "-w", "1", "-o", os.path.join(directory, "no", "such.tsv"), stdin="1\n")
            scan_target = os.path.join(directory, "scan.tsv")
            self.ok(*self.SCAN, "-o", scan_target, stdin=self.GROUPS)
            with open(scan_target) as f:
                self.assertEqual(f.read(), run(*self.SCAN, stdin=self.GROUPS).stdout)
        self.ok("median", "-", "-w", "1", "-o", os.devnull, stdin="1\n")  # written in place

    @unittest.skipIf(not os.environ.get("QUORVEL_FAILING_SYNC") or under_a_wrapper()
                     or os.environ.get("QUORVEL_SANITIZE"),
                     "needs the fsync shim preloaded into the tool alone")
    def test_an_output_the_disk_did_not_keep_is_a_failure(self):
        import tempfile
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "medians.tsv")
            with open(target, "w") as f:
                f.write("old\n")
            r = subprocess.run([TOOL, "median", "-", "-w", "1", "-o", target], input="1\n",
                               capture_output=True, encoding="utf-8", timeout=120,
                               env={**os.environ, "LD_PRELOAD": os.environ["QUORVEL_FAILING_SYNC"]})
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(f"cannot write {target}: Input/output error", r.stderr)
            with open(target) as f:
                self.assertEqual(f.read(), "old\n", "the old file stays")
            self.assertEqual(os.listdir(directory), ["medians.tsv"], "no temporary file is left")


    def test_output_keeps_the_mode_owner_and_links_of_the_file_it_replaces(self):
        import stat
        import tempfile
        new = "index\tmedian\n0\t5\n"
        with tempfile.TemporaryDirectory() as directory:
            def path(*names):
                return os.path.join(directory, *names)

            def write(target):
                self.ok("median", "-", "-w", "1", "-o", target, stdin="5\n")

            def old(target, mode=None):
                with open(target, "w") as f:
                    f.write("old\n")
                if mode is not None:
                    os.chmod(target, mode)

            def read(target):
                with open(target) as f:
                    return f.read()

            for mode in (0o600, 0o640, 0o444):  # a private result stays private
                with self.subTest(mode=oct(mode)):
                    old(path(f"mode{mode:o}.tsv"), mode)
                    write(path(f"mode{mode:o}.tsv"))
                    self.assertEqual(read(path(f"mode{mode:o}.tsv")), new)
                    self.assertEqual(stat.S_IMODE(os.stat(path(f"mode{mode:o}.tsv")).st_mode), mode)
            if os.geteuid() == 0:  # only root may give a file to another user
                old(path("owned.tsv"), 0o640)
                os.chown(path("owned.tsv"), 4321, 4322)
                write(path("owned.tsv"))
                info = os.stat(path("owned.tsv"))
                self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)), (4321, 4322, 0o640))
            # A symbolic link is written through, to the end of a chain of them, and stays.
            os.mkdir(path("data"))
            old(path("data", "target.tsv"), 0o640)
            os.symlink(os.path.join("data", "target.tsv"), path("relative"))
            os.symlink(path("relative"), path("chained"))
            write(path("chained"))
            self.assertTrue(os.path.islink(path("chained")) and os.path.islink(path("relative")))
            self.assertEqual(read(path("data", "target.tsv")), new)
            self.assertEqual(stat.S_IMODE(os.stat(path("data", "target.tsv")).st_mode), 0o640)
            os.symlink("made.tsv", path("dangling"))  # a link to nothing names the file to make
            write(path("dangling"))
            self.assertTrue(os.path.islink(path("dangling")))
            self.assertEqual(read(path("made.tsv")), new)
            # A file of two hard links is replaced under the name given; the other keeps the old.
            old(path("first.tsv"))
            os.link(path("first.tsv"), path("second.tsv"))
            write(path("first.tsv"))
            self.assertEqual((read(path("first.tsv")), read(path("second.tsv"))), (new, "old\n"))
            left = [n for d in (directory, path("data")) for n in os.listdir(d) if "quorvel-tmp" in n]
            self.assertEqual(left, [], "no temporary file is left")
        help_text = " ".join(run("median", "--help").stdout.split())
        self.assertIn("can leave its temporary file behind: .NAME.quorvel-tmp-PID-XXXXXX", help_text)
        self.assertIn("its other names keeping the old contents", help_text)

    def test_rows_and_plot_are_put_in_place_together(self):
        import tempfile
        with tempfile.TemporaryDirectory() as directory:
            table, plot = os.path.join(directory, "scan.tsv"), os.path.join(directory, "scan.svg")
            for name, text in ((table, "old rows\n"), (plot, "old plot\n")):
                with open(name, "w") as f:
                    f.write(text)
            # A full disk under either file leaves both old files as they were.
            self.fails(1, "cannot write /dev/full: No space left on device", *self.SCAN, "-o",
                       "/dev/full", "--plot", plot, stdin=self.GROUPS)
            self.fails(1, "cannot write /dev/full: No space left on device", *self.SCAN, "-o",
                       table, "--plot", "/dev/full", stdin=self.GROUPS)
            for name, text in ((table, "old rows\n"), (plot, "old plot\n")):
                with open(name) as f:
                    self.assertEqual(f.read(), text, name)
            self.assertEqual(sorted(os.listdir(directory)), ["scan.svg", "scan.tsv"])
            self.ok(*self.SCAN, "-o", table, "--plot", plot, stdin=self.GROUPS)
            with open(table) as f:
                self.assertEqual(f.read(), run(*self.SCAN, stdin=self.GROUPS).stdout)
            with open(plot) as f:
                self.assertIn("<svg", f.read())
            self.fails(2, "two outputs of one run name the same file: " + table, *self.SCAN,
                       "-o", os.path.join(directory, ".", "scan.tsv"), "--plot", table, stdin=self.GROUPS)

    def test_an_interrupted_run_leaves_no_file(self):
        import signal
        import tempfile
        import time
        for stop in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=stop.name), tempfile.TemporaryDirectory() as directory:
                target = os.path.join(directory, "medians.tsv")
                # The tool leaves a signal alone that it was started ignoring (as a shell's
                # background job inherits SIGINT), so the child starts with the default, as
                # from a terminal.
                child = subprocess.Popen([TOOL, "median", "-", "-w", "3", "-o", target],
                                         stdin=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                         preexec_fn=lambda: signal.signal(stop, signal.SIG_DFL))
                child.stdin.write(b"1\n2\n3\n")
                child.stdin.flush()
                deadline = time.monotonic() + 30
                while not os.listdir(directory) and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertEqual(len(os.listdir(directory)), 1, "the temporary file is there")
                # Named so that one left by a run killed outright can be told for what it is.
                self.assertRegex(os.listdir(directory)[0],
                                 rf"^\.medians\.tsv\.quorvel-tmp-{child.pid}-\w{{6}}$")
                child.send_signal(stop)
                self.assertEqual(child.wait(timeout=30), -stop)
                child.stdin.close()
                self.assertEqual(os.listdir(directory), [])

    def test_plot_is_one_svg_panel_per_group(self):
        import tempfile
        import xml.etree.ElementTree as ET
        with tempfile.TemporaryDirectory() as directory:
            svg = os.path.join(directory, "scan.svg")
            table = "chrom\tpos_bp\tgc\n" + self.GROUPS[:self.GROUPS.index("g3\t")]
            header, body = self.ok("scan", "-", "--by", "chrom", "-p", "pos_bp", "-s", "gc",
                                   "--width", "10", "--windows", "7", "--plot", svg, stdin=table)
            root = ET.parse(svg).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        texts = [t.text for t in root.iter(ns + "text")]
        self.assertEqual(texts[0], "<stdin>")
        for name in ("g0", "g1", "g2", "pos_bp", "q = 0.05 (bh)"):
            self.assertIn(name, texts)
        self.assertEqual(texts.count("q = 0.05 (bh)"), 3)
        dashed = [l for l in root.iter(ns + "line") if l.get("stroke-dasharray")]
        self.assertEqual(len(dashed), 3, "the run's threshold in each of the three panels")
        frames = [r for r in root.iter(ns + "rect") if r.get("stroke") == "#444"]
        heights = {round(float(f.get("y")) + float(f.get("height")) - float(l.get("y1")), 1)
                   for f, l in zip(frames, dashed)}
        self.assertEqual(len(heights), 1, "at one height in every panel: q counts every window")
        # Tested windows are marked in a class's colour (filled only where significant), the
        # untested ones in grey; the legend's marks are the larger ones.
        marks = [c for c in root.iter(ns + "circle") if c.get("r") != "3.5"]
        coloured = [c for c in marks if "#999999" not in (c.get("fill"), c.get("stroke"))]
        tested = sum(r[8] == "tested" for r in body)
        self.assertEqual(len(coloured), tested, "one coloured mark per tested window")
        self.assertEqual(len(marks), len(body), "one mark per window")
        self.fails(2, "--alpha must lie between 0 and 1: --alpha 1", *self.SCAN, "--plot", svg,
                   "--alpha", "1", stdin=self.GROUPS)


    def test_plot_colours_by_tail_fills_the_significant_and_breaks_at_untested(self):
        import tempfile
        import xml.etree.ElementTree as ET
        with tempfile.TemporaryDirectory() as directory:
            svg = os.path.join(directory, "scan.svg")
            # The worked example: window 1 low (p_two 8/15), window 2 high (p_two 1/3), both
            # at most 0.6; window 4 low at p_two 2/3, above it; window 3 empty.
            self.ok("scan", fixture("features.tsv"), "--start", "0", "--end", "60", "--width", "10",
                    "--windows", "6", "--plot", svg, "--fdr", "0.6", "--adjust", "none")
            root = ET.parse(svg).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        marks = [(c.get("fill"), c.get("stroke")) for c in root.iter(ns + "circle") if c.get("r") == "3.0"]
        red, blue, grey = "#c0392b", "#2166ac", "#999999"
        self.assertEqual(marks, [("none", blue), (blue, None), (red, None), ("none", grey),
                                 ("none", blue), ("none", red)])
        bands = [r.get("fill") for r in root.iter(ns + "rect") if r.get("fill-opacity")]
        self.assertEqual(bands, [blue, red], "only the significant windows are shaded")
        (path,) = root.iter(ns + "path")
        self.assertEqual(path.get("d").count("M"), 2, "the curve breaks at the empty window")
        # One dashed line, at the largest p_two whose q reaches the level: window 1's.
        (line,) = [l for l in root.iter(ns + "line") if l.get("stroke-dasharray")]
        window_1 = [c for c in root.iter(ns + "circle") if c.get("r") == "3.0"][1]
        self.assertAlmostEqual(float(line.get("y1")), float(window_1.get("cy")), delta=0.11)
        self.assertIn("p_two = 0.6", [t.text for t in root.iter(ns + "text")])


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


EXAMPLE_WINDOWS = [  # window, features, median, p_upper, p_lower of the README's first scan
    (0, "16", "61.5", 0.6030295490032798, 0.41125900205082544),
    (5, "13", "65", 0.511937789445569, 0.511937789445569),
    (9, "20", "87.5", 0.035790261062013703, 0.9678280605111425),
    (35, "12", "108", 0.001365651098455925, 0.9988246761921431),
]

ECG_MEDIANS = {  # window: {first sample of the window: its lower median}
    361: {0: "996", 1000: "942", 54321: "978", 107639: "963"},
    360: {0: "996", 1000: "941", 54321: "977", 107640: "963"},  # the lower of the two middles
}


class Example(ToolCase):
    def test_chloroplast_gc_scan(self):
        r = run("scan", os.path.join(EXAMPLES, "chloroplast-genes.tsv"),
                "--position", "position", "--score", "gc", "--start", "0",
                "--end", "154478", "--circular", "--width", "20000", "--windows", "40")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("39 of 129 features (30%) share their score", r.stderr)
        _, body = rows(r.stdout)
        self.assertEqual(len(body), 40)
        self.assertTrue(all(r[7] == "tested" for r in body))
        # The inverted repeats (GC-rich rRNA genes) stand out: some window's upper tail is small.
        self.assertLess(min(float(r[5]) for r in body), 0.01)
        for r in body:
            self.assertTrue(0 <= float(r[5]) <= 1 and 0 <= float(r[6]) <= 1 + 1e-12, r)
        # A few windows pinned: counts and medians (even counts among them, whose median is the
        # mean of two ranks) from the ties drawn with seed 1, and tails that agree with the
        # exact rationals of the hypergeometric sums for N = 129 to within 1e-14.
        for k, count, median, upper, lower in EXAMPLE_WINDOWS:
            with self.subTest(window=k):
                self.assertEqual(body[k][3:5], [count, median])
                self.assertAlmostEqual(float(body[k][5]) / upper, 1, places=12)
                self.assertAlmostEqual(float(body[k][6]) / lower, 1, places=12)

    def test_ecg_running_median(self):
        header, body = self.ok("median", os.path.join(EXAMPLES, "ecg-360hz.txt"), "--window", "361")
        self.assertEqual(header, ["index", "median"])
        self.assertEqual(len(body), 108000 - 361 + 1)
        _, circular = self.ok("median", os.path.join(EXAMPLES, "ecg-360hz.txt"), "-w", "361", "--circular")
        self.assertEqual(len(circular), 108000)
        # A linear window starting at k is the circular window centred on k + 180.
        self.assertEqual([m for _, m in body[:1000]], [m for _, m in circular[180:1180]])
        _, even = self.ok("median", os.path.join(EXAMPLES, "ecg-360hz.txt"), "--window", "360")
        for w, rows_of_w in ((361, body), (360, even)):
            for k, median in ECG_MEDIANS[w].items():
                self.assertEqual(rows_of_w[k], [str(k), median], w)


def random_genome(seed, lengths, features, planted=(), shift=1.5):
    """A bedGraph of one-base features on chromosomes c0.. of `lengths`, N(0, 1) scores shifted
    by sign * shift inside each planted (chromosome, start, end, sign)."""
    import random
    draw = random.Random(seed)
    total = sum(lengths)
    lines = ['track type=bedGraph name="random"\n', "browser position c0:1-1000\n"]
    for c, length in enumerate(lengths):
        positions = sorted(draw.randrange(length) for _ in range(features * length // total))
        for p in positions:
            score = draw.gauss(0, 1)
            for pc, start, end, sign in planted:
                if pc == c and start <= p < end:
                    score += sign * shift
            lines.append(f"c{c}\t{p}\t{p + 1}\t{score:.6f}\n")
    return "".join(lines)


def bed_lines(text):
    return [line.split("\t") for line in text.splitlines()
            if line and not line.startswith(("#", "track", "browser"))]


class Genome(ToolCase):
    """A genome scanned as one answer: q over every window of the run, regions, a track, the
    step rule, BED input, and the calibration of the whole on null and planted genomes."""

    LENGTHS = [1_000_000, 2_000_000, 1_500_000]
    SCAN = ["--width", "200000", "--step", "50000"]

    def scan_genome(self, text, *extra, stderr=""):
        import tempfile
        with tempfile.TemporaryDirectory() as directory:
            sizes, regions, track = (os.path.join(directory, n) for n in ("g.sizes", "r.bed", "t.bg"))
            with open(sizes, "w") as f:
                f.writelines(f"c{c}\t{l}\n" for c, l in enumerate(self.LENGTHS))
            r = run("scan", "-", "--anchor", "mid", "--sizes", sizes, *self.SCAN, "--regions",
                    regions, "--bedgraph", track, *extra, stdin=text)
            self.assertEqual(r.returncode, 0, r.stderr)
            if stderr is not None:
                self.assertEqual(r.stderr, stderr)
            with open(regions) as f, open(track) as g:
                return rows(r.stdout), f.read(), g.read()

    def check_bed(self, lines, intervals_may_touch=True):
        """Whole coordinates 0 <= start < end <= length, sorted by group then start; and for a
        track, no overlaps."""
        order = {f"c{c}": c for c in range(len(self.LENGTHS))}
        previous = None
        for cells in lines:
            chrom, start, end = cells[0], int(cells[1]), int(cells[2])
            self.assertTrue(0 <= start < end <= self.LENGTHS[order[chrom]], cells)
            key = (order[chrom], start)
            if previous is not None:
                self.assertLessEqual(previous[:2], key, cells)
                if not intervals_may_touch and previous[0] == key[0]:
                    self.assertLessEqual(previous[2], start, "no overlaps in a track")
            previous = (order[chrom], start, end)

    def test_planted_regions_are_found_and_the_files_are_valid_bed(self):
        # A high and a low region on each chromosome: ranked within its group, one strong
        # region alone makes the rest of the group read the other way (docs/genome_scans.md).
        planted = [(0, 200_000, 300_000, 1), (0, 600_000, 700_000, -1),
                   (1, 400_000, 500_000, -1), (1, 1_200_000, 1_300_000, 1),
                   (2, 300_000, 400_000, 1), (2, 900_000, 1_000_000, -1)]
        (header, body), regions, track = self.scan_genome(
            random_genome(3, self.LENGTHS, 6000, planted, shift=2.5))
        self.assertEqual(header[-3:], ["p_two", "q", "median_score"])
        found = bed_lines(regions)
        self.assertTrue(regions.startswith("#chrom\tstart\tend\tname\tscore\tstrand\tdirection\t"
                                           "windows\tfeatures\tp\tq\n"))
        self.check_bed(found)
        for c, start, end, sign in planted:
            hits = [r for r in found if r[0] == f"c{c}" and int(r[1]) < end and int(r[2]) > start]
            self.assertTrue(hits, f"planted region on c{c}")
            self.assertEqual({r[6] for r in hits}, {"high" if sign > 0 else "low"}, hits)
            self.assertTrue(all(0 <= int(r[4]) <= 1000 and r[5] == "." for r in hits))
        # Windows significant away from every planted region stay near the FDR's share.
        significant = [r for r in body if r[8] == "tested" and float(r[10]) <= 0.05]
        outside = [r for r in significant if not any(
            r[0] == f"c{c}" and float(r[2]) < e and float(r[3]) > s for c, s, e, _ in planted)]
        self.assertGreater(len(significant), 10)
        self.assertLessEqual(len(outside) / len(significant), 0.1)
        self.assertTrue(track.startswith("track type=bedGraph"))
        values = bed_lines(track)
        self.check_bed(values, intervals_may_touch=False)
        tested = [r for r in body if r[8] == "tested"]
        self.assertEqual(len(values), len(tested), "one track line per tested window")
        for line, row in zip(values, tested):
            self.assertAlmostEqual(float(line[3]), -math.log10(max(float(row[9]), 1e-300)), places=9)

    def test_null_genomes_rarely_give_any_region(self):
        runs = 120
        with_region = 0
        for seed in range(runs):
            _, regions, _ = self.scan_genome(random_genome(100 + seed, self.LENGTHS, 3000),
                                             "--jobs", "1", stderr=None)
            with_region += bool(bed_lines(regions))
        # BH at 0.05 under the global null: any region in about 5% of the runs (binomial sd 2%).
        self.assertLessEqual(with_region / runs, 0.1)

    def test_q_is_over_every_window_of_the_run(self):
        text = random_genome(5, self.LENGTHS, 3000)
        (_, body), _, _ = self.scan_genome(text)
        p = [float(r[9]) for r in body if r[8] == "tested"]
        q = [float(r[10]) for r in body if r[8] == "tested"]
        order = sorted(range(len(p)), key=lambda k: (p[k], k))
        running, want = 1.0, [0.0] * len(p)
        for i in reversed(range(len(order))):
            running = min(running, len(p) * p[order[i]] / (i + 1))
            want[order[i]] = min(1.0, running)
        for got, expected in zip(q, want):
            self.assertAlmostEqual(got, expected, delta=1e-15)
        # p_two doubles the smaller tail; the median score is a score of the data.
        for r in body:
            if r[8] == "tested":
                self.assertEqual(float(r[9]), min(1.0, 2 * min(float(r[6]), float(r[7]))))
        (_, none), _, _ = self.scan_genome(text, "--adjust", "none")
        self.assertEqual([r[10] for r in none], [r[9] for r in none], "q is p_two")
        (_, jobs), _, _ = self.scan_genome(text, "--jobs", "3")
        self.assertEqual(jobs, body, "the same rows on three jobs")

    def test_step_lays_the_same_spacing_on_every_group(self):
        (_, body), _, _ = self.scan_genome(random_genome(6, self.LENGTHS, 600), stderr=None)
        counts = {c: sum(r[0] == f"c{c}" for r in body) for c in range(3)}
        self.assertEqual(counts, {0: 20, 1: 40, 2: 30})
        self.fails(2, "--step and --windows must not both be given", "scan", "-", *self.SCAN,
                   "--windows", "5", stdin="1\t1\n")
        self.fails(2, "--windows or --step must be given", "scan", "-", "--width", "5", stdin="1\t1\n")

    def test_ranks_over_the_whole_run(self):
        text = random_genome(7, self.LENGTHS, 3000)
        (_, group), _, _ = self.scan_genome(text)
        (_, every), _, _ = self.scan_genome(text, "--ranks", "all")
        medians = [float(r[5]) for r in every if r[5] != "NA"]
        self.assertGreater(max(medians), 1100, "ranks of all 3000 features, not of one group")
        self.assertEqual([r[:5] for r in every], [r[:5] for r in group], "the same windows")

    def test_bed_input_edges_and_refusals(self):
        import tempfile
        bed = 'track name="x"\nbrowser hide all\n#c\nc0\t10\t20\t1.5\nc0\t30\t31\t2.5\nc1\t0\t4\t-1\n'
        header, body = self.ok("scan", "-", "--anchor", "start", "--width", "10", "--windows", "1",
                               stdin=bed, stderr=None)
        self.assertEqual(header[0], "chrom", "a track line is no header")
        self.assertEqual([r[0] for r in body], ["c0", "c1"])
        for anchor, want in (("start", "10"), ("mid", "14.5"), ("end", "19")):
            _, body = self.ok("scan", "-", "--anchor", anchor, "--width", "100", "--windows", "1",
                              "--start", "0", "--end", "100", "--sort", stdin=bed.replace("c1", "c0"),
                              stderr=None)
            self.assertEqual(body[0][4], "3")
        with tempfile.NamedTemporaryFile("w", suffix=".sizes") as sizes:
            sizes.write("c0\t25\nc1\t100\n")
            sizes.flush()
            self.fails(1, "<stdin>:5:2: position on line 5 = 30 lies at or beyond the group's "
                          "length 25 (its range is [0, 25)) (group c0)",
                       "scan", "-", "--anchor", "start", "--sizes", sizes.name, "--width", "10",
                       "--windows", "2", stdin=bed)
        # A run that cannot fit is refused before it starts, with the figure (the limit set
        # here, so that the refusal does not depend on this machine's memory).
        refused = subprocess.run(
            [TOOL, "scan", "-", "--width", "1", "--windows", "100000000"], input="1\t1\n2\t2\n",
            capture_output=True, encoding="utf-8", timeout=60,
            env={**os.environ, "QUORVEL_MEMORY_LIMIT": "100000000"})
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(refused.stdout, "")
        self.assertRegex(refused.stderr, r"^quorvel: <stdin>: the scan of 100000000 windows needs "
                                         r"about 1[5-9]\d\d MB and 96 MB are available; fewer")

    def test_a_group_with_no_tested_window_is_named_once(self):
        text = "a\t1\t1\na\t2\t2\nb\t1\t3\nb\t500\t1\nb\t900\t2\nb\t1200\t0\n"
        r = run("scan", "-", "--by", "1", "-p", "2", "-s", "3", "--width", "300", "--windows", "4",
                "--start", "0", "--end", "1600", stdin=text)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "quorvel scan: no window was tested in 1 of 2 groups (a): each "
                                   "window sticks out of its range, holds no feature or holds them all\n")


if __name__ == "__main__":
    unittest.main()
