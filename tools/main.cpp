// quorvel: running lower medians and positional median significance from the command line.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>

#include "commands.hpp"
#include "errors.hpp"

namespace {

using namespace quorvel::tool;

// Messages go to standard error because standard output may be carrying the rows. The code is
// handed back unchanged, so that main can report and leave in one statement: return fail(...).
int fail(const std::string& message, int code) {
    std::cerr << "quorvel: " << message << '\n';
    return code;
}

// Whole numbers on the command line are decimal. CLI11 alone reads 0x10 as 16, 010 as 8 and
// an empty text as 0: here leading zeros are dropped (010 is 10) and a text that begins as a
// number but is not decimal digits is refused, as is an empty one; other text is left for the
// conversion to refuse. With `least`, a smaller number is refused too.
CLI::Validator decimal(std::optional<std::int64_t> least = std::nullopt) {
    // The lambda takes the text by reference and rewrites it, which is why the options attach it
    // with transform(): CLI11 runs a check() on a copy and would lose the new text. An empty
    // result means accepted; any other result is the error message. CLI11's own conversion into
    // the bound field comes afterwards and sees the rewritten text.
    return CLI::Validator(
        [least](std::string& text) -> std::string {
            // One leading sign is set aside so that the digit tests see the number alone. A bare
            // "+" leaves no digits and is not taken for a number below.
            const bool signed_text = !text.empty() && (text[0] == '+' || text[0] == '-');
            const std::string digits = text.substr(signed_text ? 1 : 0);
            const bool decimal_digits =
                !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
            // Three cases part here. "0x10" and "3.5" start with a digit but hold something else,
            // so they are refused; so is "-0x10", whose sign is already off. An empty text is
            // refused as well. "abc" returns as accepted from here, and CLI11's conversion to an
            // integer then rejects it with its own message.
            if (!decimal_digits) {
                const bool number_like = !digits.empty() && digits[0] >= '0' && digits[0] <= '9';
                if (text.empty() || number_like)
                    return "must be a whole number in decimal digits: \"" + text + "\"";
                return "";
            }
            // For a text of zeros alone find_first_not_of gives npos, and the min brings that back
            // to the last digit: "000" gives 2 and keeps "0", where npos itself would make substr
            // throw. "010" gives 1 and keeps "10".
            const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
            // The sign goes back in front of the shortened digits, so "-007" becomes "-7" and
            // "+010" becomes "+10".
            text = text.substr(0, signed_text ? 1 : 0) + digits.substr(first);
            std::int64_t value = 0;
            // std::from_chars accepts a minus but no plus, so the comparison, worth 0 or 1, steps
            // over a leading plus. Reading text[0] is fine here because at least one digit is
            // known to be present.
            const auto r = std::from_chars(text.data() + (text[0] == '+'), text.data() + text.size(), value);
            // A number too long for 64 bits leaves value at 0 with an error code. Without the test
            // of r.ec, decimal(1) would answer twenty nines with "must be at least 1"; as it is,
            // the text passes on to the conversion, which knows the range of the field's type.
            if (least && r.ec == std::errc() && value < *least)
                return "must be at least " + std::to_string(*least) + ": " + text;
            return "";
        },
        "");
}

// Both subcommands register the option through this function, so its name and help text stay the
// same for the two. The path is bound by reference and must outlive the parse.
void add_output(CLI::App* cmd, std::string& path) {
    cmd->add_option("-o,--output", path,
                    "Write the rows to this file instead of standard output: under a temporary "
                    "name in the same directory, renamed into place when all went well, so that a "
                    "failed run leaves no partial file. A file it replaces keeps its permissions "
                    "(and owner and group where allowed); a symbolic link is written through: its "
                    "target is replaced (the temporary file in the target's directory) and the link "
                    "stays; a file of several hard links is replaced under "
                    "this name only, its other names keeping the old contents. A run killed "
                    "outright (kill -9, a power cut) can leave its temporary file behind: "
                    ".NAME.quorvel-tmp-PID-XXXXXX, which may be removed")
        ->capture_default_str();
}

// Registers the subcommand without running anything. CLI11 keeps references to the fields of o and
// writes them during app.parse, so o has to stay alive and in place until then. The window option
// is handed back through the last parameter because main asks after the parse whether it was
// given; the option itself belongs to the app.
void add_median(CLI::App& app, median_options& o, CLI::Option*& window) {
    CLI::App* cmd = app.add_subcommand(
        "median",
        "Running lower median (or another order statistic) of one column of numbers. Writes one "
        "row per window: the index of the sample it belongs to (--align: its first, centre or "
        "last sample; a circular window's centre sample), and the median. With --position and "
        "--width the windows lie along a column of positions (or times): one row per sample, "
        "index, position and median.\n"
        "Memory: a linear signal streams, from a file or a pipe, in memory set by the window, "
        "whatever its length; rows are written as they are computed, so after an error part-way "
        "the rows already written to standard output stay (with --output no file is left). A "
        "circular signal streams from a file (read twice); from a pipe it is held whole in memory. "
        "--edges partial or nan and --position hold the signal in memory.");
    cmd->add_option("input", o.input, "Input file: TSV, CSV or blank-separated; - for standard input")
        ->capture_default_str();
    cmd->add_option("-c,--column", o.column, "Column of the values, by header name or number from 1")
        ->capture_default_str();
    // Not marked required, since --position with --width lays windows without it. decimal() is
    // given no least value here, so a 0 passes the parse and reaches o.window as it is.
    window = cmd->add_option("-w,--window", o.window,
                             "Window length in samples (1 or more); not with --position")
                 ->transform(decimal());
    cmd->add_flag("--circular", o.circular, "The last sample is followed by the first");
    // The pointer is kept for the excludes() of --quantile below. The field is a std::optional, so
    // its being unset already says that the option was not given, and main needs no count for it.
    // The upper bound in the help depends on another option and is not tested at this point.
    CLI::Option* order = cmd->add_option(
        "--order", o.order, "Write each window's A-th smallest value (1 <= A <= --window)")
        ->transform(decimal());
    // excludes() works both ways in CLI11: --order together with --quantile is a parse error in
    // either order, which main turns into the usage exit code.
    cmd->add_option("--quantile", o.quantile,
                    "Write each window's Q quantile (0..1) by numpy's method --interpolation "
                    "(default: 0.5, the lower median)")
        ->excludes(order);
    // IsMember without a filter compares exactly, so "Linear" is refused. The field therefore
    // holds one of the five listed spellings after a successful parse; a new method has to be
    // added to this list as well as to the code that reads the string.
    cmd->add_option("--interpolation", o.interpolation,
                    "How a quantile between two values of a window is read, as numpy's methods: "
                    "lower, higher, nearest, midpoint (the mean of the two: the median of pandas and "
                    "bottleneck) or linear. Not for --order")
        ->check(CLI::IsMember({"lower", "higher", "nearest", "midpoint", "linear"}))
        ->capture_default_str();
    // No default is captured for the help, because it depends on another option: left for windows
    // counted in samples, right with --position.
    cmd->add_option("--align", o.align,
                    "Which sample a linear window belongs to: left (its first; the default), center "
                    "(its centre, one further forward than back for an even window) or right (its "
                    "last; the default with --position, as pandas)")
        ->check(CLI::IsMember({"left", "center", "right"}));
    cmd->add_option("--edges", o.edges,
                    "The ends of a linear signal: valid (the whole windows only), partial (one row "
                    "per sample, windows cut to the signal and counted against --min-count) or nan "
                    "(one row per sample, NA where the window sticks out)")
        ->check(CLI::IsMember({"valid", "partial", "nan"}))
        ->capture_default_str();
    // Kept as a pointer so that --width can name it as a requirement.
    CLI::Option* position = cmd->add_option(
        "--position", o.position,
        "Column of non-decreasing positions (numbers): each window holds the samples within "
        "--width of its sample's position, on the side --align says");
    // needs() runs one way: --width without --position is a parse error, while --position without
    // --width gets through the parser, with o.width left unset.
    cmd->add_option("--width", o.width, "With --position: the windows' width (above 0)")
        ->needs(position);
    cmd->add_option("--closed", o.closed,
                    "With --position: which ends belong to a window: right, left, both or neither")
        ->check(CLI::IsMember({"right", "left", "both", "neither"}))
        ->capture_default_str();
    cmd->add_option("--nan", o.nan,
                    "Missing values (NA, NaN or an empty cell): raise = an error naming its line; "
                    "omit = each window's statistic of the values it has, NA where fewer than "
                    "--min-count remain (with --order, fewer than A). In a one-column signal a blank "
                    "line between values is a missing value; inf and -inf are values")
        ->check(CLI::IsMember({"raise", "omit"}))
        ->capture_default_str();
    cmd->add_option("--min-count", o.min_count,
                    "The fewest values a window needs (at most --window): fewer (NaNs left out, or "
                    "cut at an edge) write NA")
        ->transform(decimal())
        ->capture_default_str();
    cmd->add_option("--method", o.method,
                    "How windows are computed: auto (by cost), sorted (a sorted window), table (a "
                    "counting table), entry (the module's entry routines); all give the same values")
        ->check(CLI::IsMember({"auto", "sorted", "table", "entry"}))
        ->capture_default_str();
    // No least value is passed to decimal(), because 0 is a meaningful request here: every core.
    // Compare --jobs of the scan, where a typed 0 is refused.
    cmd->add_option("--threads", o.threads,
                    "Threads for the windows: 1 streams the signal on one thread; N reads it whole "
                    "and cuts it into N blocks, one a thread (0: every core); the rows are the same")
        ->transform(decimal())
        ->capture_default_str();
    add_output(cmd, o.output);
}

// The options main() asks of after parsing: whether they were given.
struct scan_given {
    // These stay null until add_scan fills them, and main calls count() on each without a test, so
    // add_scan has to run first and set all six. The options belong to the app and live as long as
    // it does. A count is needed because the bound fields are plain values: "--start 0" leaves the
    // same 0 in scan_options as no --start at all.
    CLI::Option* start = nullptr;
    CLI::Option* end = nullptr;
    CLI::Option* windows = nullptr;
    CLI::Option* step = nullptr;
    CLI::Option* score = nullptr;
    CLI::Option* alpha = nullptr;
};

// Binds the fields of o by reference, as add_median does, and stores in given the options whose
// presence matters beyond their value. An option added to scan_given must be assigned here too, or
// main would call count() through a null pointer.
void add_scan(CLI::App& app, scan_options& o, scan_given& given) {
    CLI::App* cmd = app.add_subcommand(
        "scan",
        "Positional median scan: ranks the scores (lowest rank 1) and writes one row per window: "
        "centre, lo, hi, features, median (the window's median rank), p_upper, p_lower, status "
        "(tested, not_tested, empty), p_two, q and median_score (the lower median of the "
        "window's scores, in their units).\n"
        "What each p-value means, M being the window's median rank under the null that its "
        "features are a random draw of the ranked features (of its group, or with --ranks all "
        "of the whole run): p_upper = P(M >= median), evidence of high scores; p_lower = P(M <= "
        "median), of low scores; p_two = min(1, 2 min(p_upper, p_lower)), the two-sided p of "
        "the window alone; q = p_two adjusted (--adjust) over every tested window of the run, "
        "all groups of --by together: a window with q <= --fdr is significant at that false "
        "discovery rate. Read q, not p: with tens of thousands of windows some p_two fall below "
        "0.05 in pure noise.\n"
        "Window edges: lo and hi are the core's grid edges (a window holds the positions with "
        "lo <= position < hi), fractional where the step is; on a circle they may lie beyond "
        "[start, end). --regions and --bedgraph write whole, 0-based, half-open coordinates "
        "inside each group's range: a region from floor(lo) of its first window to ceil(hi) of "
        "its last, a track cell from floor(start + k step) to floor(start + (k + 1) step).\n"
        "BED and bedGraph input (a file named .bed, .bedgraph or .bg, or any input with "
        "--anchor): columns chrom, start, end, score[, ...]; --by is column 1 and --score "
        "column 4 unless given; track, browser and # lines are skipped.\n"
        "Memory: per window the run keeps its q (8 B, adjusted in place of p_two, and 4 B of "
        "scratch) and writes the rows in a second pass once q is known (rows up to 64 MB are kept "
        "from the first instead); with --adjust none and no --regions, --bedgraph or "
        "--plot the rows stream in one pass. A run that would not fit in the memory the machine "
        "gives (or QUORVEL_MEMORY_LIMIT, in bytes) is refused before it starts, with the figure.");
    cmd->add_option("input", o.input, "Input file: TSV, CSV or blank-separated; - for standard input")
        ->capture_default_str();
    cmd->add_option("-p,--position", o.position, "Column of the positions, by name or number from 1")
        ->capture_default_str();
    // The default shown in the help is the one for plain tables. BED input has its scores in
    // another column, so a score column the user typed must be told apart from the default even
    // when the two are equal; given.score carries that to main.
    given.score = cmd->add_option("-s,--score", o.score,
                                  "Column of the scores, by name or number from 1 (BED: 4)")
                      ->capture_default_str();
    // No default is captured for the help: it depends on the data for a linear range and is 0 for
    // a circle, so showing the field's initial 0 would be wrong for linear scans. The same holds
    // for --end.
    given.start = cmd->add_option(
        "--start",
        o.start,
        "Start of the range (default: linear, the smallest position; circular, 0). On a linear "
        "range, features outside [start, end) stay among the N ranked features: the windows "
        "count only those inside, the ranks and the p-values count them all");
    given.end = cmd->add_option(
        "--end",
        o.end,
        "End of the range, excluded (default, linear: the largest position + 1 when every position "
        "is a whole number, else just past the largest). A circular scan needs it: the circle's "
        "length");
    cmd->add_option("--sizes", o.sizes,
                    "With --by: a file of lengths per group (such as a genome's chrom.sizes: name and "
                    "length, tab or blank separated); each group's range is [start, start + its length), "
                    "start 0 unless --start is given");
    // The one required option of the tool: a scan without it ends in the parser, before any input
    // is opened.
    cmd->add_option("--width", o.width, "Width of every window (above 0; on a circle, at most its length)")
        ->required();
    // The parser itself does not tie --windows and --step together. Both options are kept in
    // given, so that has_windows and has_step tell run_scan which of the two the user typed.
    given.windows = cmd->add_option("--windows", o.windows,
                                    "Number of windows of every group (1 or more); not with --step")
                        ->transform(decimal());
    // By the rule in the help text, a group of length 1000000 with STEP 300000 gets round(3.33) =
    // 3 windows, and its exact step is then 333333.3, not 300000.
    given.step = cmd->add_option(
        "--step", o.step,
        "Lay windows every STEP along each group instead of a count, as bedtools makewindows "
        "-s: a group of length L gets round(L / STEP) windows (at least 1), so its exact step is "
        "L / windows, the same spacing on every group up to that rounding. With --width 1000000 "
        "--step 100000: 1 Mb windows every 100 kb. Not with --windows");
    cmd->add_option("--adjust", o.adjust,
                    "How q adjusts p_two for the number of windows tested over the whole run: bh "
                    "(Benjamini-Hochberg, the false discovery rate), by (Benjamini-Yekutieli, "
                    "the FDR under any dependence), bonferroni (the chance of any false window) "
                    "or none (q = p_two)")
        ->check(CLI::IsMember({"bh", "by", "bonferroni", "none"}))
        ->capture_default_str();
    cmd->add_option("--fdr", o.fdr,
                    "The level of q at which windows are significant: merged into --regions and "
                    "drawn as the --plot's dashed line (0 < FDR < 1)")
        ->capture_default_str();
    cmd->add_option("--regions", o.regions,
                    "Also write the regions into this BED file: windows with q <= --fdr and the "
                    "same direction that overlap or touch, merged; BED6+5 with a # line naming the "
                    "columns: chrom, start, end, name, score (min(1000, round(100 -log10 q)): "
                    "130 at q 0.05, 1000 at 1e-10), strand ., direction (high or low), windows, "
                    "features, p (Simes over its windows' p_two), q (BH over the regions). A "
                    "circular region across the origin is two lines of one name. Read a region "
                    "by its q and its windows: a region of one window at q near --fdr is what "
                    "BH lets through at that rate");
    cmd->add_option("--bedgraph", o.bedgraph,
                    "Also write a bedGraph track of -log10 p_two: one line per tested window over "
                    "its cell of the grid, sorted, whole coordinates and never overlapping, with a "
                    "track line, for a genome browser");
    cmd->add_option("--ranks", o.ranks,
                    "Rank the scores within each group (group: a window is a draw from its "
                    "chromosome) or over every feature of the run (all: a draw from the whole "
                    "genome)")
        ->check(CLI::IsMember({"group", "all"}))
        ->capture_default_str();
    // No default is captured, because giving the option has an effect of its own: even "--anchor
    // mid", which names the default place, makes any input read as BED.
    cmd->add_option("--anchor", o.anchor,
                    "BED input: a feature's position is its first base (start), its last (end - "
                    "1: end) or the middle of the two (mid, the default); reads any input as BED")
        ->check(CLI::IsMember({"start", "mid", "end"}));
    cmd->add_flag("--circular", o.circular, "The range is a circle; windows wrap around its ends");
    cmd->add_option("--ties", o.ties,
                    "Order of equal scores among the ranks: random (in an order drawn from --seed, "
                    "the same on every platform) or position (in position order: on tied scores this "
                    "turns position order into rank order, so runs of equal scores become trends "
                    "that are not in the data)")
        ->check(CLI::IsMember({"random", "position"}))
        ->capture_default_str();
    cmd->add_option("--seed", o.seed, "Seed of the draw for --ties random (0 to 2^64 - 1)")
        // Decimal digits that fit 64 bits, checked here: the conversion alone would wrap "-1"
        // around and clamp 2^64 to 2^64 - 1.
        ->check(CLI::Validator(
            [](std::string& text) {
                // The number parsed here is thrown away; the validator wants to know whether the
                // text is one. Nothing is rewritten, so check() is enough, and CLI11 fills o.seed
                // from the same text afterwards.
                std::uint64_t seed = 0;
                const auto r = std::from_chars(text.data(), text.data() + text.size(), seed);
                const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
                // Each condition stops something different: digits refuses signs, blanks and an
                // empty text; r.ec refuses 18446744073709551616, one past the largest value; r.ptr
                // demands that the parse reached the end of the text.
                return digits && r.ec == std::errc() && r.ptr == text.data() + text.size()
                           ? std::string()
                           : "must be a whole number from 0 to 18446744073709551615: " + text;
            },
            ""))
        ->capture_default_str();
    cmd->add_option("--method", o.method,
                    "How the p-values are computed: closed-form (hypergeometric tails in closed "
                    "form: within about 1e-12 relative of the exact rational tails, closer than the "
                    "exact sums, and fast for very many features) or exact (the module's exact "
                    "sums, bit for bit: to reproduce its results)")
        ->check(CLI::IsMember({"closed-form", "exact"}))
        ->capture_default_str();
    cmd->add_flag("--sort", o.sort, "Sort the features by position (otherwise unsorted input is an error)");
    cmd->add_option("--by", o.by, "Run one scan per value of this column (e.g. a chromosome)");
    // The field is unsigned and its initial 0 stands for one thread per core. decimal(1) refuses a
    // typed 0, and also a negative number, before the conversion to an unsigned type sees it. No
    // default is captured, so the help does not show the 0 that cannot be typed.
    cmd->add_option("-j,--jobs", o.jobs,
                    "With --by: scan this many groups at a time on their own threads (default: one "
                    "per core); the output is the same with any number. Progress goes to standard "
                    "error when it is a terminal")
        ->transform(decimal(1));
    add_output(cmd, o.output);
    cmd->add_option("--plot", o.plot,
                    "Also draw the scan into this SVG file: -log10 p_two of each window against "
                    "position, one panel per group (or --plot-layout genome), a dashed line at the "
                    "run's threshold (the p_two at which q crosses --fdr) and the regions as bars "
                    "under the curve. Every file is written as --output is, and all are put in "
                    "place together: only when all were written whole");
    cmd->add_option("--plot-layout", o.plot_layout,
                    "panels (one panel per group) or genome (the groups side by side on one "
                    "axis, labelled, as a Manhattan plot)")
        ->check(CLI::IsMember({"panels", "genome"}))
        ->capture_default_str();
    // Bound to a field of its own and not to o.fdr, so a parse with both options keeps both
    // values. Their initial values are equal, so has_alpha is what shows that this one was used.
    given.alpha = cmd->add_option("--alpha", o.alpha, "The former name of --fdr");
}

}  // namespace

