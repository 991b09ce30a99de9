// The circular positional scan: [start, end) is a circle of circumference end - start and
// windows that reach past either end wrap around; no window sticks out.
#pragma once

#include <cstdint>

#include "positional/scan_types.hpp"

namespace quorvel::positional {

// Writes p_upper[0..windows-1] and p_lower[0..windows-1] (nothing when windows <= 0): per
// window, 2.0 and 2.0 when it holds no feature (also for every window when N = 0 and when
// the edges cross, width < 0); 1.0 and 1.0 when it holds N or more; else the upper and lower
// tail of its median. A feature at position p also stands at p - L and p + L. Returns false,
// having written nothing, when its scratch (N + 1 doubles and N offsets) cannot be allocated.
[[nodiscard]] bool pos_pmedian_c(const Features& features, const WindowGrid& grid,
                                 double* p_upper, double* p_lower) noexcept;

}  // namespace quorvel::positional
