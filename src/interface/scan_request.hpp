// The scan of the user layers, split where the C ABI needs it: a host may hand over ranks
// instead of scores, and then skips the tie draw but not the defaults and checks of the range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quorvel.hpp"

namespace quorvel {

struct scan_range {
    double start;
    double end;
};

// Checks every argument of the request that does not concern the ranks or scores themselves
// (count, the range, width, windows, the positions, in the order given) and fills in the
// default range.
// per_feature names the array of `count` ranks or scores in the messages.
scan_range resolve_scan_range(std::span<const double> positions, std::string_view per_feature,
                              std::size_t count, const scan_request& request);

// The scan of a resolved request on ranks (checked here to be a permutation of 1..N), the
// features in position order.
scan_result scan_ranked(std::span<const double> positions, std::vector<std::int32_t> ranks,
                        const scan_range& range, const scan_request& request);

// The whole request on ranks that the host gives instead of scores.
scan_result scan_given_ranks(std::span<const double> positions,
                             std::span<const std::int32_t> ranks, const scan_request& request);

}  // namespace quorvel
