// The median of a window's ranks as the scans define it: the middle rank for an odd count and
// the exact mean of the two middle ranks for an even count (not the lower median). The ranks
// are never copied: offsets into the window are ordered through a comparator context.
#pragma once

#include <cstdint>

namespace quorvel::positional {

// Comparator context of the circular scan. Offset t of the window stands for the rank
// base[(t + offset) mod modulus], the residue taken non-negative (offset may be negative).
struct rank_ctx {
    const std::int32_t* base;  // the whole rank array
    std::int32_t offset;       // unrolled index of the window's first feature, -N..N
    std::int32_t modulus;      // N >= 1
};

// The median of an even count: the two middle ranks added as integers (in 64 bits, since two
// int32 ranks may not fit in 32), the sum converted to double and halved.
[[nodiscard]] inline double mean_of_ranks(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<double>(static_cast<std::int64_t>(a) + b) * 0.5;
}

// Three-way order of offsets a and b by base[a] and base[b]: negative when a's rank is the
// smaller, zero when equal, positive otherwise. Compares instead of subtracting, so the sign
// is right for every pair of int32 ranks.
[[nodiscard]] int cmp_ranks(std::int32_t a, std::int32_t b, const std::int32_t* base) noexcept;

// The same order for the circular scan, each offset read through the context.
[[nodiscard]] int cmp_ranks_c(std::int32_t a, std::int32_t b, const rank_ctx& ctx) noexcept;

// The median of base[0..count-1] (count >= 1). For count >= 3, offsets must have room for
// count values; it is scratch and left in an unspecified order.
[[nodiscard]] double window_median(const std::int32_t* base, std::int32_t count,
                                   std::int32_t* offsets) noexcept;

// The median of the ranks of offsets 0..count-1 (count >= 1) through the context; offsets as
// for window_median.
[[nodiscard]] double window_median_c(const rank_ctx& ctx, std::int32_t count,
                                     std::int32_t* offsets) noexcept;

// The same median for a circular window holding more than N (count > ctx.modulus, up to 4N):
// every feature held count / N times and the first count mod N once more. Found by halving
// the range of int32 ranks with a count of the held ranks at most a value, so it needs no
// scratch and no room for count offsets; only windows wider than the circle take it.
[[nodiscard]] double wrapped_window_median(const rank_ctx& ctx, std::int64_t count) noexcept;

}  // namespace quorvel::positional
