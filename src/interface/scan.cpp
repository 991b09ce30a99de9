// Positional scans: one window grid per scan, laid by the module's own template
// (positional/window_grid.hpp) with the module's arithmetic, gives every window its centre,
// edges, count, median and status; the status comes from that geometry, never from the
// numbers alone, since 1.0 and 1.0 can be a real pair of p-values. The tested windows are
// grouped once for their tails: the exact ones by the module's per-count sums, the closed-form
// ones once per (count, median), with the bits of the module's and the companion's exports.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <utility>
#include <vector>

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

void check_method(scan_method method) {
    if (method != scan_method::exact && method != scan_method::closed_form)
        fail("method must be exact or closed_form: method = " +
             text(static_cast<std::int32_t>(method)));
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

// A block of windows: the grid's windows are gathered here and their tails computed once the
// block is full, so a scan holds at most one block of rows whatever its number of windows.
// The tails of a window depend on N, its count and its median only, so a block gives the bits
// of the whole scan.
class window_block {
public:
    window_block(std::int32_t size, std::int32_t population, scan_method method,
                 const rank_scores* scores)
        : rows_(static_cast<std::size_t>(size)),
          upper_(static_cast<std::size_t>(size)),
          lower_(static_cast<std::size_t>(size)),
          tested_(size),
          population_(population),
          method_(method),
          scores_(scores) {
        if (!tested_.ok()) throw std::bad_alloc();
    }

    // Takes window g; once the block is full (or g is the grid's last window) hands it on.
    // Called inside the grid's loop, so nothing escapes: a failure stops the block's work and
    // is kept for the caller.
    void take(const positional::GridWindow& g, std::int32_t windows,
              const block_visitor& each) noexcept {
        if (failure_) return;
        const auto local = static_cast<std::int32_t>(g.index - first_);
        scan_window& w = rows_[static_cast<std::size_t>(local)];
        w.centre = g.centre;
        w.lo = g.lo;
        w.hi = g.hi;
        w.features = g.count;
        w.median = g.median;
        w.status = status_of(g.status);
        w.median_score = g.count > 0 && scores_ != nullptr
                             ? scores_->score_of(g.lower_rank)
                             : std::numeric_limits<double>::quiet_NaN();
        if (g.status == positional::WindowStatus::tested) {
            tested_.record(local, static_cast<std::int32_t>(g.count), g.median);
        } else {
            positional::mark(upper_.data(), lower_.data(), local, positional::marker_of(g.status));
        }
        if (local + 1 == static_cast<std::int32_t>(rows_.size()) || g.index + 1 == windows)
            flush(static_cast<std::size_t>(local + 1), each);
    }

    void rethrow_failure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void flush(std::size_t count, const block_visitor& each) noexcept {
        try {
            common::stop_if_asked();
            if (method_ == scan_method::exact) {
                if (!positional::write_exact_tails(tested_, population_, upper_.data(),
                                                   lower_.data()))
                    throw std::bad_alloc();
            } else {
                closed_form::write_tails_by_median(tested_, population_, upper_.data(),
                                                   lower_.data());
            }
            common::stop_if_asked();  // the tails stop early when asked: their block is unfinished
            for (std::size_t k = 0; k < count; ++k) {
                scan_window& w = rows_[k];
                w.p_upper = upper_[k];
                w.p_lower = lower_[k];
                w.p_two = w.status == window_status::tested
                              ? two_sided_p(w.p_upper, w.p_lower)
                              : std::numeric_limits<double>::quiet_NaN();
            }
            each(first_, std::span<const scan_window>(rows_.data(), count));
        } catch (...) {
            failure_ = std::current_exception();
        }
        tested_.clear();
        first_ += static_cast<std::int64_t>(count);
    }

    std::vector<scan_window> rows_;
    std::vector<double> upper_;
    std::vector<double> lower_;
    positional::TestedWindows tested_;
    std::int32_t population_;
    scan_method method_;
    const rank_scores* scores_;
    std::int64_t first_ = 0;
    std::exception_ptr failure_;
};

// The features in order of rank, as keys rank << 32 | index (ranks are distinct and at most
// 2^31 - 1, indices below 2^31): one sort of plain integers, several times faster than sorting
// indices through the ranks, with the same order.
std::vector<std::uint64_t> rank_order(std::span<const std::int32_t> ranks) {
    std::vector<std::uint64_t> keys(ranks.size());
    for (std::size_t k = 0; k < keys.size(); ++k)
        keys[k] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(ranks[k])) << 32 | k;
    std::sort(keys.begin(), keys.end());
    return keys;
}

constexpr std::uint64_t index_bits = 0xffffffffu;

}  // namespace

double rank_scores::score_of(std::int32_t rank) const noexcept {
    if (rank < 1) return std::numeric_limits<double>::quiet_NaN();
    if (ranks.empty()) {
        const auto k = static_cast<std::size_t>(rank - 1);
        return k < scores.size() ? scores[k] : std::numeric_limits<double>::quiet_NaN();
    }
    const auto at = std::lower_bound(ranks.begin(), ranks.end(), rank);
    return at != ranks.end() && *at == rank
               ? scores[static_cast<std::size_t>(at - ranks.begin())]
               : std::numeric_limits<double>::quiet_NaN();
}

