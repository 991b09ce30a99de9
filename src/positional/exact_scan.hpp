// What the two exact scans share: the log-factorial table for N, the windows placed by the
// grid of their form, and the tails of the tested windows, grouped by count so that windows
// of one count share their probabilities. Without room for the grouping, each window's tails
// are computed on the spot, with the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/scratch.hpp"
#include "positional/log_factorial.hpp"
#include "positional/median_distribution.hpp"
#include "positional/scan_types.hpp"
#include "positional/tails_by_count.hpp"
#include "positional/tested_windows.hpp"
#include "positional/window_grid.hpp"

namespace quorvel::positional {

// lay(visit) lays the grid of one form (lay_linear_grid or lay_circular_grid over the same
// features and grid) with the given visitor and returns what the grid returns.
template <class LayGrid>
bool exact_scan(const Features& features, const WindowGrid& grid, double* p_upper, double* p_lower,
                LayGrid&& lay) noexcept {
    const std::int32_t n = features.count < 0 ? 0 : features.count;
    Scratch<double> table(static_cast<std::size_t>(n) + 1);
    if (!table.ok()) return false;
    log_fact_init(n, table.get());
    TestedWindows tested(grid.windows);
    auto tails = [&](std::int32_t k, std::int32_t count, double m) {
        if (tested.ok()) {
            tested.record(k, count, m);
        } else {
            median_tails(table.get(), n, count, m, &p_upper[k], &p_lower[k]);
        }
    };
    const bool laid = lay(marking_untested(p_upper, p_lower, tails));
    if (laid && tested.ok()) write_tails_by_count(tested, table.get(), n, p_upper, p_lower);
    return laid;
}

}  // namespace quorvel::positional
