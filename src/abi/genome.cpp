// The genome scans behind the C ABI: the grouped scan, the adjustment, the regions, the track
// and the run's plot encoding, each the C++ routine of quorvel.hpp with its arrays spread over
// the caller's, so that Python, R and a dask driver compute nothing of their own.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "abi/call.hpp"
#include "interface/scan_request.hpp"
#include "quorvel.hpp"

// Turns the flat arrays and integer codes of a C host into the spans, enums and requests of the
// C++ library, runs the library routine and copies its results back into the host's arrays. The
// entries that take an error argument run inside guarded(), so a refusal thrown by a helper ends
// the call as a code and a message. The group entries share one path: groups_of lays spans over
// the input, request_of translates the options, and the ranks are then drawn or checked before a
// grid or scan uses them. The window total from quorvel_group_grid is what a host needs to size
// the arrays quorvel_scan_groups fills, since the scan takes no capacity. Nothing is kept between
// calls.
static_assert(static_cast<int>(quorvel::p_adjustment::bh) == QUORVEL_ADJUST_BH);
// adjustment_of casts a checked C code straight to the C++ enum. These equalities make that cast
// valid: renumbering one side alone stops the build instead of silently choosing another method.
static_assert(static_cast<int>(quorvel::p_adjustment::by) == QUORVEL_ADJUST_BY);
static_assert(static_cast<int>(quorvel::p_adjustment::bonferroni) == QUORVEL_ADJUST_BONFERRONI);
static_assert(static_cast<int>(quorvel::p_adjustment::none) == QUORVEL_ADJUST_NONE);
// The same guarantee for the cast to bed_anchor in quorvel_anchor.
static_assert(static_cast<int>(quorvel::bed_anchor::mid) == QUORVEL_ANCHOR_MID);
static_assert(static_cast<int>(quorvel::bed_anchor::start) == QUORVEL_ANCHOR_START);
static_assert(static_cast<int>(quorvel::bed_anchor::end) == QUORVEL_ANCHOR_END);

using quorvel::checked::guarded;
using quorvel::checked::refuse;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A view over the host's array, not a copy, so the array must outlive the span. The sign is tested
// before the cast because a count of -1 would become the largest std::size_t. NULL is accepted
// when n is 0 and gives an empty span; name only serves the message.
template <class T>
std::span<const T> array_of(const char* name, const T* p, std::int64_t n) {
    if (n < 0) refuse(std::string(name) + " must not have a negative count: " + std::to_string(n));
    if (n > 0 && p == nullptr)
        refuse(std::string(name) + " must not be NULL when it holds " + std::to_string(n) +
               " values");
    return {p, static_cast<std::size_t>(n)};
}

// The range test relies on BH being the lowest code and NONE the highest, with no gap between
// them. It must come before the cast, which accepts any integer.
quorvel::p_adjustment adjustment_of(std::int32_t method) {
    if (method < QUORVEL_ADJUST_BH || method > QUORVEL_ADJUST_NONE)
        refuse("method must be QUORVEL_ADJUST_BH (0), BY (1), BONFERRONI (2) or NONE (3): method = " +
               std::to_string(method));
    return static_cast<quorvel::p_adjustment>(method);
}

