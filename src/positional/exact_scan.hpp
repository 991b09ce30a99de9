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

namespace quorvel::positional {

// place_windows(tails) runs the window grid of one form (scan_linear_windows or
// scan_circular_windows over the same features, grid and outputs) with the given tails.
template <class PlaceWindows>
bool exact_scan(const Features& features, const WindowGrid& grid, double* p_upper, double* p_lower,
                PlaceWindows&& place_windows) noexcept {
    const std::int32_t n = features.count < 0 ? 0 : features.count;
    Scratch<double> table(static_cast<std::size_t>(n) + 1);
    if (!table.ok()) return false;
    log_fact_init(n, table.get());
    TailsByCount tails(grid.windows);
    const bool placed = place_windows([&](std::int32_t k, std::int32_t count, double m) {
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
