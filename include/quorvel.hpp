// Quorvel, the checked C++ interface.
//
// The same jobs as the seven exports of quorvel.h, and the running statistics of values and the
// genome scans built on them, over spans and vectors: every precondition is checked before any
// work, then the library's own typed routines run (the exports' kernels, bit for bit). A
// violation throws std::invalid_argument (an argument_error) whose message names the argument,
// the offending index and its value, for example
// "positions must be non-decreasing: positions[17] = 3.5 < positions[16] = 4".
// NaN is refused wherever a double is read unless an option says how to take it (nan_policy);
// infinities are values like any other, except in a scan, whose positions, widths and scores
// must be finite. When scratch memory cannot be had the call throws std::bad_alloc. A call whose cancel token
// (median_options::cancel, scan_request::cancel) is set before or while it runs throws
// quorvel::cancelled.
//
// Link the target Quorvel::quorvel_cxx (static; it carries the kernels and needs only the
// system's threads library).
#ifndef QUORVEL_HPP
#define QUORVEL_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorvel {

// ---- Errors ---------------------------------------------------------------------------------

// A place in an error message that names an argument: "positions[17]" (index 17) or
// "width" (index -1, the argument as a whole).
struct argument_reference {
    std::size_t offset = 0;  // bytes into what()
    std::size_t length = 0;
    std::string name;        // as this interface names the argument
    std::int64_t index = -1;
};

// What every check of this interface throws. Catch std::invalid_argument for the message; a
// host that shows messages in its own terms (other argument names, indices from 1) rewrites
// the references instead of parsing the text.
class argument_error : public std::invalid_argument {
public:
    argument_error(const std::string& message, std::vector<argument_reference> references)
        : std::invalid_argument(message),
          references_(std::make_shared<const std::vector<argument_reference>>(
              std::move(references))) {}

    // In order of offset; the first is the argument the message is about when it opens it.
    const std::vector<argument_reference>& references() const noexcept { return *references_; }

    // The argument the message is about ("" when it names none) and the element of it that
    // the message is about (-1 when none).
    std::string_view argument() const noexcept {
        const auto& r = references();
        return !r.empty() && r.front().offset == 0 ? std::string_view(r.front().name)
                                                   : std::string_view();
    }
    std::int64_t index() const noexcept {
        for (const argument_reference& r : references())
            if (r.index >= 0 && r.name == argument()) return r.index;
        return -1;
    }

    // The message with every reference replaced by show(reference).
    template <class Show>
    std::string rewritten(Show show) const {
        const std::string_view text = what();
        std::string out;
        std::size_t at = 0;
        for (const argument_reference& r : references()) {
            if (r.offset < at || r.length > text.size() - r.offset) continue;
            out.append(text.data() + at, r.offset - at);
            out += show(r);
            at = r.offset + r.length;
        }
        out.append(text.data() + at, text.size() - at);
        return out;
    }

private:
    // Shared, so that copying the exception cannot throw.
    std::shared_ptr<const std::vector<argument_reference>> references_;
};

// ---- Cancellation ---------------------------------------------------------------------------

// A flag that the caller owns and may set from any thread while a long call runs: the call
// reads it between windows and blocks of its work and, once it is set, stops and throws
// cancelled. One token per call (or per group of calls to stop together): a call reads only
// the token its options or request name, so calls on other threads go on. The token must
// outlive the calls that read it.
class cancel_token {
public:
    cancel_token() noexcept = default;
    cancel_token(const cancel_token&) = delete;
    cancel_token& operator=(const cancel_token&) = delete;