// The C request as the C++ one; the scan's own fields as quorvel_scan reads them.
quorvel::grouped_scan_request request_of(const quorvel_group_input& in) {
    quorvel::grouped_scan_request request;
    // start and end come by pointer so that NULL can mean "not given" while 0.0 remains a real
    // bound.
    request.scan.start = in.start ? std::optional<double>(*in.start) : std::nullopt;
    request.scan.end = in.end ? std::optional<double>(*in.end) : std::nullopt;
    request.scan.width = in.width;
    request.scan.windows = in.windows;
    request.scan.circular = in.circular != 0;
    request.scan.sort = in.sort != 0;
    // Checked first because the conditional below maps every code but POSITION to random: a code
    // of 7 would otherwise run as random ties without a word. The method and rank_scope codes are
    // checked for the same reason.
    if (in.ties != QUORVEL_TIES_RANDOM && in.ties != QUORVEL_TIES_POSITION)
        refuse("ties must be QUORVEL_TIES_RANDOM (0) or QUORVEL_TIES_POSITION (1): ties = " +
               std::to_string(in.ties));
    request.scan.ties =
        in.ties == QUORVEL_TIES_POSITION ? quorvel::tie_break::position : quorvel::tie_break::random;
    request.scan.seed = in.seed;
    if (in.method != QUORVEL_SCAN_CLOSED_FORM && in.method != QUORVEL_SCAN_EXACT)
        refuse("method must be QUORVEL_SCAN_CLOSED_FORM (0) or QUORVEL_SCAN_EXACT (1): method = " +
               std::to_string(in.method));
    request.scan.method = in.method == QUORVEL_SCAN_EXACT ? quorvel::scan_method::exact
                                                          : quorvel::scan_method::closed_form;
    // With a NULL step the request keeps the value it was constructed with.
    if (in.step != nullptr) request.step = *in.step;
    if (in.rank_scope != QUORVEL_RANKS_GROUP && in.rank_scope != QUORVEL_RANKS_ALL)
        refuse("rank_scope must be QUORVEL_RANKS_GROUP (0) or QUORVEL_RANKS_ALL (1): rank_scope = " +
               std::to_string(in.rank_scope));
    request.ranks = in.rank_scope == QUORVEL_RANKS_ALL ? quorvel::rank_scope::all
                                                       : quorvel::rank_scope::group;
    // Must precede the cast to unsigned, which would turn -1 into 4294967295 threads where
    // unsigned has 32 bits.
    if (in.threads < 0) refuse("threads must be 0 (every core) or more: threads = " +
                               std::to_string(in.threads));
    request.threads = static_cast<unsigned>(in.threads);
    // token_of gives the address of the token inside the host's handle, so the handle must stay
    // open until the call returns.
    request.scan.cancel = quorvel::checked::token_of(in.cancel);
    return request;
}

// Looks at counts and pointers only, not at the values in the arrays. The spans refer to the
// host's memory. checked_length is called for its refusal alone, and its result is dropped.
quorvel::feature_groups groups_of(const quorvel_group_input& in) {
    (void)quorvel::checked::checked_length(in.n);
    if (in.groups < 1) refuse("groups must be at least 1: groups = " + std::to_string(in.groups));
    quorvel::feature_groups g;
    g.positions = array_of("positions", in.positions, in.n);
    // positions may be NULL only when n is 0. Missing scores leave an empty span here; whether
    // that is allowed depends on the ranks, which ranks_of decides.
    g.scores = in.scores != nullptr ? array_of("scores", in.scores, in.n) : std::span<const double>();
    // One offset more than there are groups: group k holds features offsets[k] up to, not
    // including, offsets[k + 1]. Three groups with offsets 0, 4, 4, 9 hold 4, 0 and 5 features.
    g.offsets = array_of("offsets", in.offsets, in.groups + 1);
    if (in.lengths != nullptr) g.lengths = array_of("lengths", in.lengths, in.groups);
    return g;
}

