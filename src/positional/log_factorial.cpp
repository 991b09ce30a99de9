#include "positional/log_factorial.hpp"

#include <cmath>

namespace quorvel::positional {

void log_fact_init(std::int32_t n, double* table) noexcept {
    table[0] = 0.0;
    if (n >= 1) table[1] = 0.0;
    // Each entry carries the rounding of the additions before it; never recompute one alone.
    for (std::int32_t k = 2; k <= n; ++k) table[k] = std::log(static_cast<double>(k)) + table[k - 1];
}

}  // namespace quorvel::positional
