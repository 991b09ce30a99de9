// The choice of route by its expected cost on the signal at hand, where the module's entry
// routines go by the lengths alone.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::values {

enum class route { automatic, sorted, table, entry, blocks };

// For int32 values, which the module's routines take as they are: the cheapest of the sorted
// window and (when every value lies in 0..n-1) the counting table on the values themselves,
// and the ranks local to blocks.
route choose_for_ints(std::span<const std::int32_t> x, std::int32_t w, bool circular,
                      bool rank_signal);

// The cheaper of route::sorted and route::table on a rank signal.
route choose_rank_route(std::span<const std::int32_t> ranks, std::int32_t w, bool circular);

}  // namespace quorvel::values
