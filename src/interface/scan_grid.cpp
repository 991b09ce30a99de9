/*
 * Lays equally spaced windows over sorted positions, on a line or a circle, and gives each its
 * edges, feature count, status and median rank. Two cursors move forward through the features as
 * the windows advance, and the holder of ranks is told their range before its median is read. The
 * grid functions choose that holder by how strongly the windows overlap, then run the same laying
 * loop with either one. The p-values are left unfilled.
 */
#include "interface/scan_grid.hpp"

#include <limits>

#include "interface/rank_counts.hpp"

namespace quorvel::detail {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The order of the tests matters: a window outside the range is not tested even when it is empty,
// and with n = 0 an inside window is empty, not full. A window holding all n features leaves none
// outside to compare with.
window_status status_of(std::int64_t count, std::int64_t n, bool inside) {
    if (!inside) return window_status::not_tested;
    if (count <= 0) return window_status::empty;
    if (count >= n) return window_status::not_tested;
    return window_status::tested;
}

// Windows that overlap less than this (width / step) take a selection per window; more,
// and every feature enters and leaves the sliding tree once for many medians.
constexpr double smallest_overlap_for_tree = 4;

// With width 40 and step 10 the bound is 40, so the tree is used; with step 11 it is 44 and each
// window selects afresh.
bool slide(double width, double step) { return width >= smallest_overlap_for_tree * step; }

// Windows are half-open: a feature at lo counts, one at hi does not. Positions must ascend, since
// neither cursor goes back. For 0..10 in 5 windows of width 4, the first is centred on 1 and spans
// -1..3, so it is not tested.
template <class Held>
void lay_linear(std::span<const double> pos, double start, double end, double width,
                std::vector<scan_window>& out, Held& held) {
    const auto n = static_cast<std::int64_t>(pos.size());
    const double step = (end - start) / static_cast<double>(out.size());
    double centre = step * 0.5 + start;
    std::int64_t i = 0, j = 0;
    for (scan_window& w : out) {
        const double half = width * 0.5;
        w.centre = centre;
        w.lo = centre - half;
        w.hi = half + centre;
        while (i < n && pos[static_cast<std::size_t>(i)] < w.lo) ++i;
        while (j < n && pos[static_cast<std::size_t>(j)] < w.hi) ++j;
        held.hold(i, j);
        w.features = j - i;
        w.status = status_of(w.features, n, w.lo >= start && w.hi <= end);
        w.median = held.held() > 0 ? held.median() : nan;
        // Summed step by step, so rounding accumulates; computing centres from the index could
        // shift an edge across a feature.
        centre += step;
    }
}

// The circle laid out four times, as the module lays it: unrolled index v in -N..3N-1 stands
// for feature v - qN at q * length + its position, q = floor(v / N). Centres that rounding
// carries past the end hold copies one circle on, so the lower cursor runs to 2N and the
// upper one to 3N.
struct circle {
    std::span<const double> pos;
    std::int64_t n;
    double length;

    // With n = 5, v = -2 gives turn -1 and feature 3, one length below its own position; v = 12
    // gives turn 2 and feature 2.
    std::int64_t turn(std::int64_t v) const noexcept {
        return v < 0 ? -1 : v < n ? 0 : v < 2 * n ? 1 : 2;
    }
    std::size_t feature(std::int64_t v) const noexcept {
        return static_cast<std::size_t>(v - turn(v) * n);
    }
    double at(std::int64_t v) const noexcept {
        return static_cast<double>(turn(v)) * length + pos[feature(v)];
    }
};

template <class Held>
void lay_circular(const circle& c, double start, double width, std::vector<scan_window>& out,
                  Held& held) {
    const std::int64_t n = c.n;
    const double step = c.length / static_cast<double>(out.size());
    double centre = step * 0.5 + start;
    // The lower cursor starts a circle back so that early windows reach across the start: with
    // length 100, a feature at 97 is met at -3 by a window spanning -5..15.
    std::int64_t i = -n, j = 0;
    for (scan_window& w : out) {
        const double half = width * 0.5;
        w.centre = centre;
        w.lo = centre - half;
        w.hi = half + centre;
        while (i < 2 * n && c.at(i) < w.lo) ++i;
        while (j < 3 * n && c.at(j) < w.hi) ++j;
        held.hold(i, j);
        const std::int64_t count = n > 0 ? j - i : 0;
        w.features = count;
        // A circle has no ends to overrun, so only empty and full windows go untested.
        w.status = status_of(count, n, true);
        w.median = count > 0 ? held.median() : nan;
        centre += step;
    }
}

}  // namespace

std::vector<scan_window> linear_grid(std::span<const double> pos,
                                     std::span<const std::int32_t> ranks, double start, double end,
                                     double width, std::int32_t s) {
    const auto n = static_cast<std::int32_t>(pos.size());
    std::vector<scan_window> out(static_cast<std::size_t>(s));
    const auto rank_at = [&](std::int64_t v) { return ranks[static_cast<std::size_t>(v)]; };
    if (slide(width, (end - start) / static_cast<double>(s))) {
        sliding_ranks held(n, 0, rank_at);
        lay_linear(pos, start, end, width, out, held);
    } else {
        selected_ranks held(n, 0, rank_at);
        lay_linear(pos, start, end, width, out, held);
    }
    return out;
}

std::vector<scan_window> circular_grid(std::span<const double> pos,
                                       std::span<const std::int32_t> ranks, double start,
                                       double end, double width, std::int32_t s) {
    const auto n = static_cast<std::int32_t>(pos.size());
    std::vector<scan_window> out(static_cast<std::size_t>(s));
    const circle c{pos, n, end - start};
    // Every copy of a feature on the unrolled circle reads the same rank.
    const auto rank_at = [&](std::int64_t v) { return ranks[c.feature(v)]; };
    if (slide(width, c.length / static_cast<double>(s))) {
        // The origin -n matches the lower cursor's first value in lay_circular, as 0 does in
        // lay_linear.
        sliding_ranks held(n, -std::int64_t{n}, rank_at);
        lay_circular(c, start, width, out, held);
    } else {
        selected_ranks held(n, -std::int64_t{n}, rank_at);
        lay_circular(c, start, width, out, held);
    }
    return out;
}

}  // namespace quorvel::detail
