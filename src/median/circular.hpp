// Positions on a circular signal of n samples.
#pragma once

#include <cstdint>

namespace quorvel::median {

// The sample that position p stands for: p mod n, the remainder taken non-negative. Works
// for any p, so windows of any length can be laid on the circle.
inline std::int32_t wrap(std::int64_t p, std::int32_t n) noexcept {
    std::int64_t r = p % n;
    if (r < 0) r += n;
    return static_cast<std::int32_t>(r);
}

// Walks the circle one sample at a time without a division per step.
inline std::int32_t next_position(std::int32_t p, std::int32_t n) noexcept {
    return p + 1 == n ? 0 : p + 1;
}

// The 1-based place of the lower median among w values.
inline std::int32_t median_place(std::int32_t w) noexcept {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(w) + 1) / 2);
}

// How many samples before sample k the circular window centred on k starts: the window's
// middle sample is k, so an even window reaches one sample further forward than back. Every
// route and every host lays circular windows by this one number.
inline std::int32_t circular_lead(std::int32_t w) noexcept { return median_place(w) - 1; }

}  // namespace quorvel::median