    // Asks every call that reads this token to stop; safe from any thread and from a signal
    // handler (a lock-free store).
    void cancel() noexcept { flag_.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool requested() const noexcept {
        return flag_.load(std::memory_order_relaxed);
    }
    // The flag itself, as the library's loops read it.
    [[nodiscard]] const std::atomic<bool>& flag() const noexcept { return flag_; }

private:
    std::atomic<bool> flag_{false};
};

// What a call throws when its token was set: its outputs are not to be used (a vector it
// would return is not returned; an array the caller passed may hold part of the outputs).
class cancelled : public std::exception {
public:
    const char* what() const noexcept override {
        return "cancelled: the call was asked to stop before it finished";
    }
};

// ---- Running medians ------------------------------------------------------------------------

// Running lower median of a rank signal (every value in 0..n-1, n = ranks.size() >= 1) over
// windows of `window` samples (>= 1). Linear: n - window + 1 medians (window <= n), element k
// being the lower median of ranks[k .. k+window-1]. Circular: n medians (window <= 2n + 2),
// element k being the lower median of the window centred on sample k (one sample further
// forward than back for an even window).
std::vector<std::int32_t> running_median(std::span<const std::int32_t> ranks, std::int32_t window,
                                         bool circular);

// Values turned into a rank signal: ranks[k] = the number of values smaller than values[k]
// (0..n-1, equal values sharing the lowest rank, -0.0 equal to +0.0), with the sorted values to
// map a rank back: the value of rank r is sorted[r] (a zero as +0.0). Because the ranks keep the
// order of the values, the lower median of a window of ranks is the rank of the lower median of
// the same window of values. O(n) (a radix sort of the values' bits). NaN is rejected;
// infinities are values like any other.
template <class T>
struct basic_rank_signal {
    std::vector<std::int32_t> ranks;
    std::vector<T> sorted;

