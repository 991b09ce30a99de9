// The linear positional scan: a window grid over [start, end); a window that sticks out of
// the range is not tested.
#pragma once

#include <cstdint>

#include "positional/scan_types.hpp"

namespace quorvel::positional {

// Writes p_upper[0..windows-1] and p_lower[0..windows-1] (nothing when windows <= 0): per
// window, 1.0 and 1.0 when it sticks out (lo < start or hi > end) or holds all N features;
// 2.0 and 2.0 when it lies inside the range and holds no feature (a window whose edges cross,
// width < 0, holds none); else the upper and lower tail of its median. Reads positions and
// ranks of the first N features only, and none when N = 0. Returns false, having written
// nothing, when its scratch (N + 1 doubles and N offsets) cannot be allocated.
[[nodiscard]] bool pos_pmedian(const Features& features, const WindowGrid& grid,
                               double* p_upper, double* p_lower) noexcept;

}  // namespace quorvel::positional
