#include "positional/circular_scan.hpp"

#include <cstddef>

#include "common/scratch.hpp"
#include "positional/log_factorial.hpp"
#include "positional/median_distribution.hpp"
#include "positional/window_median.hpp"

namespace quorvel::positional {
namespace {

// The circle laid out three times in a row: unrolled index v in -N..2N-1 stands for feature
// v mod N at q * L + its position, q = floor(v / N), the product formed first. Indices are
// 64-bit so that 2N cannot overflow.
struct Unrolled {
    const double* positions;
    std::int64_t n;  // >= 1
    double circumference;

    double at(std::int64_t v) const noexcept {
        const std::int64_t q = v < 0 ? -1 : v / n;
        return static_cast<double>(q) * circumference + positions[v - q * n];
    }
};

}  // namespace

bool pos_pmedian_c(const Features& features, const WindowGrid& grid, double* p_upper,
                   double* p_lower) noexcept {
    const std::int32_t n = features.count < 0 ? 0 : features.count;
    Scratch<double> table(static_cast<std::size_t>(n) + 1);
    Scratch<std::int32_t> offsets(static_cast<std::size_t>(n));
    if (!table.ok() || !offsets.ok()) return false;
    log_fact_init(n, table.get());
    if (grid.windows <= 0) return true;

    const double circumference = grid.end - grid.start;
    const Unrolled unrolled{features.positions, n, circumference};
    const double step = circumference / static_cast<double>(grid.windows);
    double centre = step * 0.5 + grid.start;
    const std::int64_t i_end = n;
    const std::int64_t j_end = 2 * static_cast<std::int64_t>(n);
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
            const rank_ctx ctx{features.ranks, static_cast<std::int32_t>(i), n};
            const auto c = static_cast<std::int32_t>(count);
            const double m = window_median_c(ctx, c, offsets.get());
            median_tails(table.get(), n, c, m, &p_upper[k], &p_lower[k]);
        }
        centre += step;
    }
    return true;
}

}  // namespace quorvel::positional