rank_scores rank_scores_of(std::span<const std::int32_t> ranks, std::span<const double> scores,
                           bool permutation) {
    rank_scores out;
    out.scores.resize(ranks.size());
    if (permutation) {
        for (std::size_t k = 0; k < ranks.size(); ++k)
            out.scores[static_cast<std::size_t>(ranks[k] - 1)] = scores[k];
        return out;
    }
    const std::vector<std::uint64_t> order = rank_order(ranks);
    out.ranks.resize(ranks.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        out.ranks[k] = static_cast<std::int32_t>(order[k] >> 32);
        out.scores[k] = scores[order[k] & index_bits];
    }
    return out;
}

void scan_blocks(const scan_grid& grid, const rank_scores* scores, std::int32_t block,
                 const block_visitor& each) {
    const auto n = static_cast<std::int32_t>(grid.positions.size());
    const std::int32_t population = grid.population > n ? grid.population : n;
    positional::Features features{grid.ranks.data(), grid.positions.data(), n, population};
    // Ranks drawn from a larger run are renumbered 1..n in their order for the sliding tree,
    // which then spans the group, not the run.
    std::vector<std::int32_t> local_ranks;
    std::vector<std::int32_t> rank_of_local;
    if (population > n) {
        const std::vector<std::uint64_t> order = rank_order(grid.ranks);
        rank_of_local.resize(order.size());
        local_ranks.resize(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            rank_of_local[k] = static_cast<std::int32_t>(order[k] >> 32);
            local_ranks[order[k] & index_bits] = static_cast<std::int32_t>(k + 1);
        }
        features.local_ranks = local_ranks.data();
        features.rank_of_local = rank_of_local.data();
    }
    const positional::WindowGrid layout{grid.start, grid.end, grid.width, grid.windows};
    window_block rows(std::min(block, grid.windows), population, grid.method, scores);
    auto visit = [&](const positional::GridWindow& g) { rows.take(g, grid.windows, each); };
    const double step = (grid.end - grid.start) / static_cast<double>(grid.windows);
    using positional::SelectedMedians;
    using positional::SlidingMedians;
    const bool laid =
        grid.width >= smallest_overlap_for_tree * step
            ? lay_grid<SlidingMedians>(features, layout, grid.circular, visit)
            : lay_grid<SelectedMedians>(features, layout, grid.circular, visit);
    if (!laid) throw std::bad_alloc();
    common::stop_if_asked();  // the grid ends early when asked, with its last windows unvisited
    rows.rethrow_failure();
}

namespace {

// Every window of the scan with its p-values, gathered from the blocks.
std::vector<scan_window> scan_windows(const scan_grid& grid, const rank_scores* scores) {
    std::vector<scan_window> out;
    out.reserve(static_cast<std::size_t>(grid.windows));
    scan_blocks(grid, scores, grid.windows,
                [&out](std::int64_t, std::span<const scan_window> block) {
                    out.insert(out.end(), block.begin(), block.end());
                });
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
    check_method(method);
    return scan_windows({positions, ranks, start, end, width, windows, circular, method},
                        nullptr);
}

std::vector<scan_window> scan(std::span<const double> positions, std::span<const double> scores,
                              double start, double end, double width, std::int32_t windows,
                              bool circular, tie_break ties, std::uint64_t seed,
                              scan_method method) {
    check_scan_arguments(positions, "scores", scores.size(), start, end, width, windows, circular);
    check_method(method);
    const std::vector<std::int32_t> ranks = feature_ranks(scores, ties, seed);
    const rank_scores by_rank = rank_scores_of(ranks, scores, true);
    return scan_windows({positions, ranks, start, end, width, windows, circular, method},
                        &by_rank);
}

void check_ranks_drawn(std::span<const std::int32_t> ranks, std::int64_t population) {
    std::vector<bool> seen(static_cast<std::size_t>(population), false);
    for (std::size_t k = 0; k < ranks.size(); ++k) {
        const std::int32_t r = ranks[k];
        if (r < 1 || r > population)
            fail("ranks must be distinct values of 1.." + text(population) + ": " +
                 element("ranks", k) + " = " + text(r) + " is outside 1.." + text(population));
        if (seen[static_cast<std::size_t>(r - 1)])
            fail("ranks must be distinct values of 1.." + text(population) + ": " +
                 element("ranks", k) + " = " + text(r) + " repeats");
        seen[static_cast<std::size_t>(r - 1)] = true;
    }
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
                        const scan_range& range, const scan_request& request,
                        std::span<const double> scores) {
    const common::StopScope stop(common::flag_of(request.cancel));
    scan_result result;
    result.start = range.start;
    result.end = range.end;
    if (scores.empty()) {
        result.windows = scan(positions, ranks, range.start, range.end, request.width,
                              request.windows, request.circular, request.method);
    } else {
        check_scan_arguments(positions, "ranks", ranks.size(), range.start, range.end,
                             request.width, request.windows, request.circular);
        check_ranks_are_permutation(ranks);
        check_method(request.method);
        const rank_scores by_rank = rank_scores_of(ranks, scores, true);
        result.windows = scan_windows({positions, ranks, range.start, range.end, request.width,
                                       request.windows, request.circular, request.method},
                                      &by_rank);
    }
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
    const scan_range& range, const scan_request& request,
    std::span<const double> sorted_scores = {}) {
    const std::vector<std::size_t> order = position_order(positions);
    scan_result result =
        scan_ranked(in_order(positions, order), ranks_in(order), range, request, sorted_scores);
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
                           request, scores);
    checks::all_finite("scores", scores);
    const std::vector<double> sorted_scores = in_order(scores, position_order(positions));
    return scan_sorted(
        positions,
        [&](const std::vector<std::size_t>&) {
            return feature_ranks(sorted_scores, request.ties, request.seed);
        },
        range, request, sorted_scores);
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
