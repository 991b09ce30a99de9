// The exact tails of many windows at once, grouped by their count: within one scan call every
// probability P(x) of a count is computed once, and the lower-side running sums, which always
// start at 0.0 and run upward, are shared between the windows of that count. Every output has
// the bits that median_tails gives the same window, whatever the order within a count.
#pragma once

#include <cstdint>

#include "positional/tested_windows.hpp"

namespace quorvel::positional {

// Writes the upper and lower tail of every recorded window into p_upper[window] and
// p_lower[window], with the log-factorial table of N. Allocates the per-count arrays (at most
// N + 2 and N + 1 doubles, as far as the medians need) once; without them each window's tails
// come from median_tails. Stops early, leaving the windows not reached unwritten, when the
// call's stop flag (common/stop.hpp) is set.
void write_tails_by_count(TestedWindows& tested, const double* table, std::int32_t N,
                          double* p_upper, double* p_lower) noexcept;

// The same with a log-factorial table of N taken here. Returns false, having written nothing,
// when the table cannot be allocated.
[[nodiscard]] bool write_exact_tails(TestedWindows& tested, std::int32_t N, double* p_upper,
                                     double* p_lower) noexcept;

}  // namespace quorvel::positional