// Registers both subcommands, parses, notes which options were given, then runs the chosen one.
// The exit code is 0 for success, help and version, 1 for bad input and failures inside the run,
// and 2 for a bad command line, whether the parser or the run finds it.
int main(int argc, char** argv) {
    CLI::App app{"quorvel: running lower medians and positional median significance"};
    app.set_version_flag("--version", std::string("quorvel ") + QUORVEL_VERSION);
    // Exactly one subcommand is demanded. The plain else further down relies on this: after a
    // successful parse, whatever is not median is scan.
    app.require_subcommand(1);
    // Declared ahead of the registration because the options hold references into these objects
    // until the parse is over.
    median_options median;
    scan_options scan;
    scan_given given;
    CLI::Option* window = nullptr;
    // Both subcommands are registered whichever is used, so window and the pointers in given are
    // all set before the counts are read below.
    add_median(app, median, window);
    add_scan(app, scan, given);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too; exit() prints their text and
        // returns 0. For real errors it prints the message and returns one of its own codes, which
        // are folded into the single usage code here.
        return app.exit(e) == 0 ? 0 : exit_usage_error;
    }
    // Counts mean something only after the parse. For the subcommand that was not chosen they are
    // 0, so its flags stay false.
    median.has_window = window->count() > 0;
    scan.has_start = given.start->count() > 0;
    scan.has_end = given.end->count() > 0;
    scan.has_windows = given.windows->count() > 0;
    scan.has_step = given.step->count() > 0;
    scan.has_score = given.score->count() > 0;
    scan.has_alpha = given.alpha->count() > 0;

    // The output group is created inside the try, so that a failure to set it up, a failure of the
    // run and a failure in finish() all reach the handlers below. It is also destroyed before a
    // handler prints its message.
    try {
        // Only the path of the chosen subcommand counts; the other options object still holds its
        // defaults.
        output_group outputs(app.got_subcommand("median") ? median.output : scan.output);
        if (app.got_subcommand("median"))
            run_median(median, outputs);
        else
            run_scan(scan, outputs);
        // Reached only when the run returned without throwing, so output of a failed run is never
        // finished. It stands before return 0 because an exception from it must still turn into a
        // failure code.
        outputs.finish();
        return 0;
    } catch (const usage_error& e) {
        // This handler and the next two must stand before the one for std::exception, from which
        // all three types derive; behind it they would never be reached, and a usage error would
        // come out as an internal one with the wrong exit code. Among themselves their order is
        // free, as none derives from another.
        return fail(e.what(), exit_usage_error);
    } catch (const input_error& e) {
        return fail(e.what(), exit_input_error);
    } catch (const std::bad_alloc&) {
        return fail("out of memory", exit_input_error);
    } catch (const std::exception& e) {
        // Shares its exit code with bad input, so the "internal error" prefix is what tells the
        // two apart for the user. Something thrown that is not a std::exception is not caught here
        // and would end the program through std::terminate.
        return fail(std::string("internal error: ") + e.what(), exit_input_error);
    }
}
