// The choice between the sorted window and the counting table by their expected cost on the
// signal at hand, where the module's entry routines go by the lengths alone.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::values {

enum class route { automatic, sorted, table, entry };

// The cheaper of route::sorted and route::table for windows of w over the rank signal ranks.
route choose_rank_route(std::span<const std::int32_t> ranks, std::int32_t w, bool circular);

}  // namespace quorvel::values
