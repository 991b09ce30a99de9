// Positional scans: one window grid per scan, laid by the module's own template
// (positional/window_grid.hpp) with the module's arithmetic, gives every window its centre,
// edges, count, median and status; the status comes from that geometry, never from the
// numbers alone, since 1.0 and 1.0 can be a real pair of p-values. The tested windows are
// grouped once for their tails: the exact ones by the module's per-count sums, the closed-form
// ones once per (count, median), with the bits of the module's and the companion's exports.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <utility>

#include "closed_form/tails_by_median.hpp"
#include "common/cancelled.hpp"
#include "common/checks.hpp"
#include "interface/scan_request.hpp"
#include "positional/tails_by_count.hpp"
#include "positional/tested_windows.hpp"
#include "positional/window_grid.hpp"
#include "quorvel.hpp"

namespace quorvel {

using checks::element;
using checks::fail;
using checks::text;

namespace {

void check_ranks_are_permutation(std::span<const std::int32_t> ranks) {
    const std::int32_t n = static_cast<std::int32_t>(ranks.size());
    // seen_at[r - 1] = 1 + the index where rank r was first seen, 0 while unseen.
    std::vector<std::int32_t> seen_at(ranks.size(), 0);
    for (std::size_t k = 0; k < ranks.size(); ++k) {
        const std::int32_t r = ranks[k];
        if (r < 1 || r > n)
            fail("ranks must be a permutation of 1.." + text(n) + ": " + element("ranks", k) +
                 " = " + text(r) + " is outside 1.." + text(n));
        std::int32_t& first = seen_at[static_cast<std::size_t>(r - 1)];
        if (first > 0)
            fail("ranks must be a permutation of 1.." + text(n) + ": " + element("ranks", k) +
                 " = " + text(r) + " repeats " +
                 element("ranks", static_cast<std::size_t>(first - 1)));
        first = static_cast<std::int32_t>(k + 1);
    }
}

// Both forms of the scan check the features' lists first and their positions last.
void check_one_per_position(std::span<const double> positions, std::string_view per_feature,
                            std::size_t count) {
    checks::checked_count("positions", positions.size());
    if (count != positions.size())
        fail(std::string(per_feature) + " must have one entry per position: " + text(count) + " " +
             std::string(per_feature) + ", " + text(positions.size()) + " positions");
}

// sortable: the caller could have asked for the sort, and the message says so.
void check_positions_in_order(std::span<const double> positions, bool sortable) {
    checks::all_finite("positions", positions);
    for (std::size_t k = 1; k < positions.size(); ++k)
        if (positions[k] < positions[k - 1])
            fail("positions must be non-decreasing: " + element("positions", k) + " = " +
                 text(positions[k]) + " < " + element("positions", k - 1) + " = " +
                 text(positions[k - 1]) +
                 (sortable ? " (or ask for " + checks::named("sort") + ", which sorts them by position)"
                           : std::string()));
}

void check_width(double width) {
    checks::finite("width", width);
    if (!(width > 0))
        fail("width must be greater than 0 (a window of no width holds nothing): " +
             checks::named("width") + " = " + text(width));
}

void check_on_circle(std::span<const double> positions, double start, double end) {
    for (std::size_t k = 0; k < positions.size(); ++k)
        if (!(positions[k] >= start && positions[k] < end))
            fail("positions must lie in [start, end) = [" + text(start) + ", " + text(end) +
                 ") for a circular scan: " + element("positions", k) + " = " +
                 text(positions[k]));
}

void check_range(double start, double end) {
    if (!(start < end))
        fail("start must be less than " + checks::named("end") + ": " + checks::named("start") +
             " = " + text(start) + ", " + checks::named("end") + " = " + text(end));
    if (!std::isfinite(end - start))
        fail(checks::named("end") + " - " + checks::named("start") + " must be finite: " +
             checks::named("start") + " = " + text(start) + ", " + checks::named("end") +
             " = " + text(end));
}

void check_scan_arguments(std::span<const double> positions, std::string_view per_feature,
                          std::size_t count, double start, double end, double width,
                          std::int32_t windows, bool circular) {
    check_one_per_position(positions, per_feature, count);
    checks::finite("start", start);
    checks::finite("end", end);
    checks::finite("width", width);
    check_range(start, end);
    check_width(width);
    if (windows < 1) fail("windows must be at least 1: windows = " + text(windows));
    check_positions_in_order(positions, false);
    if (circular) check_on_circle(positions, start, end);
}

window_status status_of(positional::WindowStatus status) {
    switch (status) {
        case positional::WindowStatus::tested: return window_status::tested;
        case positional::WindowStatus::untested: return window_status::not_tested;
        case positional::WindowStatus::empty: return window_status::empty;
    }
    return window_status::empty;
}

// Windows that overlap less than this (width / step) take a selection per window; more, and
// every feature enters and leaves the sliding tree once for many medians.
constexpr double smallest_overlap_for_tree = 4;

template <template <class> class Median, class Visit>
bool lay_grid(const positional::Features& features, const positional::WindowGrid& layout,
              bool circular, Visit& visit) {
    constexpr auto every = positional::MediansOf::every_held_window;
    return circular ? positional::lay_circular_grid<Median>(features, layout, every, visit)
                    : positional::lay_linear_grid<Median>(features, layout, every, visit);
}

// Every window of the scan with its p-values: the grid laid once, the markers of the module
// for the windows not tested, and the tails of the tested ones by the method's grouping.
std::vector<scan_window> scan_windows(std::span<const double> positions,
                                      std::span<const std::int32_t> ranks, double start,
                                      double end, double width, std::int32_t windows,
                                      bool circular, scan_method method) {
    const auto n = static_cast<std::int32_t>(positions.size());
    const positional::Features features{ranks.data(), positions.data(), n};
    const positional::WindowGrid layout{start, end, width, windows};
    const auto s = static_cast<std::size_t>(windows);
    std::vector<scan_window> out(s);
    std::vector<double> upper(s);
    std::vector<double> lower(s);
    positional::TestedWindows tested(windows);
    if (!tested.ok()) throw std::bad_alloc();

    auto record = [&tested](std::int32_t k, std::int32_t count, double m) {
        tested.record(k, count, m);
    };
    auto mark_or_record = positional::marking_untested(upper.data(), lower.data(), record);
    auto visit = [&](const positional::GridWindow& g) {
        scan_window& w = out[static_cast<std::size_t>(g.index)];
        w.centre = g.centre;
        w.lo = g.lo;
        w.hi = g.hi;
        w.features = g.count;
        w.median = g.median;
        w.status = status_of(g.status);
        mark_or_record(g);
    };
    const double step = (end - start) / static_cast<double>(windows);
    using positional::SelectedMedians;
    using positional::SlidingMedians;
    const bool laid = width >= smallest_overlap_for_tree * step
                          ? lay_grid<SlidingMedians>(features, layout, circular, visit)
                          : lay_grid<SelectedMedians>(features, layout, circular, visit);
    if (!laid) throw std::bad_alloc();
    common::stop_if_asked();

    if (method == scan_method::exact) {
        if (!positional::write_exact_tails(tested, n, upper.data(), lower.data()))
            throw std::bad_alloc();
    } else {
        closed_form::write_tails_by_median(tested, n, upper.data(), lower.data());
    }
    common::stop_if_asked();
    for (std::size_t k = 0; k < s; ++k) {
        out[k].p_upper = upper[k];
        out[k].p_lower = lower[k];
    }
    return out;
}

// Past the largest position: a position that is a whole number stands for a base or a unit
// cell [p, p + 1), as in BED and genome coordinates, so the range covers all of it; any other
// position is covered just past it.
double default_end(std::span<const double> positions, double largest) {
    const bool whole = std::all_of(positions.begin(), positions.end(),
                                   [](double p) { return p == std::floor(p); });
    const double after = whole ? largest + 1.0 : largest;
    return after > largest ? after : std::nextafter(largest, std::numeric_limits<double>::infinity());
}

// The order that sorts the features by position, equal positions in the order given.
std::vector<std::size_t> position_order(std::span<const double> positions) {
    std::vector<std::size_t> order(positions.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
    return order;
}

template <class T>
std::vector<T> in_order(std::span<const T> values, const std::vector<std::size_t>& order) {
    std::vector<T> out(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) out[k] = values[order[k]];
    return out;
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

std::vector<scan_window> scan(std::span<const double> positions,
                              std::span<const std::int32_t> ranks, double start, double end,
                              double width, std::int32_t windows, bool circular,
                              scan_method method) {
    check_scan_arguments(positions, "ranks", ranks.size(), start, end, width, windows, circular);
    check_ranks_are_permutation(ranks);
    if (method != scan_method::exact && method != scan_method::closed_form)
        fail("method must be exact or closed_form: method = " +
             text(static_cast<std::int32_t>(method)));

    return scan_windows(positions, ranks, start, end, width, windows, circular, method);
}

std::vector<scan_window> scan(std::span<const double> positions, std::span<const double> scores,
                              double start, double end, double width, std::int32_t windows,
                              bool circular, tie_break ties, std::uint64_t seed,
                              scan_method method) {
    check_scan_arguments(positions, "scores", scores.size(), start, end, width, windows, circular);
    const std::vector<std::int32_t> ranks = feature_ranks(scores, ties, seed);
    return scan(positions, ranks, start, end, width, windows, circular, method);
}

void check_request(const scan_request& request) {
    if (request.start) checks::finite("start", *request.start);
    if (request.end) checks::finite("end", *request.end);
    if (request.length) {
        checks::finite("length", *request.length);
        if (request.end)
            fail("length must not be given with " + checks::named("end") +
                 ": both give the end of the range");
        if (!(*request.length > 0))
            fail("length must be greater than 0: " + checks::named("length") + " = " +
                 text(*request.length));
    }
    check_width(request.width);
    if (request.windows < 1)
        fail("windows must be at least 1: " + checks::named("windows") + " = " +
             text(request.windows));
    if (request.circular && !request.end && !request.length)
        fail(checks::named("end") + " or " + checks::named("length") +
             " must be given for a circular scan: the circle's length cannot be taken from the "
             "positions");
}

scan_range resolve_scan_range(std::span<const double> positions, std::string_view per_feature,
                              std::size_t count, const scan_request& request) {
    check_one_per_position(positions, per_feature, count);
    check_request(request);
    if (request.sort)
        checks::all_finite("positions", positions);
    else
        check_positions_in_order(positions, true);

    scan_range range{};
    if (request.length) {
        range.start = request.start.value_or(0.0);
        range.end = range.start + *request.length;
    } else if (request.circular) {
        range.start = request.start.value_or(0.0);
        range.end = *request.end;
    } else {
        if (positions.empty() && !(request.start && request.end))
            fail(std::string(request.start ? "end" : "start") +
                 " must be given for a scan of no features: the range cannot be taken from the "
                 "positions");
        if (!positions.empty()) {
            const auto [smallest, largest] = std::minmax_element(positions.begin(), positions.end());
            range.start = request.start ? *request.start : *smallest;
            range.end = request.end ? *request.end : default_end(positions, *largest);
        } else {
            range.start = *request.start;
            range.end = *request.end;
        }
    }
    check_range(range.start, range.end);
    if (request.circular) {
        if (request.width > range.end - range.start)
            fail("width must not exceed the circle's length end - start = " +
                 text(range.end - range.start) + " for a circular scan: " +
                 checks::named("width") + " = " + text(request.width));
        check_on_circle(positions, range.start, range.end);
    }
    return range;
}

scan_result scan_ranked(std::span<const double> positions, std::vector<std::int32_t> ranks,
                        const scan_range& range, const scan_request& request) {
    const common::StopScope stop(common::flag_of(request.cancel));
    scan_result result;
    result.start = range.start;
    result.end = range.end;
    result.windows = scan(positions, ranks, range.start, range.end, request.width,
                          request.windows, request.circular, request.method);
    result.ranks = std::move(ranks);
    return result;
}

namespace {

// Everything about a single feature is checked in the order given, so that a message names
// the caller's index; the scan then runs on the features in position order, and the ranks
// come back in the order given.
scan_result scan_sorted(
    std::span<const double> positions,
    const std::function<std::vector<std::int32_t>(const std::vector<std::size_t>&)>& ranks_in,
    const scan_range& range, const scan_request& request) {
    const std::vector<std::size_t> order = position_order(positions);
    scan_result result = scan_ranked(in_order(positions, order), ranks_in(order), range, request);
    std::vector<std::int32_t> given(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) given[order[k]] = result.ranks[k];
    result.ranks = std::move(given);
    return result;
}

}  // namespace

scan_result scan(std::span<const double> positions, std::span<const double> scores,
                 const scan_request& request) {
    const scan_range range = resolve_scan_range(positions, "scores", scores.size(), request);
    if (!request.sort)
        return scan_ranked(positions, feature_ranks(scores, request.ties, request.seed), range,
                           request);
    checks::all_finite("scores", scores);
    return scan_sorted(
        positions,
        [&](const std::vector<std::size_t>& order) {
            return feature_ranks(in_order(scores, order), request.ties, request.seed);
        },
        range, request);
}

scan_result scan_given_ranks(std::span<const double> positions,
                             std::span<const std::int32_t> ranks, const scan_request& request) {
    const scan_range range = resolve_scan_range(positions, "ranks", ranks.size(), request);
    if (!request.sort) return scan_ranked(positions, {ranks.begin(), ranks.end()}, range, request);
    check_ranks_are_permutation(ranks);
    return scan_sorted(
        positions, [&](const std::vector<std::size_t>& order) { return in_order(ranks, order); },
        range, request);
}

}  // namespace quorvel
