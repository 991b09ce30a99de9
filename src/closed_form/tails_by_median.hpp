// The closed-form tails of many windows at once: they depend on N, the count and the median
// only, so each (count, median) that tested windows share is computed once, with the bits
// that median_tails_cf gives every one of those windows alone.
#pragma once

#include <cstdint>

#include "positional/tested_windows.hpp"

namespace quorvel::closed_form {

// Writes the upper and lower tail of every recorded window into p_upper[window] and
// p_lower[window]. Allocates nothing. Stops early, leaving the windows not reached unwritten,
// when the call's stop flag (common/stop.hpp) is set.
void write_tails_by_median(positional::TestedWindows& tested, std::int32_t N, double* p_upper,
                           double* p_lower) noexcept;

}  // namespace quorvel::closed_form
