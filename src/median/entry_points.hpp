// The running-median entry routines: they choose a method by the window-to-signal ratio
// and hand the call over unchanged. Every choice writes the same medians.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::median {

// The method choice: the sorted window when n * 0.001 > w in double precision (for every
// int32 n and w the same as n > 1000 * w exactly), the counting table otherwise.
[[nodiscard]] inline bool prefers_sorted_window(std::int32_t n, std::int32_t w) noexcept {
    return static_cast<double>(n) * 0.001 > static_cast<double>(w);
}

[[nodiscard]] bool mmedian(std::span<const std::int32_t> signal, std::int32_t w,
                           std::int32_t* medians) noexcept;
[[nodiscard]] bool mmedian_c(std::span<const std::int32_t> signal, std::int32_t w,
                             std::int32_t* medians) noexcept;

}  // namespace quorvel::median