    // The value that rank r stands for; throws when r is outside 0..n-1.
    T value_of(std::int32_t r) const;
    // The values that a vector of ranks (medians, for example) stands for.
    std::vector<T> values_of(std::span<const std::int32_t> rs) const;
};

using rank_signal = basic_rank_signal<double>;

rank_signal ranks_of(std::span<const double> values);
basic_rank_signal<float> ranks_of(std::span<const float> values);
basic_rank_signal<std::int32_t> ranks_of(std::span<const std::int32_t> values);
basic_rank_signal<std::int64_t> ranks_of(std::span<const std::int64_t> values);

// The same into the caller's arrays: ranks (values.size()) and, unless it is empty, sorted
// (values.size()).
void rank_values(std::span<const double> values, std::span<std::int32_t> ranks,
                 std::span<double> sorted);
void rank_values(std::span<const float> values, std::span<std::int32_t> ranks,
                 std::span<float> sorted);
void rank_values(std::span<const std::int32_t> values, std::span<std::int32_t> ranks,
                 std::span<std::int32_t> sorted);
void rank_values(std::span<const std::int64_t> values, std::span<std::int32_t> ranks,
                 std::span<std::int64_t> sorted);

// Running lower median of values (infinities included, NaN refused): the options overload
// below with the default options, its rules and its results.
std::vector<double> running_median(std::span<const double> values, std::int32_t window,
                                   bool circular);

// ---- Running order statistics of values -------------------------------------------------

// What a window yields: the order-th smallest of its values (1 <= order <= window), or, with
// order 0, its quantile `quantile` of its m values by numpy's method `interpolation`: with
// h = quantile * (m - 1), "lower" the value of place floor(h) from 0 (0.5: the lower median),
// "higher" of place ceil(h), "nearest" of place round(h) (halves to even), "midpoint" the mean of
// those two, "linear" the value between them at h's fraction (numpy's default). An order names
// an exact place and is not interpolated. nan_policy::omit takes each window's statistic over its
// non-NaN values; nan_policy::raise rejects any NaN. A window with fewer than min_count (1 <=
// min_count <= window) values, or with an order, fewer than order, yields NaN. method chooses the
// route: automatic (by cost), sorted (sorted window on ranks), table (counting table on ranks),
// entry (the module's entry routines, as they choose). Every route gives the same values.
//
// Linear windows: `align` says which sample a window belongs to: its first (left), its centre
// (center: one sample further forward than back for an even window, as a circular window is
// centred) or its last (right). `edges` says what of the signal's ends: valid, the n - window + 1
// whole windows only (window <= n); partial, n outputs, output k over the window of sample k cut
// to the signal, counted against min_count; nan, n outputs, NaN where the window of sample k
// sticks out of the signal. A circular window is centred on its sample and wraps: align and
// edges keep their defaults there.
enum class nan_policy { raise, omit };
enum class median_method { automatic, sorted, table, entry };
enum class alignment { left, center, right };
enum class edge_rule { valid, partial, nan };
enum class interpolation { lower, higher, nearest, midpoint, linear };

struct median_options {
    std::int32_t order = 0;
    double quantile = 0.5;
    nan_policy nan = nan_policy::raise;
    std::int32_t min_count = 1;
    median_method method = median_method::automatic;
    alignment align = alignment::left;
    edge_rule edges = edge_rule::valid;
    interpolation interpolate = interpolation::lower;
    // Read between blocks of the work (by a stream, in every update: the token must then
    // outlive the stream); nullptr: the call runs to the end.
    const cancel_token* cancel = nullptr;
    // The threads a call may use: 1 (the default) runs it on the caller's thread alone, 0 on
    // every core (std::thread::hardware_concurrency), N on at most N. The outputs are the same
    // bit for bit for any count. The call cuts its outputs into one block a thread, each block
    // reading its samples and the w - 1 after them that its last windows reach, so the cost is
    // the one-thread cost over the threads plus w - 1 windows a thread, and a thread is started
    // only where it has at least 32768 outputs of its own (262144 for windows under 15, whose
    // outputs cost a nanosecond or two; fewer threads run a shorter signal), and at most four
    // a core. The threads are started by the call and joined before it returns. Windows over
    // positions (running_median_by) are cut alike, each block reading the samples within the
    // width of its ends; the stream runs on the caller's thread. (A fresh output vector of 8 MiB or
    // more is asked for huge pages before its first touch, so that a one-shot call costs about
    // what a warm one costs, on any thread count.)
    std::int32_t threads = 1;
};

// Whether the outputs of integer values need a floating type under these options: a fractional
// statistic (interpolation midpoint or linear without an order) or a window that may yield NaN
// (edges nan, or partial with min_count or order above 1). Integer values are then computed by
// running_median_real, whose outputs are double.
bool needs_real_output(const median_options& options) noexcept;

// The running statistic of any values (infinities included; NaN as options.nan says). Circular:
// n outputs (window <= 2n + 2), output k over the window centred on sample k. Linear with edges
// valid: n - window + 1 outputs (window <= n), output k over samples k .. k + window - 1 (it
// belongs to sample k, k + (window - 1) / 2 or k + window - 1 as align says); with edges partial
// or nan: n outputs, output k over the window of sample k (any window >= 1). Integer values with
// needs_real_output(options) are refused here: running_median_real gives them as double.
std::vector<double> running_median(std::span<const double> values, std::int32_t window,
                                   bool circular, const median_options& options);
std::vector<float> running_median(std::span<const float> values, std::int32_t window,
                                  bool circular, const median_options& options);
std::vector<std::int32_t> running_median(std::span<const std::int32_t> values, std::int32_t window,
                                         bool circular, const median_options& options);
std::vector<std::int64_t> running_median(std::span<const std::int64_t> values, std::int32_t window,
                                         bool circular, const median_options& options);

// The same for integer values under any options, as double (exact for int32; int64 values beyond
// 2^53 in magnitude round to the nearest double).
std::vector<double> running_median_real(std::span<const std::int32_t> values, std::int32_t window,
                                        bool circular, const median_options& options);
std::vector<double> running_median_real(std::span<const std::int64_t> values, std::int32_t window,
                                        bool circular, const median_options& options);

// The same into the caller's array, which must hold exactly the call's outputs (the count that
// running_median gives: n - window + 1 for a linear signal with edges valid, else n), or the
// call throws before it writes. Nothing is allocated for the outputs: a caller that reuses out
// pays neither the allocation nor the first touch of fresh pages. On any other failure out may
// hold partial results.
void running_median_into(std::span<const double> values, std::int32_t window, bool circular,
                         const median_options& options, std::span<double> out);
void running_median_into(std::span<const float> values, std::int32_t window, bool circular,
                         const median_options& options, std::span<float> out);
void running_median_into(std::span<const std::int32_t> values, std::int32_t window, bool circular,
                         const median_options& options, std::span<std::int32_t> out);
void running_median_into(std::span<const std::int64_t> values, std::int32_t window, bool circular,
                         const median_options& options, std::span<std::int64_t> out);
void running_median_real_into(std::span<const std::int32_t> values, std::int32_t window,
                              bool circular, const median_options& options,
                              std::span<double> out);
void running_median_real_into(std::span<const std::int64_t> values, std::int32_t window,
                              bool circular, const median_options& options,
                              std::span<double> out);

// Windows over positions (a coordinate or a time) instead of a count of samples: the window of
// sample k holds the samples whose position lies within `width` of positions[k], on the side
// that options.align says: right (t - width, t], center (t - width / 2, t + width / 2], left
// (t, t + width], with `closed` saying which ends belong to it (right, as above; left, both or
// neither). A window that ends at its sample (right) ends there in the samples' order, and one
// that starts at it (left) starts there: of samples at the same position, those after it (before
// it) are not in its window, as in pandas' rolling windows over time; a centred window takes
// every sample by position. Positions are non-decreasing and finite; width is above 0. With
// align left the window reads forward from its sample. One output per sample,
// partial by nature: a window with fewer than min_count values (or than order) yields NaN.
// options.edges must be valid (the default) or partial. Integer values give double outputs.
enum class closed_side { right, left, both, neither };

template <class P>
struct position_window {
    std::span<const P> positions;  // double, or std::int64_t (times in ticks, compared exactly)
    P width = 0;
    closed_side closed = closed_side::right;
};

// The outputs of values of type T where a window may fall between two values or yield NaN: T
// for double and float, double for integers.
template <class T>
using real_output_t = std::conditional_t<std::is_floating_point_v<T>, T, double>;

// T: double, float, std::int32_t or std::int64_t; P: double or std::int64_t.
template <class T, class P>
std::vector<real_output_t<T>> running_median_by(std::span<const T> values,
                                                const position_window<P>& window,
                                                const median_options& options);

// A linear running statistic over a signal fed in chunks: the outputs are exactly those of one
// running_median call over the whole signal, in order, and memory is bounded by the window and
// the largest chunk. T is double, float, std::int32_t or std::int64_t. The stream gives the whole
// windows only: options.edges must be valid, and options.align (which sample an output belongs
// to) is the caller's to apply; integer streams take no option that needs_real_output.
template <class T>
class running_median_stream {
public:
    using value_type = T;

