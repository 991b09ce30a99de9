// Positional scans through pos_pmedian / pos_pmedian_c, or the closed-form pos_pmedian_cf /
// pos_pmedian_cf_c of the companion library. The exports write only the two tails
// or a marker, so the grid, the feature counts and the window medians are worked out here
// with the exports' own arithmetic (the same operations in the same order, no contraction),
// and the status of a window comes from that geometry, never from the numbers alone: 1.0 and
// 1.0 can be a real pair of p-values.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "checks.hpp"
#include "quorvel.h"
#include "quorvel.hpp"
#include "quorvel_closed_form.h"
#include "scan_request.hpp"

namespace quorvel {

using checks::element;
using checks::fail;
using checks::text;

namespace {

// The exports put a marker in both tails of a window without p-values. 2.0 cannot be a p-value but
// 1.0 can, which is why scan() treats the two differently when it compares them with the geometry.
constexpr double not_tested_marker = 1.0;
constexpr double empty_marker = 2.0;

// n entries, each within 1..n and none repeated, must use every rank once, so no final pass for
// missing ranks is needed.
void check_ranks_are_permutation(std::span<const std::int32_t> ranks) {
    const std::int32_t n = static_cast<std::int32_t>(ranks.size());
    // seen_at[r - 1] = 1 + the index where rank r was first seen, 0 while unseen.
    std::vector<std::int32_t> seen_at(ranks.size(), 0);
    for (std::size_t k = 0; k < ranks.size(); ++k) {
        const std::int32_t r = ranks[k];
        if (r < 1 || r > n)
            fail("ranks must be a permutation of 1.." + text(n) + ": " + element("ranks", k) +
                 " = " + text(r) + " is outside 1.." + text(n));
        // The reference lets the entry be tested and then set. For ranks {2, 1, 2} the third entry
        // finds 1 here, so the message names ranks[0] as the one repeated.
        std::int32_t& first = seen_at[static_cast<std::size_t>(r - 1)];
        if (first > 0)
            fail("ranks must be a permutation of 1.." + text(n) + ": " + element("ranks", k) +
                 " = " + text(r) + " repeats " +
                 element("ranks", static_cast<std::size_t>(first - 1)));
        first = static_cast<std::int32_t>(k + 1);
    }
}

// per_feature is the name of the caller's array, ranks or scores, so that the messages speak of
// what was passed in.
void check_scan_arguments(std::span<const double> positions, std::string_view per_feature,
                          std::size_t count, double start, double end, double width,
                          std::int32_t windows, bool circular) {
    checks::checked_count("positions", positions.size());
    if (count != positions.size())
        fail(std::string(per_feature) + " must have one entry per position: " + text(count) + " " +
             std::string(per_feature) + ", " + text(positions.size()) + " positions");
    checks::finite("start", start);
    checks::finite("end", end);
    checks::finite("width", width);
    if (!(start < end)) fail("start must be less than end: start = " + text(start) + ", end = " + text(end));
    // Two finite ends can still lie too far apart: from -1e308 to 1e308 the difference overflows
    // to infinity, and so would the grid's step.
    if (!std::isfinite(end - start))
        fail("end - start must be finite: start = " + text(start) + ", end = " + text(end));
    // A width of 0 is accepted here, while resolve_scan_range asks for more than 0.
    if (width < 0) fail("width must not be negative: width = " + text(width));
    if (windows < 1) fail("windows must be at least 1: windows = " + text(windows));
    checks::all_finite("positions", positions);
    // The grids find their windows with indices that only move forward, which needs sorted
    // positions. Equal neighbours are allowed.
    for (std::size_t k = 1; k < positions.size(); ++k)
        if (positions[k] < positions[k - 1])
            fail("positions must be non-decreasing: " + element("positions", k) + " = " +
                 text(positions[k]) + " < " + element("positions", k - 1) + " = " +
                 text(positions[k - 1]));
    // On the circle end is the same point as start, so a feature there has to be given as start.
    // The range also keeps each copy of the positions in circular_grid clear of the next, so the
    // unrolled positions stay in order.
    if (circular)
        for (std::size_t k = 0; k < positions.size(); ++k)
            if (!(positions[k] >= start && positions[k] < end))
                fail("positions must lie in [start, end) = [" + text(start) + ", " + text(end) +
                     ") for a circular scan: " + element("positions", k) + " = " +
                     text(positions[k]));
}

// The window median: the middle rank, or the exact mean of the two middle ranks.
template <class RankAt>
double window_median(std::int64_t count, RankAt rank_at, std::vector<std::int32_t>& scratch) {
    // count is at least 1: both grids give an empty window NaN without calling this. Windows of
    // one or two features are answered without the copy.
    if (count == 1) return rank_at(0);
    // The sum is taken in 64 bits, since two large int32 ranks could overflow; the same holds for
    // the last line.
    if (count == 2) return static_cast<double>(std::int64_t{rank_at(0)} + rank_at(1)) * 0.5;
    // nth_element reorders what it works on, so the ranks are copied first. The buffer belongs to
    // the grid and is reused from window to window.
    scratch.resize(static_cast<std::size_t>(count));
    for (std::int64_t t = 0; t < count; ++t) scratch[static_cast<std::size_t>(t)] = rank_at(t);
    const auto mid = scratch.begin() + count / 2;
    // This puts the upper middle rank at mid with nothing larger before it, so for an even count
    // the lower middle is the maximum of the front part. Ranks {7, 2, 9, 4} have 7 at mid and 4 as
    // the largest before it, giving 5.5.
    std::nth_element(scratch.begin(), mid, scratch.end());
    if (count % 2 == 1) return *mid;
    const std::int32_t below = *std::max_element(scratch.begin(), mid);
    return static_cast<double>(std::int64_t{below} + *mid) * 0.5;
}

// The order of the tests matters: a window that sticks out of the range is not_tested even when it
// is empty, and with no features at all a window inside the range is empty, not not_tested. On a
// circle a window wider than the circle can count more than n.
window_status status_of(std::int64_t count, std::int32_t n, bool inside) {
    if (!inside) return window_status::not_tested;
    if (count == 0) return window_status::empty;
    if (count >= n) return window_status::not_tested;
    return window_status::tested;
}

// Windows are half-open, [lo, hi). From 0 to 10 with 5 windows of width 4 the step is 2 and the
// centres are 1, 3, 5, 7 and 9; the first window, [-1, 3), and the last, [7, 11), stick out and
// are not tested.
std::vector<scan_window> linear_grid(std::span<const double> pos, std::span<const std::int32_t> ranks,
                                     double start, double end, double width, std::int32_t s) {
    const std::int64_t n = static_cast<std::int64_t>(pos.size());
    std::vector<scan_window> out(static_cast<std::size_t>(s));
    std::vector<std::int32_t> scratch;
    const double step = (end - start) / static_cast<double>(s);
    double centre = step * 0.5 + start;
    // i is the first position at or above lo and j the first at or above hi. The centres rise, so
    // neither index has to go back, and the whole grid costs one pass over the positions besides
    // the medians.
    std::int64_t i = 0, j = 0;
    for (scan_window& w : out) {
        const double half = width * 0.5;
        w.centre = centre;
        w.lo = centre - half;
        w.hi = half + centre;
        while (i < n && pos[static_cast<std::size_t>(i)] < w.lo) ++i;
        while (j < n && pos[static_cast<std::size_t>(j)] < w.hi) ++j;
        const std::int64_t count = j - i;
        w.features = count;
        // A window that sticks out still gets its count and median; only its status differs.
        w.status = status_of(count, static_cast<std::int32_t>(n), w.lo >= start && w.hi <= end);
        w.median = count == 0 ? std::numeric_limits<double>::quiet_NaN()
                              : window_median(count, [&](std::int64_t t) {
                                    return ranks[static_cast<std::size_t>(i + t)];
                                }, scratch);
        // The centre is summed up step by step. Working it out from the window's index would round
        // differently, which could move an edge across a position or a range end and make scan()
        // find a disagreement with the export.
        centre += step;
    }
    return out;
}

// The same sweep as linear_grid, over unrolled indices, so that a window crossing start or end
// finds its features on the other side. Every window lies on the circle, so none is refused for
// sticking out.
std::vector<scan_window> circular_grid(std::span<const double> pos, std::span<const std::int32_t> ranks,
                                       double start, double end, double width, std::int32_t s) {
    const std::int64_t n = static_cast<std::int64_t>(pos.size());
    std::vector<scan_window> out(static_cast<std::size_t>(s));
    std::vector<std::int32_t> scratch;
    const double length = end - start;
    const double step = length / static_cast<double>(s);
    double centre = step * 0.5 + start;
    // The circle laid out three times: unrolled index v stands for feature v mod n, at
    // q * length + positions[v mod n] with q = floor(v / n).
    auto residue = [n](std::int64_t v) { return static_cast<std::size_t>(((v % n) + n) % n); };
    // Integer division truncates towards zero, so negative indices need their own form to get the
    // floor. With n = 5, v = -1 and v = -5 both give q = -1, and v = -6 gives -2. For a length of
    // 100 and a last position of 90, v = -1 lies at -10.
    auto unrolled = [&](std::int64_t v) {
        const std::int64_t q = v >= 0 ? v / n : -((-v + n - 1) / n);
        return static_cast<double>(q) * length + pos[residue(v)];
    };
    // i starts a full turn back because the first window can reach below start: from 0 to 100 with
    // 10 windows of width 20 it is [-5, 15), and a feature at 97 counts at -3. j can start at 0,
    // since the copies before it lie below start and so below hi.
    std::int64_t i = -n, j = 0;
    for (scan_window& w : out) {
        const double half = width * 0.5;
        w.centre = centre;
        w.lo = centre - half;
        w.hi = half + centre;
        // With no features there is nothing to unroll, and residue would divide by zero.
        if (n > 0) {
            while (unrolled(i) < w.lo && i < n) ++i;
            while (unrolled(j) < w.hi && j < 2 * n) ++j;
        }
        const std::int64_t count = n > 0 ? j - i : 0;
        w.features = count;
        w.status = status_of(count, static_cast<std::int32_t>(n), true);
        w.median = count == 0 ? std::numeric_limits<double>::quiet_NaN()
                              : window_median(count, [&](std::int64_t t) {
                                    // i + t may be negative or beyond n - 1, so it is brought back
                                    // to a real feature before the ranks are read.
                                    return ranks[residue(i + t)];
                                }, scratch);
        centre += step;
    }
    return out;
}

// The exact scans and the closed-form ones take the same arguments and lay the same grid.
using tails_routine = void(const std::int32_t*, const double*, const double*, const std::int32_t*,
                           const double*, const std::int32_t*, double*, double*);

// The shared signature lets scan() make one call whichever routine is picked. A method outside the
// enumerators leaves the switch and fails, and scan() asks for the routine before it builds the
// grid.
tails_routine* tails_for(scan_method method, bool circular) {
    switch (method) {
        case scan_method::exact: return circular ? pos_pmedian_c : pos_pmedian;
        case scan_method::closed_form: return circular ? pos_pmedian_cf_c : pos_pmedian_cf;
    }
    fail("method must be exact or closed_form: method = " +
         text(static_cast<std::int32_t>(method)));
}

// Past the largest position: a position that is a whole number stands for a base or a unit
// cell [p, p + 1), as in BED and genome coordinates, so the range covers all of it; any other
// position is covered just past it.
double default_end(std::span<const double> positions) {
    // Needs at least one position, in sorted order. Windows exclude their upper end, so the range
    // has to end above the largest position for a window to be able to hold it.
    const double largest = positions.back();
    // One fractional position is enough to drop the unit cells: {3, 8} ends at 9, while {3, 8.5}
    // ends at the next double after 8.5.
    const bool whole = std::all_of(positions.begin(), positions.end(),
                                   [](double p) { return p == std::floor(p); });
    const double after = whole ? largest + 1.0 : largest;
    // From 2^53 on, adding 1 can round back to the same number; the next double then takes its
    // place. If that is infinity, the caller's check of end - start refuses it.
    return after > largest ? after : std::nextafter(largest, std::numeric_limits<double>::infinity());
}

}  // namespace

std::string_view name_of(scan_method method) {
    switch (method) {
        case scan_method::exact: return "exact";
        case scan_method::closed_form: return "closed-form";
    }
    return "unknown";
}

std::string_view name_of(window_status status) {
    switch (status) {
        case window_status::tested: return "tested";
        case window_status::not_tested: return "not_tested";
        case window_status::empty: return "empty";
    }
    return "unknown";
}

// The grid gives each window its geometry, count, median and status; the export adds the two
// tails, and the two are then compared window by window.
std::vector<scan_window> scan(std::span<const double> positions,
                              std::span<const std::int32_t> ranks, double start, double end,
                              double width, std::int32_t windows, bool circular,
                              scan_method method) {
    // This has to come before the permutation check, which takes the number of ranks as an int32
    // without testing it.
    check_scan_arguments(positions, "ranks", ranks.size(), start, end, width, windows, circular);
    check_ranks_are_permutation(ranks);
    tails_routine* const tails = tails_for(method, circular);

    std::vector<scan_window> grid = circular ? circular_grid(positions, ranks, start, end, width, windows)
                                             : linear_grid(positions, ranks, start, end, width, windows);

    const std::int32_t n = static_cast<std::int32_t>(positions.size());
    // The exports take every argument by pointer, so the range goes as an array and the scalars by
    // address.
    const double range[2] = {start, end};
    // NaN is never written by the scans: any left over means the export ran out of memory.
    std::vector<double> upper(static_cast<std::size_t>(windows), std::numeric_limits<double>::quiet_NaN());
    std::vector<double> lower(upper);
    tails(ranks.data(), positions.data(), range, &n, &width, &windows, upper.data(), lower.data());

    for (std::size_t k = 0; k < grid.size(); ++k) {
        scan_window& w = grid[k];
        // This test must come first: NaN differs from every marker, so a tested window with
        // unwritten tails would pass the comparison below.
        if (std::isnan(upper[k]) || std::isnan(lower[k])) throw std::bad_alloc();
        w.p_upper = upper[k];
        w.p_lower = lower[k];
        const double marker = w.status == window_status::empty ? empty_marker : not_tested_marker;
        // A tested window may hold any pair without the empty marker, 1.0 and 1.0 included. The
        // other two kinds must show their own marker in both tails.
        const bool agrees = w.status == window_status::tested
                                ? upper[k] != empty_marker && lower[k] != empty_marker
                                : upper[k] == marker && lower[k] == marker;
        // The arguments have passed their checks by now, so a mismatch is a fault between the two
        // computations, not the caller's; hence logic_error rather than fail.
        if (!agrees)
            throw std::logic_error("scan: window " + text(k) + " is " + std::string(name_of(w.status)) +
                                   " by its geometry but the " + std::string(name_of(method)) +
                                   " scan wrote " + text(upper[k]) +
                                   ", " + text(lower[k]));
    }
    return grid;
}

std::vector<scan_window> scan(std::span<const double> positions, std::span<const double> scores,
                              double start, double end, double width, std::int32_t windows,
                              bool circular, tie_break ties, std::uint64_t seed,
                              scan_method method) {
    // Checked here as well as in the call below, so that a wrong length is reported in terms of
    // scores and before any ranking is done.
    check_scan_arguments(positions, "scores", scores.size(), start, end, width, windows, circular);
    const std::vector<std::int32_t> ranks = feature_ranks(scores, ties, seed);
    return scan(positions, ranks, start, end, width, windows, circular, method);
}

// Turns a request with optional ends into a definite range, checked before any ranks are needed.
scan_range resolve_scan_range(std::span<const double> positions, std::string_view per_feature,
                              std::size_t count, const scan_request& request) {
    checks::checked_count("positions", positions.size());
    if (count != positions.size())
        fail(std::string(per_feature) + " must have one entry per position: " + text(count) + " " +
             std::string(per_feature) + ", " + text(positions.size()) + " positions");
    if (request.start) checks::finite("start", *request.start);
    if (request.end) checks::finite("end", *request.end);
    checks::finite("width", request.width);
    if (!(request.width > 0))
        fail("width must be greater than 0 (a window of no width holds nothing): width = " +
             text(request.width));
    if (request.windows < 1) fail("windows must be at least 1: windows = " + text(request.windows));
    checks::all_finite("positions", positions);
    // The default range takes the first and last positions as the smallest and largest, so the
    // order is checked before they are read.
    for (std::size_t k = 1; k < positions.size(); ++k)
        if (positions[k] < positions[k - 1])
            fail("positions must be non-decreasing: " + element("positions", k) + " = " +
                 text(positions[k]) + " < " + element("positions", k - 1) + " = " +
                 text(positions[k - 1]));

    scan_range range{};
    if (request.circular) {
        if (!request.end)
            fail("end must be given for a circular scan: the circle's length cannot be taken "
                 "from the positions");
        range.start = request.start.value_or(0.0);
        range.end = *request.end;
    } else {
        // When both ends are missing the message names start; when one is given it names the
        // other.
        if (positions.empty() && !(request.start && request.end))
            fail(std::string(request.start ? "end" : "start") +
                 " must be given for a scan of no features: the range cannot be taken from the "
                 "positions");
        // Past the check above, empty positions mean that both ends were given, so neither front()
        // nor default_end meets an empty span.
        range.start = request.start ? *request.start : positions.front();
        range.end = request.end ? *request.end : default_end(positions);
    }
    // A given end can clash with a start taken from the data: positions beginning at 5 with an end
    // of 5 fail here.
    if (!(range.start < range.end))
        fail("start must be less than end: start = " + text(range.start) + ", end = " +
             text(range.end));
    if (!std::isfinite(range.end - range.start))
        fail("end - start must be finite: start = " + text(range.start) + ", end = " +
             text(range.end));
    // A wider window would overlap itself and could count a feature twice. A width equal to the
    // length is let through.
    if (request.circular && request.width > range.end - range.start)
        fail("width must not exceed the circle's length end - start = " +
             text(range.end - range.start) + " for a circular scan: width = " +
             text(request.width));
    return range;
}

// Expects a range from resolve_scan_range; the ranks are taken by value so that the result can own
// them.
scan_result scan_ranked(std::span<const double> positions, std::vector<std::int32_t> ranks,
                        const scan_range& range, const scan_request& request) {
    scan_result result;
    result.start = range.start;
    result.end = range.end;
    result.windows = scan(positions, ranks, range.start, range.end, request.width,
                          request.windows, request.circular, request.method);
    // Moved only after the scan has read them; moved earlier, the scan would see an empty vector.
    result.ranks = std::move(ranks);
    return result;
}

scan_result scan(std::span<const double> positions, std::span<const double> scores,
                 const scan_request& request) {
    // Resolving the range first means that a bad request fails before the scores are ranked.
    const scan_range range = resolve_scan_range(positions, "scores", scores.size(), request);
    return scan_ranked(positions, feature_ranks(scores, request.ties, request.seed), range,
                       request);
}

}  // namespace quorvel
