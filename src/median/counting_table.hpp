// Running lower medians by the counting-table method: the window is a table of n counters
// indexed by value, and the median walks up or down the table as the window slides. The
// step cost does not grow with w; scratch is n counters, and on a sparse table (32 w < n)
// whose median is expected to move far the occupancy tree over them, about n / 8 bytes,
// through which the walk passes runs of empty counters in a few word reads.
#pragma once

#include <cstdint>
#include <span>

#include "median/isa.hpp"

namespace quorvel::median {

// The window's counting table and its lower median m, with b = counter[0] + ... + counter[m].
// Invariant between steps: b >= a and b - counter[m] < a.
struct TableMedian {
    std::int32_t* counter;
    std::int32_t a;
    std::int32_t m;
    std::int32_t b;
};

// True when every value lies in 0..n-1, so that the values can index a table of n counters.
[[nodiscard]] bool is_rank_signal(std::span<const std::int32_t> signal) noexcept;

// Takes one sample of value `leaving` out of the window and one of value `entering` in, and
// walks m back to the invariant.
void table_replace(TableMedian& t, std::int32_t leaving, std::int32_t entering) noexcept;

// Linear form, the contract of sorted_mmedian. A signal with a value outside 0..n-1 is
// served by the sorted window. Returns false, having written nothing, when scratch memory
// cannot be allocated.
[[nodiscard]] bool table_mmedian(std::span<const std::int32_t> signal, std::int32_t w,
                                 std::int32_t* medians) noexcept;

// Circular form, the contract of sorted_mmedian_c, with the same fallback.
[[nodiscard]] bool table_mmedian_c(std::span<const std::int32_t> signal, std::int32_t w,
                                   std::int32_t* medians) noexcept;

// The same with the slide loop's instruction set chosen by the caller (tests force each one);
// the forms above use preferred_isa(). An unavailable `isa` must not be asked for.
[[nodiscard]] bool table_mmedian_using(std::span<const std::int32_t> signal, std::int32_t w,
                                       std::int32_t* medians, Isa isa) noexcept;
[[nodiscard]] bool table_mmedian_c_using(std::span<const std::int32_t> signal, std::int32_t w,
                                         std::int32_t* medians, Isa isa) noexcept;

// The a-th smallest (1 <= a <= w) of each window in place of the lower median, as
// sorted_order_using / sorted_order_c_using lay the windows, with the same fallback; with
// a = median_place(w) the same as the forms above. An a outside 1..w writes nothing.
[[nodiscard]] bool table_order_using(std::span<const std::int32_t> signal, std::int32_t w,
                                     std::int32_t a, std::int32_t* medians, Isa isa) noexcept;
[[nodiscard]] bool table_order_c_using(std::span<const std::int32_t> signal, std::int32_t w,
                                       std::int32_t a, std::int32_t* medians, Isa isa) noexcept;

}  // namespace quorvel::median