    explicit running_median_stream(std::int32_t window, const median_options& options = {});
    ~running_median_stream();
    running_median_stream(running_median_stream&&) noexcept;
    running_median_stream& operator=(running_median_stream&&) noexcept;

    // Feeds the next values; returns the outputs they complete (at most chunk.size()), valid
    // until the next call on this stream. A call that throws (a NaN refused, a failed
    // allocation) leaves the stream unusable: every later update and finish throws the same
    // exception again.
    std::span<const T> update(std::span<const T> chunk);
    // Ends the signal: throws, as the whole-signal call would, when fewer values than the
    // window arrived (and, as for update, that failure stays with the stream).
    void finish();
    std::int64_t values_seen() const;

private:
    struct state;
    state* state_;
};

// ---- Feature ranks --------------------------------------------------------------------------

// The seed of the tie draw when the caller gives none (the same in every host).
inline constexpr std::uint64_t default_seed = 1;

// How equal scores are ordered: by their order in the input (features come in position
// order), or at random from a seed (the same seed gives the same ranks on every platform).
enum class tie_break { position, random };

// Ranks 1..N of the scores, each once, the lowest score rank 1; by default ties at random from
// default_seed, as every host ranks them.
std::vector<std::int32_t> feature_ranks(std::span<const double> scores,
                                        tie_break ties = tie_break::random,
                                        std::uint64_t seed = default_seed);

// ---- Positional scans -----------------------------------------------------------------------

enum class window_status {
    tested,      // p_upper and p_lower are the exact tail probabilities of the window median
    not_tested,  // the window sticks out of a linear range, or holds every feature
    empty        // the window holds no feature
};

std::string_view name_of(window_status status);  // "tested", "not_tested", "empty"

struct scan_window {
    double centre = 0;
    double lo = 0;  // features with lo <= position < hi belong to the window
    double hi = 0;
    std::int64_t features = 0;  // for a circular window holding N or more, as the scan counts
    double median = 0;          // the middle rank or the mean of the two middle ranks; NaN if empty
    double p_upper = 0;         // P(M >= median), or the export's marker when not tested
    double p_lower = 0;         // P(M <= median), likewise
    window_status status = window_status::empty;
    // min(1, 2 min(p_upper, p_lower)): the chance of a median at least this far from the
    // middle in either direction; NaN for a window not tested.
    double p_two = std::numeric_limits<double>::quiet_NaN();
    // The lower median of the window's scores, in the scores' units (the score of its lower
    // middle rank); NaN for an empty window and for a scan given ranks instead of scores.
    double median_score = std::numeric_limits<double>::quiet_NaN();
};

// How the two tails of a window are computed. exact: the module's exact sums (pos_pmedian,
// pos_pmedian_c). closed_form: the companion library's hypergeometric tails (pos_pmedian_cf,
// pos_pmedian_cf_c), within about 1e-12 relative of the exact rational tails (the exact sums
// round by more as N grows: a few 1e-11 at N = 3000) and fast when N is in the hundreds of
// thousands or more. The grid, the counts, the medians and the statuses are the same either way.
enum class scan_method { exact, closed_form };

std::string_view name_of(scan_method method);  // "exact", "closed-form"

// The positional scan of features with ranks (a permutation of 1..N) at positions
// (non-decreasing, finite): `windows` (>= 1) windows of `width` (> 0) centred on the
// midpoints of equal cells of [start, end) (start < end). Linear: features may lie outside the
// range. Circular: [start, end) is a circle and every position lies in it.
std::vector<scan_window> scan(std::span<const double> positions,
                              std::span<const std::int32_t> ranks, double start, double end,
                              double width, std::int32_t windows, bool circular,
                              scan_method method = scan_method::closed_form);

// The same scan on scores: feature_ranks(scores, ties, seed), then scan.
std::vector<scan_window> scan(std::span<const double> positions, std::span<const double> scores,
                              double start, double end, double width, std::int32_t windows,
                              bool circular, tie_break ties = tie_break::random,
                              std::uint64_t seed = default_seed,
                              scan_method method = scan_method::closed_form);

// A scan as the user layers (the tool, Python, R) ask for it, with their shared defaults.
struct scan_request {
    std::optional<double> start;   // default: the data's own range (one rule for every host)
    std::optional<double> end;     // a circular scan needs it or length: the circle's length
    std::optional<double> length;  // instead of end: the range [start, start + length)
    double width = 0;
    std::int32_t windows = 0;
    bool circular = false;
    bool sort = false;  // sort the features by position first (stably: equal positions keep
                        // their order); otherwise positions must be non-decreasing
    tie_break ties = tie_break::random;
    std::uint64_t seed = default_seed;
    scan_method method = scan_method::closed_form;
    // Read between windows of the grid and of the tails; nullptr: the scan runs to the end.
    const cancel_token* cancel = nullptr;
};

struct scan_result {
    double start = 0;  // the range used
    double end = 0;
    std::vector<std::int32_t> ranks;  // the feature ranks used, 1..N, in the order given
    std::vector<scan_window> windows;
};

// The range: [start, end) or [start, start + length) with start 0 unless given (not both end
// and length); else a linear scan runs by default from the smallest position to the largest
// plus 1 when every position is a whole number (a base at p covers [p, p + 1)), else to just
// past the largest; a circular scan runs from 0 by default and needs end or length, and every
// position must lie in [start, end). width must be above 0 and, on a circle, at most
// end - start. With no features, the range must be given and every window is empty.
// Messages about a feature name its index in the order given, sorted or not.
scan_result scan(std::span<const double> positions, std::span<const double> scores,
                 const scan_request& request);

// The rules of a request that need no features (numbers finite, not both end and length,
// width above 0, at least one window, a circle's length given), as scan checks them: a host
// can check its options before it reads any data. A length stands for any group's length.
void check_request(const scan_request& request);

// ---- Plots of a scan --------------------------------------------------------------------

// How every host draws a scan: one mark per window at its centre and at the height of its
// evidence, in the colour of its class, filled (and in the SVG shaded) where significant;
// untested windows as grey marks on the baseline; the curve through the tested windows
// broken at an untested one; dashed lines at the heights of the two thresholds.
enum class plot_class {
    high,     // the upper tail is the smaller: the window's median rank is high
    low,      // the lower tail is the smaller
    untested  // not tested or empty
};

std::string_view colour_of(plot_class kind);  // "#c0392b", "#2166ac", "#999999"

struct plot_mark {
    plot_class kind = plot_class::untested;
    double height = 0;         // -log10 of the smaller tail; NaN for an untested window
    bool significant = false;  // the smaller tail lies below alpha
};

struct plot_encoding {
    std::vector<plot_mark> marks;  // one per window given
    double alpha_height = 0;       // -log10 alpha
    double corrected_height = 0;   // -log10 (alpha / the scan's windows)
};

// The encoding of windows of a scan of `scan_windows` windows in all (a subset of them may be
// drawn: the corrected line still counts every window of the scan); 0 < alpha < 1.
plot_encoding encode_plot(std::span<const scan_window> windows, std::int64_t scan_windows,
                          double alpha);


// The encoding of a run's windows, as the genome scans are drawn: height -log10 p_two (a
// p_two of 0 at 300), the class by the smaller tail, significant where q <= level; the one
// dashed line at -log10 threshold, the genome-wide threshold of adjusted_threshold. q holds
// one value per window (NaN untested). 0 < level < 1, 0 < threshold <= 1.
struct run_plot_encoding {
    std::vector<plot_mark> marks;
    double threshold_height = 0;
};

run_plot_encoding encode_run_plot(std::span<const scan_window> windows,
                                  std::span<const double> q, double threshold, double level);

// ---- BED features: where an interval stands -----------------------------------------------
//
// A BED feature [start, end) covers the bases start .. end - 1 (0-based, half-open, whole
// coordinates 0 <= start < end), and a scan places it on one of them: the first, the last, or
// the middle of the two. Every host places BED features by these two routines.
enum class bed_anchor {
    mid,    // (start + end - 1) / 2, the default
    start,  // start
    end     // end - 1
};

std::string_view name_of(bed_anchor anchor);  // "mid", "start", "end"
// The anchor named "mid", "start" or "end"; an argument_error otherwise.
bed_anchor bed_anchor_named(std::string_view name);

// The position of one BED feature; an argument_error "a BED interval needs whole coordinates
// 0 <= start < end: <start>, <end>" when it is not one.
double anchored_position(double start, double end, bed_anchor anchor);

// positions[k], the position of feature [start[k], end[k]), for every k (three spans of one
// size, positions may be start or end); the first feature refused is named: "...: start[k] =
// <start>, end[k] = <end>", and then no position is written. O(n).
void anchored_positions(std::span<const double> start, std::span<const double> end,
                        bed_anchor anchor, std::span<double> positions);

// ---- Genome scans: many groups, one answer ------------------------------------------------
//
// A genome is scanned group by group (a chromosome, a contig), and the answer is read over the
// whole run: the p-values of every tested window of every group are adjusted together, the
// windows significant at the run's level are merged into regions, and a track and a plot are
// drawn from the same numbers. Each rule below exists once, here; the tool, Python, R and dask
// call it in this order:
//   1. rank_groups                     the ranks of every feature (per group or over the run)
//   2. scan_group, for each group      (on any machine, in any order: the same bits)
//   3. adjust_p over every window's p_two, in group order then window order
//   4. find_regions and adjusted_threshold from the windows and their q
// scan_groups does 1 to 3 on one machine, on `threads` threads, with the same bits as one.

// The two-sided p of a window: min(1, 2 min(p_upper, p_lower)); NaN when either is NaN.
double two_sided_p(double p_upper, double p_lower) noexcept;

// How the p-values of a run are adjusted for the number of windows tested.
enum class p_adjustment {
    bh,          // Benjamini-Hochberg: the false discovery rate (the default)
    by,          // Benjamini-Yekutieli: the false discovery rate under any dependence
    bonferroni,  // the family-wise error: min(1, m p)
    none         // q = p
};

std::string_view name_of(p_adjustment how);  // "bh", "by", "bonferroni", "none"
// The adjustment named "bh", "by", "bonferroni" or "none"; an argument_error otherwise.
p_adjustment p_adjustment_named(std::string_view name);

// q[k], the adjusted p[k], over the m p-values that are not NaN (a window not tested is NaN
// and stays NaN in q, counting for nothing). BH: q_(i) = min over j >= i of min(1, m p_(j) / j)
// with p sorted increasing (ties by index, so the order of operations, and so the bits, are
// the same on every host and however the p-values were computed); BY multiplies by
// c(m) = sum 1/i over i = 1..m. q and p may be the same array. p-values must be NaN or in
// [0, 1]. O(m log m) time, 4 bytes a p-value of scratch (8 beyond 2^32 of them; bonferroni
// and none: O(m), none).
void adjust_p(std::span<const double> p, p_adjustment how, std::span<double> q);
std::vector<double> adjust_p(std::span<const double> p, p_adjustment how);

// The genome-wide threshold of a run: the largest p whose q is at most `level`, so that a
// window is significant exactly when its p is at most this. When no q is at most the level,
// the p the smallest would have needed (bh and bonferroni level / m, by level / (m c(m)),
// none level); `level` when no p is given. 0 < level < 1. O(m).
double adjusted_threshold(std::span<const double> p, std::span<const double> q,
                          p_adjustment how, double level);

// The threshold of a run where no q is at most the level, of `tested` windows: the p the
// smallest would have needed, as adjusted_threshold gives it. A host that adjusted p in place
// takes the largest p whose q reaches the level itself, and this when there is none.
double threshold_of_none(std::int64_t tested, p_adjustment how, double level);

// The windows of a group laid every `step` along a range of `length`: round(length / step),
// at least 1; the grid's own step is then length / windows, the same spacing on every group
// up to rounding. Both above 0 and finite; more than 2147483647 windows is an argument_error.
std::int32_t windows_for_step(double length, double step);

// Whose ranks a window's median is measured in.
enum class rank_scope {
    group,  // each group ranked on its own, 1..n of the group (the null: a draw from the group)
    all     // every feature of the run ranked together, 1..N (a draw from the whole genome)
};

std::string_view name_of(rank_scope scope);  // "group", "all"

// The features of a run, group by group, in plain arrays a host can hand over as they are:
// group g holds features offsets[g] .. offsets[g + 1] - 1 of positions and scores (in order
// of position within the group unless the request asks to sort). lengths, when not empty,
// gives each group's range [start, start + length) (start of the request, 0 by default);
// otherwise each group takes the data's own range as scan() does.
struct feature_groups {
    std::span<const double> positions;
    std::span<const double> scores;
    std::span<const std::int64_t> offsets;  // G + 1, non-decreasing, from 0 to positions.size()
    std::span<const double> lengths;        // G, or empty
};

// A grouped scan as every host asks for it. scan.length is not read (lengths are per group);
// scan.windows is the count per group unless step is given (then it must be 0). scan.cancel
// stops the scan of every group, on every thread, with quorvel::cancelled.
struct grouped_scan_request {
    scan_request scan;
    std::optional<double> step;  // windows of each group = windows_for_step(its length, step)
    rank_scope ranks = rank_scope::group;
    unsigned threads = 1;  // groups scanned at once; 0: one per core
};

// The ranks of a run's features. rank_scope::group: each group's ranks 1..n_g, the draw of
// scan() for that group alone; all: ranks 1..N over the whole run, one draw. Ties as
// scan_request.ties and seed say. A window's median score is read from its own group's
// features, so a group can be scanned anywhere given its slice of ranks and the population.
struct ranked_groups {
    std::vector<std::int32_t> ranks;  // per feature, in the order given
    std::int64_t population = 0;      // N of the run with rank_scope::all; 0: each group's count
    std::int64_t tied = 0;            // features sharing their score with another in their scope
    std::vector<std::int64_t> tied_by_group;  // G: of them, those in each group
};

// Checks the groups and the request (a message about a group names it: "group 3: ..."),
// refusing a feature at or beyond its group's length, and ranks the features. O(N).
ranked_groups rank_groups(const feature_groups& groups, const grouped_scan_request& request);

// One group's windows, as scan() lays them (centre, edges, counts, medians, tails, p_two,
// median_score), with the group's range. ranked may hold the ranks of the given groups only
// (a worker's slice) with the run's population: with a population the tails are those of a
// draw of the window's count from all N features of the run (ranks distinct values of 1..N),
// and a window holding its whole group is not tested. O(n_g log n_g + windows).
struct group_scan {
    double start = 0;
    double end = 0;
    std::vector<scan_window> windows;
};

group_scan scan_group(const feature_groups& groups, const ranked_groups& ranked,
                      const grouped_scan_request& request, std::size_t g);

// The same group's windows handed to `each` in blocks of at most `block` windows (>= 1), in
// order, with the index of the block's first window: the same windows, the same bits, in
// O(block) memory beside the features. A host that writes rows as they come never holds a
// group's whole grid. An exception thrown by `each` stops the scan and is rethrown.
void scan_group_blocks(const feature_groups& groups, const ranked_groups& ranked,
                       const grouped_scan_request& request, std::size_t g, std::int32_t block,
                       const std::function<void(std::int64_t first,
                                                std::span<const scan_window> windows)>& each);

// Every group's blocks, the groups on request.threads threads at once: each(g, first, windows)
// is called from the thread that scans group g, a group's blocks in order, blocks of different
// groups possibly at the same time. After a failure no later group is started; the failure of
// the earliest group is rethrown once every thread has stopped, as one thread would report it.
void scan_groups_blocks(
    const feature_groups& groups, const ranked_groups& ranked,
    const grouped_scan_request& request, std::int32_t block,
    const std::function<void(std::size_t g, std::int64_t first,
                             std::span<const scan_window> windows)>& each);

// The range and the number of windows of group g under the request, without scanning it.
struct group_grid {
    double start = 0;
    double end = 0;
    std::int32_t windows = 0;
};
group_grid grid_of_group(const feature_groups& groups, const ranked_groups& ranked,
                         const grouped_scan_request& request, std::size_t g);

// What a run tells the user beside its rows, in one line each at most.
struct run_notes {
    std::int64_t tied = 0;      // features sharing their score with another in their scope
    std::int64_t features = 0;  // of the run
    std::vector<std::int64_t> untested_groups;  // groups with no tested window, in order
};

struct grouped_scan_result {
    std::vector<group_scan> groups;
    std::vector<double> q;  // per window, all groups in order then windows in order; NaN untested
    double threshold = 0;   // adjusted_threshold of the run at the request's level
    run_notes notes;
};

// The whole run on one machine: rank_groups, scan_group for every group on request.threads
// threads (the same bits as one), then adjust_p over every window. level: the fdr the
// threshold is read at.
grouped_scan_result scan_groups(const feature_groups& groups, const grouped_scan_request& request,
                                p_adjustment how, double level);

// ---- Regions ------------------------------------------------------------------------------

// A window as the regions read it.
struct region_window {
    double lo = 0;
    double hi = 0;
    double p_two = 0;
    double q = 0;           // NaN: not tested
    plot_class direction = plot_class::untested;  // by the smaller tail, as the plot reads it
    std::int64_t features = 0;
};

// One line of a regions BED: 0-based, half-open integer coordinates inside the group's range.
// A circular region across the origin gives two lines with the same region number and the
// same numbers; they are the first line and the last of its group.
struct region_line {
    std::int64_t group = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t region = 0;   // 0.. in order of the lines; shared by the two lines of a split one;
                               // every host names it region_<region + 1> (BED name column)
    bool high = true;          // direction: high (the median rank high) or low
    std::int64_t windows = 0;  // merged
    std::int64_t features = 0; // the sum over its windows (a feature in two windows counts twice)
    double p = 0;              // Simes over its windows' p_two: min over i of m p_(i) / i
    double q = 0;              // BH over the run's regions' p
    std::int32_t score = 0;    // BED score: min(1000, round(100 -log10 q)); q 0.05 is 130
};

// The range of a group as the regions clip to it.
struct region_group {
    double start = 0;
    double end = 0;
    bool circular = false;
    std::int64_t first_window = 0;  // offsets into the windows: G + 1 in all, as feature_groups
};

// Windows with q <= level (0 < level < 1) and the same direction, overlapping or touching
// (the next window's lo at most the current region's hi, in grid order), merged into regions:
// from the first window's lo to the last window's hi, floor and ceil to whole coordinates and
// clipped to the group's range. On a circle the last region and the first merge when they
// meet across the origin, and a region that crosses it is split into two lines. Sorted by
// group (in the order given) then start. windows[k] for group g lies in
// [groups[g].first_window, groups[g + 1].first_window). O(windows + regions log regions).
std::vector<region_line> find_regions(std::span<const region_window> windows,
                                      std::span<const region_group> groups, double level);

// ---- Tracks -------------------------------------------------------------------------------

// The interval of a track (bedGraph) that window k of `windows` on [start, end) stands for:
// its cell of the grid, [floor(start + k step), floor(start + (k + 1) step)) with the last
// cell ending at ceil(end): sorted, never overlapping, and covering the range; a cell of no
// whole coordinate (a step below 1) is empty, start == end, and is left out of a track.
struct track_interval {
    std::int64_t start = 0;
    std::int64_t end = 0;
};
track_interval track_interval_of(double start, double end, std::int32_t windows, std::int32_t k);

// The value a track shows for a window: -log10 p_two, a p_two of 0 drawn at 300.
double track_value(double p_two) noexcept;

// ---- Memory -------------------------------------------------------------------------------

// What a run will hold at its peak, in bytes, for `features` features in `groups` groups and
// `windows` windows in all, the largest group holding `largest_windows` of them: the features
// and their ranks, the p-values q needs (16 B per window) when keep_p, and a block of rows.
std::int64_t scan_memory_needed(std::int64_t features, std::int64_t windows,
                                std::int64_t largest_windows, bool keep_p) noexcept;

// The memory this process may use: the smallest of the machine's free and reclaimable
// memory, RLIMIT_AS and the cgroup's memory.max where they are set; -1 when none can be read.
std::int64_t memory_available() noexcept;

}  // namespace quorvel

#endif  // QUORVEL_HPP
