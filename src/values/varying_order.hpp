// Running order statistics of a rank signal where the order changes from window to window
// (the non-NaN count of each window decides it): slot[k] is the place (from 0) read in window
// k, or -1 for a window that yields nothing. Linear windows x[k .. k+w-1], k = 0 .. n-w, of
// ranks in 0..n-1; medians[k] is -1 where slot[k] is. With weights not null, next[k] receives
// the rank of place slot[k] + 1 where weights[k] > 0 (else medians[k] again), for the windows
// whose statistic lies between two places.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::values {

void varying_by_table(const std::int32_t* x, std::size_t n, std::int32_t w,
                      const std::int32_t* slot, std::int32_t* medians,
                      const double* weights = nullptr, std::int32_t* next = nullptr);
void varying_by_sorted_window(const std::int32_t* x, std::size_t n, std::int32_t w,
                              const std::int32_t* slot, std::int32_t* medians,
                              const double* weights = nullptr, std::int32_t* next = nullptr);

}  // namespace quorvel::values
