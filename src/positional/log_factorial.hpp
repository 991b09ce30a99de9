// The log-factorial table behind every binomial coefficient of the median distribution.
// Entry k is ln k!, accumulated by addition in ascending k, so every build that uses the same
// math library holds the same bits in every entry.
#pragma once

#include <cstdint>

namespace quorvel::positional {

// Fills table[0..n] (n >= 0, room for n + 1 doubles owned by the caller): entries 0 and 1 are
// 0.0 and entry k is std::log(k) + entry k - 1 for k = 2..n.
void log_fact_init(std::int32_t n, double* table) noexcept;

// ln C(m, k) for 0 <= k <= m within the table: entry m - (entry k + entry m - k), the sum in
// parentheses first. k = 0 gives exactly 0.0 and reads no entry.
[[nodiscard]] inline double log_choose(const double* table, std::int32_t m,
                                       std::int32_t k) noexcept {
    if (k == 0) return 0.0;
    return table[m] - (table[k] + table[m - k]);
}

}  // namespace quorvel::positional
