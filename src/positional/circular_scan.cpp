#include "positional/circular_scan.hpp"

#include <cstddef>

#include "common/scratch.hpp"
#include "positional/log_factorial.hpp"
#include "positional/median_distribution.hpp"
#include "positional/tails_by_count.hpp"
#include "positional/window_scan.hpp"

namespace quorvel::positional {

bool pos_pmedian_c(const Features& features, const WindowGrid& grid, double* p_upper,
                   double* p_lower) noexcept {
    const std::int32_t n = features.count < 0 ? 0 : features.count;
    Scratch<double> table(static_cast<std::size_t>(n) + 1);
    if (!table.ok()) return false;
    log_fact_init(n, table.get());
    TailsByCount tails(grid.windows);  // as in the linear scan
    const bool placed = scan_circular_windows(
        features, grid, p_upper, p_lower, [&](std::int32_t k, std::int32_t count, double m) {
            if (tails.ok()) {
                tails.record(k, count, m);
            } else {
                median_tails(table.get(), n, count, m, &p_upper[k], &p_lower[k]);
            }
        });
    if (placed && tails.ok()) tails.write(table.get(), n, p_upper, p_lower);
    return placed;
}

}  // namespace quorvel::positional