// The ranks of the run: drawn from the scores, or the caller's, checked in their scope.
quorvel::ranked_groups ranks_of(const quorvel_group_input& in, quorvel::feature_groups& g,
                                const quorvel::grouped_scan_request& request,
                                std::vector<double>& no_scores) {
    // An empty run passes with neither array, since there is nothing to rank.
    if (in.scores == nullptr && in.ranks == nullptr && in.n > 0)
        refuse("scores or ranks must be given: neither is");
    // When the host gives both arrays its ranks win, and the scores still go through the checks
    // below.
    if (in.ranks == nullptr) return quorvel::rank_groups(g, request);
    // Ranks given without scores: the checks run on stand-ins, and the median score is NaN.
    std::vector<double> zeros;
    // A second view of the same groups, so that the checks can read zeros while g, which the scan
    // uses later, gets NaN scores.
    quorvel::feature_groups checked = g;
    if (in.scores == nullptr) {
        // no_scores belongs to the caller because g.scores still points into it after this
        // function returns. zeros is read only during the check below and may die here.
        no_scores.assign(static_cast<std::size_t>(in.n), nan);
        zeros.assign(static_cast<std::size_t>(in.n), 0.0);
        checked.scores = zeros;
        g.scores = no_scores;
    }
    // This ranking is run for its refusals and the ranks it draws are dropped. It uses the group
    // scope whatever the host asked for. It stays ahead of the loop below, which slices by the
    // offsets without testing them itself.
    quorvel::grouped_scan_request plain = request;
    plain.ranks = quorvel::rank_scope::group;
    (void)quorvel::rank_groups(checked, plain);
    quorvel::ranked_groups r;
    r.ranks.assign(in.ranks, in.ranks + in.n);
    const bool all = request.ranks == quorvel::rank_scope::all;
    // The features given may be part of a larger run, so the population may exceed n but not fall
    // below it. With 500 features given out of 2000, population is 2000.
    if (all && in.population < in.n)
        refuse("population must count every feature of the run, at least the " +
               std::to_string(in.n) + " given: population = " + std::to_string(in.population));
    r.population = all ? in.population : 0;
    for (std::size_t k = 0; k + 1 < g.offsets.size(); ++k) {
        const auto first = static_cast<std::size_t>(g.offsets[k]);
        const auto count = static_cast<std::size_t>(g.offsets[k + 1]) - first;
        // Each group's ranks are checked on their own. Offsets 100 and 140 give the 40 ranks from
        // index 100, checked against 40 in the group scope or against the whole population when
        // ranks span the run.
        quorvel::check_ranks_drawn(std::span<const std::int32_t>(r.ranks).subspan(first, count),
                                   all ? in.population : static_cast<std::int64_t>(count));
    }
    return r;
}

// k counts windows over the whole run, not within a group. NULL arrays are skipped. p_two and
// median_score are copied as the scan left them, whereas write_scan_window puts NaN in the two
// tails of an untested window.
void write_window(const quorvel::scan_window& w, std::size_t k, quorvel_group_output& out) {
    quorvel::checked::write_scan_window(w, k, out.windows);
    if (out.p_two) out.p_two[k] = w.p_two;
    if (out.median_score) out.median_score[k] = w.median_score;
}

// Works in two passes: the grids first, to learn where each group's windows begin in the output,
// then the scan, whose blocks can then be written straight to their final places.
void run_groups(const quorvel_group_input* input, quorvel_group_output* output) {
    if (input == nullptr) refuse("input must not be NULL");
    if (output == nullptr) refuse("output must not be NULL");
    quorvel::feature_groups g = groups_of(*input);
    const quorvel::grouped_scan_request request = request_of(*input);
    std::vector<double> no_scores;
    const quorvel::ranked_groups ranked = ranks_of(*input, g, request, no_scores);
    const std::size_t count = g.offsets.size() - 1;
    // Running totals of the window counts, in 64 bits. Groups of 3, 5 and 2 windows give 0, 3, 8,
    // 10, so the last entry is the total.
    std::vector<std::int64_t> first(count + 1, 0);
    for (std::size_t k = 0; k < count; ++k) {
        const quorvel::group_grid grid = quorvel::grid_of_group(g, ranked, request, k);
        first[k + 1] = first[k] + grid.windows;
        if (output->group_start) output->group_start[k] = grid.start;
        if (output->group_end) output->group_end[k] = grid.end;
        // Zeroed before the scan, so a call that is cancelled or fails during the scan leaves
        // zeros here rather than old values.
        if (output->tested) output->tested[k] = 0;
    }
    std::vector<std::int64_t> tested(count, 0);
    quorvel::scan_groups_blocks(
        g, ranked, request, 1 << 16,
        [&](std::size_t k, std::int64_t at, std::span<const quorvel::scan_window> w) {
            for (std::size_t i = 0; i < w.size(); ++i) {
                // Group start, plus the block's offset in the group, plus the index in the block.
                // If group 1 starts at 3, the second window of its block at 2 goes to slot 6.
                write_window(w[i], static_cast<std::size_t>(first[k] + at) + i, *output);
                tested[k] += w[i].status == quorvel::window_status::tested;
            }
        });
    // Runs to count inclusive: the host's first_window needs groups + 1 entries, the last one
    // marking the end of the last group.
    for (std::size_t k = 0; k <= count; ++k)
        if (output->first_window) output->first_window[k] = first[k];
    if (output->tested)
        for (std::size_t k = 0; k < count; ++k) output->tested[k] = tested[k];
    if (output->windows.ranks)
        for (std::size_t t = 0; t < ranked.ranks.size(); ++t) output->windows.ranks[t] = ranked.ranks[t];
    output->tied = ranked.tied;
}

}  // namespace

