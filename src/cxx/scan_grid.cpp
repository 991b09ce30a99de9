/*
 * Lays s windows of one width at equal steps from start to end and fills in each one's edges,
 * feature count, status and median, on a line or around a circle. Both grids move two cursors
 * forward only, so pos must be in increasing order, with ranks in the same order. A window holds
 * the features with lo <= position < hi.
 */
#include "scan_grid.hpp"

#include <limits>

#include "rank_counts.hpp"

namespace quorvel::detail {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The order of the tests matters: with n = 0 an inside window is empty, not not_tested, because
// count <= 0 is asked before count >= n.
window_status status_of(std::int64_t count, std::int64_t n, bool inside) {
    if (!inside) return window_status::not_tested;
    if (count <= 0) return window_status::empty;
    if (count >= n) return window_status::not_tested;
    return window_status::tested;
}

}  // namespace

std::vector<scan_window> linear_grid(std::span<const double> pos,
                                     std::span<const std::int32_t> ranks, double start, double end,
                                     double width, std::int32_t s) {
    const auto n = static_cast<std::int64_t>(pos.size());
    std::vector<scan_window> out(static_cast<std::size_t>(s));
    sliding_ranks held(static_cast<std::int32_t>(n), 0,
                       [&](std::int64_t v) { return ranks[static_cast<std::size_t>(v)]; });
    const double step = (end - start) / static_cast<double>(s);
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
        // With start 0, end 100, s 10 and width 20, the first centre is 5 and lo is -5, so that
        // window is not_tested however many features it holds.
        w.status = status_of(w.features, n, w.lo >= start && w.hi <= end);
        w.median = held.held() > 0 ? held.median() : nan;
        centre += step;
    }
    return out;
}

std::vector<scan_window> circular_grid(std::span<const double> pos,
                                       std::span<const std::int32_t> ranks, double start,
                                       double end, double width, std::int32_t s) {
    const auto n = static_cast<std::int64_t>(pos.size());
    std::vector<scan_window> out(static_cast<std::size_t>(s));
    const double length = end - start;
    // The circle laid out four times, as the module lays it: unrolled index v in -N..3N-1
    // stands for feature v - qN at q * length + its position, q = floor(v / N). Centres that
    // rounding carries past the end hold copies one circle on, so the lower cursor runs to 2N
    // and the upper one to 3N.
    const auto circle_of = [n](std::int64_t v) -> std::int64_t {
        return v < 0 ? -1 : v < n ? 0 : v < 2 * n ? 1 : 2;
    };
    // With n = 4 and length 100, v = -1 gives q = -1 and index 3, so a feature at 90 stands at
    // -10.
    const auto unrolled = [&](std::int64_t v) {
        const std::int64_t q = circle_of(v);
        return static_cast<double>(q) * length + pos[static_cast<std::size_t>(v - q * n)];
    };
    sliding_ranks held(static_cast<std::int32_t>(n), -n, [&](std::int64_t v) {
        return ranks[static_cast<std::size_t>(v - circle_of(v) * n)];
    });
    const double step = length / static_cast<double>(s);
    double centre = step * 0.5 + start;
    // The lower cursor starts one circle back so that a window reaching below start picks up
    // features from the far end; those copies all lie below the first hi, so the upper cursor can
    // start at 0.
    std::int64_t i = -n, j = 0;
    for (scan_window& w : out) {
        const double half = width * 0.5;
        w.centre = centre;
        w.lo = centre - half;
        w.hi = half + centre;
        while (i < 2 * n && unrolled(i) < w.lo) ++i;
        while (j < 3 * n && unrolled(j) < w.hi) ++j;
        held.hold(i, j);
        const std::int64_t count = n > 0 ? j - i : 0;
        w.features = count;
        // No window is cut off on a circle, so inside is always true; one as wide as the circle
        // reaches count >= n and is not_tested.
        w.status = status_of(count, n, true);
        w.median = count > 0 ? held.median() : nan;
        centre += step;
    }
    return out;
}

}  // namespace quorvel::detail
