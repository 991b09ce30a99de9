// The scan of the user layers, split where the C ABI needs it: a host may hand over ranks
// instead of scores, and then skips the tie draw but not the defaults and checks of the range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
// features in position order; scores, when given (one per feature, in the same order), give
// each window its median score.
scan_result scan_ranked(std::span<const double> positions, std::vector<std::int32_t> ranks,
                        const scan_range& range, const scan_request& request,
                        std::span<const double> scores = {});

// The score of each rank the features hold, for the windows' median scores: scores[r - 1]
// for a permutation of 1..n (ranks empty), else the scores in order of their ranks.
struct rank_scores {
    std::vector<std::int32_t> ranks;
    std::vector<double> scores;

    // The score of a held rank; NaN for one not held.
    [[nodiscard]] double score_of(std::int32_t rank) const noexcept;
};

// ranks and scores: one per feature. permutation: the ranks are 1..n (a direct table), else
// distinct values drawn from a larger run (sorted, looked up by halving). O(n) or O(n log n).
rank_scores rank_scores_of(std::span<const std::int32_t> ranks, std::span<const double> scores,
                           bool permutation);

// One scan's grid as its arguments were checked: features in position order, with ranks that
// are a permutation of 1..n or, with population above n, distinct values of 1..population.
struct scan_grid {
    std::span<const double> positions;
    std::span<const std::int32_t> ranks;
    double start;
    double end;
    double width;
    std::int32_t windows;
    bool circular;
    scan_method method;
    std::int32_t population = 0;
};

// Receives a block of windows and the index of its first window.
using block_visitor = std::function<void(std::int64_t, std::span<const scan_window>)>;

// The grid's windows handed to `each` in blocks of at most `block` (>= 1) windows, in order;
// memory O(block) beside the grid's own O(n). An exception from `each` stops the scan and is
// rethrown here.
void scan_blocks(const scan_grid& grid, const rank_scores* scores, std::int32_t block,
                 const block_visitor& each);

// Ranks that are distinct values of 1..population (population >= their count).
void check_ranks_drawn(std::span<const std::int32_t> ranks, std::int64_t population);

// The whole request on ranks that the host gives instead of scores.
scan_result scan_given_ranks(std::span<const double> positions,
                             std::span<const std::int32_t> ranks, const scan_request& request);

}  // namespace quorvel