extern "C" {

// Applies the same input and rank checks as the scan, then computes only the grids. Ranks are
// prepared because grid_of_group takes them. Each output may be NULL.
quorvel_code quorvel_group_grid(const quorvel_group_input* input, int32_t* windows,
                                double* start, double* end, int64_t* total,
                                quorvel_error* error) {
    return guarded(error, [&] {
        if (input == nullptr) refuse("input must not be NULL");
        quorvel::feature_groups g = groups_of(*input);
        const quorvel::grouped_scan_request request = request_of(*input);
        std::vector<double> no_scores;
        const quorvel::ranked_groups ranked = ranks_of(*input, g, request, no_scores);
        // Summed in 64 bits because many groups can pass the int32 range: 100000 groups of 30000
        // windows make 3000000000.
        std::int64_t sum = 0;
        for (std::size_t k = 0; k + 1 < g.offsets.size(); ++k) {
            const quorvel::group_grid grid = quorvel::grid_of_group(g, ranked, request, k);
            if (windows) windows[k] = grid.windows;
            if (start) start[k] = grid.start;
            if (end) end[k] = grid.end;
            sum += grid.windows;
        }
        if (total) *total = sum;
    });
}

// Scores are required even when the input carries ranks, which are ignored here. The ranks are
// copied out only once ranking has succeeded, so a refusal leaves the host's array as it was.
quorvel_code quorvel_rank_groups(const quorvel_group_input* input, int32_t* ranks, int64_t* tied,
                                 quorvel_error* error) {
    return guarded(error, [&] {
        if (input == nullptr) refuse("input must not be NULL");
        if (input->scores == nullptr) refuse("scores must be given to rank the groups");
        const quorvel::feature_groups g = groups_of(*input);
        const quorvel::ranked_groups r = quorvel::rank_groups(g, request_of(*input));
        quorvel::checked::need(ranks, "ranks", r.ranks.size());
        for (std::size_t k = 0; k < r.ranks.size(); ++k) ranks[k] = r.ranks[k];
        if (tied) *tied = r.tied;
    });
}

quorvel_code quorvel_scan_groups(const quorvel_group_input* input, quorvel_group_output* output,
                                 quorvel_error* error) {
    return guarded(error, [&] { run_groups(input, output); });
}

quorvel_code quorvel_windows_for_step(double length, double step, int32_t* windows,
                                      quorvel_error* error) {
    return guarded(error, [&] {
        if (windows == nullptr) refuse("windows must not be NULL");
        *windows = quorvel::windows_for_step(length, step);
    });
}

// The anchor range test relies on MID being the lowest code and END the highest. Both input arrays
// and the output share the one count n, and the positions are written directly into the host's
// array.
quorvel_code quorvel_anchor(const double* start, const double* end, int64_t n, int32_t anchor,
                            double* positions, quorvel_error* error) {
    return guarded(error, [&] {
        const std::span<const double> from = array_of("start", start, n);
        const std::span<const double> to = array_of("end", end, n);
        if (anchor < QUORVEL_ANCHOR_MID || anchor > QUORVEL_ANCHOR_END)
            refuse("anchor must be QUORVEL_ANCHOR_MID (0), START (1) or END (2): anchor = " +
                   std::to_string(anchor));
        quorvel::checked::need(positions, "positions", from.size());
        quorvel::anchored_positions(from, to, static_cast<quorvel::bed_anchor>(anchor),
                                    {positions, from.size()});
    });
}

// The adjusted values are built in a separate vector and copied last, so p and q may be the same
// array and a failure leaves q untouched.
quorvel_code quorvel_adjust(const double* p, int64_t n, int32_t method, double* q,
                            quorvel_error* error) {
    return guarded(error, [&] {
        const std::span<const double> in = array_of("p", p, n);
        const quorvel::p_adjustment how = adjustment_of(method);
        quorvel::checked::need(q, "q", in.size());
        const std::vector<double> out = quorvel::adjust_p(in, how);
        for (std::size_t k = 0; k < out.size(); ++k) q[k] = out[k];
    });
}

// C++ does not fix the order in which the helpers in the argument list run, so when several
// arguments are wrong, which one gets reported is unspecified.
quorvel_code quorvel_adjusted_threshold(const double* p, const double* q, int64_t n,
                                        int32_t method, double level, double* threshold,
                                        quorvel_error* error) {
    return guarded(error, [&] {
        if (threshold == nullptr) refuse("threshold must not be NULL");
        *threshold = quorvel::adjusted_threshold(array_of("p", p, n), array_of("q", q, n),
                                                 adjustment_of(method), level);
    });
}

// Zips the column arrays into window and group records, finds the regions, and spreads the lines
// over the output columns. Nothing is written until all lines are known to fit.
quorvel_code quorvel_regions(const quorvel_region_input* input, int64_t capacity,
                             quorvel_region_output* output, int64_t* count,
                             quorvel_error* error) {
    return guarded(error, [&] {
        if (input == nullptr) refuse("input must not be NULL");
        if (output == nullptr) refuse("output must not be NULL");
        const quorvel_region_input& in = *input;
        const auto lo = array_of("lo", in.lo, in.n);
        const auto hi = array_of("hi", in.hi, in.n);
        const auto p_two = array_of("p_two", in.p_two, in.n);
        const auto q = array_of("q", in.q, in.n);
        const auto direction = array_of("direction", in.direction, in.n);
        const auto features = array_of("features", in.features, in.n);
        if (in.groups < 1) refuse("groups must be at least 1: groups = " + std::to_string(in.groups));
        const auto start = array_of("group_start", in.group_start, in.groups);
        const auto end = array_of("group_end", in.group_end, in.groups);
        const auto circular = array_of("circular", in.circular, in.groups);
        const auto first = array_of("first_window", in.first_window, in.groups + 1);
        std::vector<quorvel::region_window> windows(lo.size());
        for (std::size_t k = 0; k < windows.size(); ++k) {
            // The code must be in range before it is cast to plot_class below; the message names
            // the offending element.
            if (direction[k] < QUORVEL_PLOT_HIGH || direction[k] > QUORVEL_PLOT_UNTESTED)
                quorvel::checks::fail("direction must hold quorvel_plot_class codes: " +
                                      quorvel::checks::element("direction", k) + " = " +
                                      std::to_string(direction[k]));
            windows[k] = {lo[k], hi[k], p_two[k], q[k],
                          static_cast<quorvel::plot_class>(direction[k]), features[k]};
        }
        // One record more than there are groups. The last has zero bounds and is not circular, and
        // serves only to mark where the last group's windows end: for two groups with first_window
        // 0, 3, 8 it carries 8.
        std::vector<quorvel::region_group> groups(first.size());
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const bool real = g < start.size();
            // real is tested before circular[g] is read, since that array has no entry for the
            // closing record.
            groups[g] = {real ? start[g] : 0.0, real ? end[g] : 0.0, real && circular[g] != 0,
                         first[g]};
        }
        const std::vector<quorvel::region_line> lines =
            quorvel::find_regions(windows, groups, in.level);
        // Refuses before any output, count included, is touched; the message carries the number of
        // lines needed.
        if (static_cast<std::int64_t>(lines.size()) > capacity)
            refuse("capacity must hold every line: " + std::to_string(lines.size()) +
                   " lines, capacity = " + std::to_string(capacity));
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const quorvel::region_line& l = lines[k];
            if (output->group) output->group[k] = l.group;
            if (output->start) output->start[k] = l.start;
            if (output->end) output->end[k] = l.end;
            if (output->region) output->region[k] = l.region;
            if (output->high) output->high[k] = l.high ? 1 : 0;
            if (output->windows) output->windows[k] = l.windows;
            if (output->features) output->features[k] = l.features;
            if (output->p) output->p[k] = l.p;
            if (output->q) output->q[k] = l.q;
            if (output->score) output->score[k] = l.score;
        }
        if (count) *count = static_cast<std::int64_t>(lines.size());
    });
}

