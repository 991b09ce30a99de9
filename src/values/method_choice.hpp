// The choice of route by its expected cost on the signal at hand, where the module's entry
// routines go by the lengths alone.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::values {

enum class route { automatic, sorted, table, entry, blocks };

// True when the sorted window straight on the values is expected to cost less than blocks of
// local ranks for windows of w (up to longest_direct_window<T>) over x (no NaN).
template <class T>
bool prefers_direct(std::span<const T> x, std::int32_t w);

// For int32 values, which the module's routines take as they are: the cheapest of the sorted
// window and (when every value lies in 0..n-1) the counting table on the values themselves,
// and the ranks local to blocks.
route choose_for_ints(std::span<const std::int32_t> x, std::int32_t w, bool circular,
                      bool rank_signal);

}  // namespace quorvel::values
