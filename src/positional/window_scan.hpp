// The window grid of both positional scans, apart from what is done with a tested window:
// step and centres by repeated addition, the edges, the forward-only cursors (the unrolled
// index on the circle), the markers and the window median. A scan supplies `tails`, called
// as tails(k, count, m) for every tested window k holding 1..N-1 features with median m; it
// must write p_upper[k] and p_lower[k] (now or before the scan's caller returns).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/scratch.hpp"
#include "positional/scan_types.hpp"
#include "positional/window_median.hpp"

namespace quorvel::positional {

// The linear grid: a window that sticks out of [start, end] is not tested. Returns false,
// having written nothing, when the N offsets cannot be allocated.
template <class Tails>
bool scan_linear_windows(const Features& features, const WindowGrid& grid, double* p_upper,
                         double* p_lower, Tails&& tails) noexcept {
    const std::int32_t n = features.count < 0 ? 0 : features.count;
    // Only windows of 3..N-1 features are sorted, so N offsets serve every window of the call.
    Scratch<std::int32_t> offsets(static_cast<std::size_t>(n));
    if (!offsets.ok()) return false;
    if (grid.windows <= 0) return true;

    const double* positions = features.positions;
    const double step = (grid.end - grid.start) / static_cast<double>(grid.windows);
    double centre = step * 0.5 + grid.start;
    // Both cursors only move forward over the whole scan, also past windows not tested.
    std::int32_t i = 0;
    std::int32_t j = 0;
    for (std::int32_t k = 0; k < grid.windows; ++k) {
        const double half = grid.width * 0.5;
        const double lo = centre - half;
        const double hi = half + centre;
        while (i < n && positions[i] < lo) ++i;
        while (j < n && positions[j] < hi) ++j;
        const std::int32_t count = j - i;  // negative when the edges cross

        if (!(lo >= grid.start && hi <= grid.end)) {
            mark(p_upper, p_lower, k, not_tested);
        } else if (count <= 0) {
            mark(p_upper, p_lower, k, no_feature);
        } else if (count >= n) {
            mark(p_upper, p_lower, k, not_tested);
        } else {
            tails(k, count, window_median(features.ranks + i, count, offsets.get()));
        }
        centre += step;
    }
    return true;
}

// The circle laid out four times in a row: unrolled index v in -N..3N-1 stands for feature
// v mod N at q * L + its position, q = floor(v / N), the product formed first. Indices are
// 64-bit so that 3N cannot overflow.
struct Unrolled {
    const double* positions;
    std::int64_t n;  // >= 1
    double circumference;

    double at(std::int64_t v) const noexcept {
        const std::int64_t q = v < 0 ? -1 : v / n;
        return static_cast<double>(q) * circumference + positions[v - q * n];
    }
};

// The circular grid: [start, end) is a circle and windows wrap; none sticks out. Returns
// false, having written nothing, when the N offsets cannot be allocated.
template <class Tails>
bool scan_circular_windows(const Features& features, const WindowGrid& grid, double* p_upper,
                           double* p_lower, Tails&& tails) noexcept {
    const std::int32_t n = features.count < 0 ? 0 : features.count;
    Scratch<std::int32_t> offsets(static_cast<std::size_t>(n));
    if (!offsets.ok()) return false;
    if (grid.windows <= 0) return true;

    const double circumference = grid.end - grid.start;
    const Unrolled unrolled{features.positions, n, circumference};
    const double step = circumference / static_cast<double>(grid.windows);
    double centre = step * 0.5 + grid.start;
    // Rounding can carry a centre past the end of the circle (the step of a range a few
    // subnormal units long rounds to nearly twice its value; some 1e8 additions drift by more
    // than half a step). Such a window holds copies one circle on, so the lower cursor may
    // run to 2N and the upper one to 3N: stopping them at N and 2N counted a window past
    // every copy as holding all N features.
    const std::int64_t i_end = 2 * static_cast<std::int64_t>(n);
    const std::int64_t j_end = 3 * static_cast<std::int64_t>(n);
    std::int64_t i = -static_cast<std::int64_t>(n);
    std::int64_t j = 0;
    for (std::int32_t k = 0; k < grid.windows; ++k) {
        const double half = grid.width * 0.5;
        const double lo = centre - half;
        const double hi = half + centre;
        // The bound is tested before the position is read: with N = 0 nothing is read.
        while (i < i_end && unrolled.at(i) < lo) ++i;
        while (j < j_end && unrolled.at(j) < hi) ++j;
        const std::int64_t count = j - i;  // negative when the edges cross

        if (count <= 0) {
            mark(p_upper, p_lower, k, no_feature);
        } else if (count >= n) {
            mark(p_upper, p_lower, k, not_tested);
        } else {
            // One circle back when the window starts past the first: the same features, and
            // an offset that fits in int32.
            const std::int64_t first = i >= n ? i - n : i;
            const rank_ctx ctx{features.ranks, static_cast<std::int32_t>(first), n};
            const auto c = static_cast<std::int32_t>(count);
            tails(k, c, window_median_c(ctx, c, offsets.get()));
        }
        centre += step;
    }
    return true;
}

}  // namespace quorvel::positional