// Handles one window at a time, with no scratch array. values is filled only when p_two is given
// as well, so a host may ask for the intervals alone.
quorvel_code quorvel_track(double start, double end, int32_t windows, const double* p_two,
                           int64_t* starts, int64_t* ends, double* values, quorvel_error* error) {
    return guarded(error, [&] {
        for (std::int32_t k = 0; k < windows; ++k) {
            const quorvel::track_interval cell = quorvel::track_interval_of(start, end, windows, k);
            if (starts) starts[k] = cell.start;
            if (ends) ends[k] = cell.end;
            if (values && p_two) values[k] = quorvel::track_value(p_two[k]);
        }
        // With windows below 1 the loop makes no call, so this one passes the bad count to
        // track_interval_of for its own checks. The interval is dropped.
        if (windows < 1) (void)quorvel::track_interval_of(start, end, windows, 0);
    });
}

// Rebuilds just enough of each scan window for the encoder: the status and the two tails. Other
// fields keep their defaults.
quorvel_code quorvel_run_plot_encoding(const double* p_upper, const double* p_lower,
                                       const double* q, const int32_t* status, int64_t n,
                                       double threshold, double level,
                                       quorvel_run_plot_output* output, quorvel_error* error) {
    return guarded(error, [&] {
        const std::size_t count = quorvel::checked::checked_length(n);
        quorvel::checked::need(p_upper, "p_upper", count);
        quorvel::checked::need(p_lower, "p_lower", count);
        quorvel::checked::need(q, "q", count);
        quorvel::checked::need(status, "status", count);
        if (output == nullptr) refuse("output must not be NULL");
        std::vector<quorvel::scan_window> windows(count);
        for (std::size_t k = 0; k < count; ++k) {
            // Any code other than QUORVEL_TESTED counts as not tested, so empty windows and
            // unknown codes are encoded alike.
            windows[k].status = status[k] == QUORVEL_TESTED ? quorvel::window_status::tested
                                                            : quorvel::window_status::not_tested;
            windows[k].p_upper = p_upper[k];
            windows[k].p_lower = p_lower[k];
        }
        const quorvel::run_plot_encoding e =
            quorvel::encode_run_plot(windows, std::span<const double>(q, count), threshold, level);
        for (std::size_t k = 0; k < count; ++k) {
            if (output->kind) output->kind[k] = static_cast<std::int32_t>(e.marks[k].kind);
            if (output->height) output->height[k] = e.marks[k].height;
            if (output->significant) output->significant[k] = e.marks[k].significant ? 1 : 0;
        }
        // Written even when n is 0, unlike the columns, which then receive nothing.
        output->threshold_height = e.threshold_height;
    });
}

// The result is the return value itself, so there is no error argument. Any nonzero keep_p counts
// as true.
int64_t quorvel_scan_memory_needed(int64_t features, int64_t windows, int64_t largest_windows,
                                   int32_t keep_p) {
    return quorvel::scan_memory_needed(features, windows, largest_windows, keep_p != 0);
}

int64_t quorvel_memory_available(void) { return quorvel::memory_available(); }

}  // extern "C"
