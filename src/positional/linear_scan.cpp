#include "positional/linear_scan.hpp"

#include <cstddef>

#include "common/scratch.hpp"
#include "positional/log_factorial.hpp"
#include "positional/median_distribution.hpp"
#include "positional/window_median.hpp"

namespace quorvel::positional {

bool pos_pmedian(const Features& features, const WindowGrid& grid, double* p_upper,
                 double* p_lower) noexcept {
    const std::int32_t n = features.count < 0 ? 0 : features.count;
    Scratch<double> table(static_cast<std::size_t>(n) + 1);
    // Only windows of 3..N-1 features are sorted, so N offsets serve every window of the call.
    Scratch<std::int32_t> offsets(static_cast<std::size_t>(n));
    if (!table.ok() || !offsets.ok()) return false;
    log_fact_init(n, table.get());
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
            const double m = window_median(features.ranks + i, count, offsets.get());
            median_tails(table.get(), n, count, m, &p_upper[k], &p_lower[k]);
        }
        centre += step;
    }
    return true;
}

}  // namespace quorvel::positional
