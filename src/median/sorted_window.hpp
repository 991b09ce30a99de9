// Running lower medians by the sorted-window method: the w values of the current window are
// kept in an ascending array and the window slides by two searches and one block move (of
// the values between the two slots, or of those outside them where they are fewer), or, up to
// w = 384, by a branch-free sweep (a trend's step by one store). Scratch is w values whatever
// the range of the values, with room for min(w, 65536), rounded up to 16, more on each side,
// into which the window moves; values are only compared.
#pragma once

#include <cstdint>
#include <span>

#include "median/isa.hpp"

namespace quorvel::median {

// qsort-style three-way comparison of two int32 values. It compares instead of subtracting,
// so it is exact for every pair of int32 values, not just for ranks.
int cmp_int(const void* p, const void* q) noexcept;

// A slot of the ascending window[0..count-1] (count >= 1) for the value v: 0 when
// v <= window[0]; count - 1 when v >= window[count-1]; otherwise a slot holding v if v is
// present, else the slot s with window[s] < v < window[s+1].
std::int32_t sorted_locate(const std::int32_t* window, std::int32_t count, std::int32_t v) noexcept;

// Takes one occurrence of `leaving` (which must be in the window) out of the ascending
// window[0..count-1] and puts `entering` in its place in the order. Touches no slot outside
// 0..count-1.
void sorted_replace(std::int32_t* window, std::int32_t count, std::int32_t leaving,
                    std::int32_t entering) noexcept;

// Linear form: for 1 <= w <= n writes medians[0..n-w], medians[k] being the lower median of
// signal[k..k+w-1]; otherwise reads no sample and writes nothing. Returns false, having
// written nothing, when the scratch window cannot be allocated.
[[nodiscard]] bool sorted_mmedian(std::span<const std::int32_t> signal, std::int32_t w,
                                std::int32_t* medians) noexcept;

// Circular form: for n >= 1 and w >= 1 writes medians[0..n-1], medians[k] being the lower
// median of positions k-(a-1) .. k+(w-a) modulo n, a = (w + 1) / 2. Any w >= 1 is served.
[[nodiscard]] bool sorted_mmedian_c(std::span<const std::int32_t> signal, std::int32_t w,
                                  std::int32_t* medians) noexcept;

// The same with the slide loop's instruction set chosen by the caller (tests force each one);
// the forms above use preferred_isa(). An unavailable `isa` must not be asked for.
[[nodiscard]] bool sorted_mmedian_using(std::span<const std::int32_t> signal, std::int32_t w,
                                      std::int32_t* medians, Isa isa) noexcept;
[[nodiscard]] bool sorted_mmedian_c_using(std::span<const std::int32_t> signal, std::int32_t w,
                                        std::int32_t* medians, Isa isa) noexcept;

// The a-th smallest (1 <= a <= w) of each window in place of the lower median, the windows
// laid as above (a circular window's place on the circle follows median_place(w) whatever a
// is); with a = median_place(w) the same as sorted_mmedian_using / sorted_mmedian_c_using. An a
// outside 1..w reads no sample and writes nothing.
[[nodiscard]] bool sorted_order_using(std::span<const std::int32_t> signal, std::int32_t w,
                                    std::int32_t a, std::int32_t* medians, Isa isa) noexcept;
[[nodiscard]] bool sorted_order_c_using(std::span<const std::int32_t> signal, std::int32_t w,
                                      std::int32_t a, std::int32_t* medians, Isa isa) noexcept;

}  // namespace quorvel::median
