#include "median/median_of_three.hpp"

#include <algorithm>

namespace quorvel::median {

namespace {

// The middle one of p, q, r as min/max operations, which compile without branches.
inline std::int32_t middle_of(std::int32_t p, std::int32_t q, std::int32_t r) noexcept {
    return std::max(std::min(p, q), std::min(std::max(p, q), r));
}

}  // namespace

void median_of_three(std::span<const std::int32_t> signal, std::int32_t* medians) noexcept {
    const std::size_t n = signal.size();
    if (n < 3) return;
    const std::int32_t* x = signal.data();
    for (std::size_t i = 0; i + 2 < n; ++i) medians[i] = middle_of(x[i], x[i + 1], x[i + 2]);
}

}  // namespace quorvel::median
