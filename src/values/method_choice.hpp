// The route of a call: the one the caller names, or, with median_method::automatic, the one
// expected to cost least on the signal at hand (where the module's entry routines go by the
// lengths alone).
#pragma once

#include <cstdint>
#include <span>

#include "quorvel.hpp"

namespace quorvel::values {

enum class route {
    networks,        // sorting networks straight on the values (window_networks.cpp)
    direct,          // the sorted window straight on the values (direct_window.cpp)
    blocks,          // the counting table on ranks local to blocks (block_ranks.cpp)
    sorted,          // the module's sorted window on the whole signal's ranks (signal_ranks.cpp)
    table,           // the module's counting table on them
    entry,           // the module's entry routines on them, as they choose
    sorted_on_ints,  // the module's sorted window on int32 values as they are
    table_on_ints,   // the module's counting table on int32 values that are a rank signal
};

// For a call already checked, on values x with `nans` NaNs (left out: nan = omit); `pairs`
// when windows read two places, which the module's routines on int32 values do not.
template <class T>
route choose_route(median_method method, std::span<const T> x, std::int32_t w, bool circular,
                   std::int64_t nans, bool pairs = false);

}  // namespace quorvel::values
