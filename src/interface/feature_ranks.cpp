// Scores into feature ranks 1..N for the scans: the lowest score rank 1, equal scores in
// position order or in an order drawn from a seed, the same on every platform.
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "common/checks.hpp"
#include "quorvel.hpp"
#include "values/value_ranks.hpp"

namespace quorvel {

namespace {

// Indices 0..n-1 ordered by value, equal values kept in index order: the radix ranks (the
// number of values below each, equal values sharing it) give every run of equal values its
// first slot, and the run is filled in index order. O(n), where a comparison sort of a
// million scores took most of a scan's time.
std::vector<std::size_t> order_by_value(std::span<const double> values) {
    std::vector<std::int32_t> below(values.size());
    values::rank_into(values, below.data(), static_cast<double*>(nullptr));
    std::vector<std::int32_t> filled(values.size(), 0);
    std::vector<std::size_t> order(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        const auto r = static_cast<std::size_t>(below[k]);
        order[r + static_cast<std::size_t>(filled[r]++)] = k;
    }
    return order;
}

// A uniform draw from 0..bound-1 by rejection, so that a seed gives the same ranks whatever
// the standard library (its distributions are not specified bit for bit).
std::uint64_t uniform_below(std::mt19937_64& engine, std::uint64_t bound) {
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                                std::numeric_limits<std::uint64_t>::max() % bound;
    std::uint64_t draw;
    do draw = engine(); while (draw >= limit);
    return draw % bound;
}

// Fisher-Yates shuffle of every run of equal scores in the ordered indices.
void shuffle_ties(std::span<const double> scores, std::vector<std::size_t>& order,
                  std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    for (std::size_t first = 0; first < order.size();) {
        std::size_t last = first + 1;
        while (last < order.size() && scores[order[last]] == scores[order[first]]) ++last;
        for (std::size_t k = last - first; k > 1; --k)
            std::swap(order[first + k - 1], order[first + uniform_below(engine, k)]);
        first = last;
    }
}

}  // namespace

std::vector<std::int32_t> feature_ranks(std::span<const double> scores, tie_break ties,
                                        std::uint64_t seed) {
    if (ties != tie_break::position && ties != tie_break::random)
        checks::fail("ties must be position or random: ties = " +
                     checks::text(static_cast<int>(ties)));
    checks::checked_count("scores", scores.size());
    checks::all_finite("scores", scores);
    std::vector<std::size_t> order = order_by_value(scores);
    if (ties == tie_break::random) shuffle_ties(scores, order, seed);
    std::vector<std::int32_t> ranks(scores.size());
    for (std::size_t k = 0; k < order.size(); ++k) ranks[order[k]] = static_cast<std::int32_t>(k + 1);
    return ranks;
}

}  // namespace quorvel
