// A sorted window step costs about a search and a move of a share of the window: it grows with
// w. A counting-table step costs a walk of the median over the counters between its old and its
// new value, passed 64 at a time where they are empty: it grows with how far the median moves,
// which on noise is about n / w values a step and on a trending or smooth signal a few. The
// distance is estimated from the signal itself: |r[k + w] - r[k]| / w, the rank that enters
// against the one that leaves, spread over the window, averaged over samples taken evenly
// through the signal. The constants are step costs in nanoseconds measured by bench_values
// (see docs/benchmarks.md).
#include "method_choice.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvel::values {

namespace {

constexpr std::size_t samples = 4096;

double median_drift(std::span<const std::int32_t> r, std::int32_t w, bool circular) {
    const std::size_t n = r.size();
    const auto width = static_cast<std::size_t>(w);
    const std::size_t span = circular ? n : n - std::min(n, width);
    if (span == 0) return static_cast<double>(n);
    const std::size_t step = std::max<std::size_t>(1, span / samples);
    double total = 0;
    std::size_t taken = 0;
    for (std::size_t k = 0; k < span; k += step) {
        const std::size_t ahead = (k + width) % n;
        total += std::abs(static_cast<double>(r[ahead]) - static_cast<double>(r[k]));
        ++taken;
    }
    return total / static_cast<double>(taken) / static_cast<double>(w);
}

}  // namespace

route choose_rank_route(std::span<const std::int32_t> ranks, std::int32_t w, bool circular) {
    const double n = static_cast<double>(ranks.size());
    const double drift = median_drift(ranks, w, circular);
    // Counters beyond the caches cost a miss for each of the two updated per step.
    const double table_base = n > 2e6 ? 9.0 : (n > 2e5 ? 4.0 : 2.5);
    const double table_cost = table_base + drift / 24.0;
    const double sorted_cost = 4.0 + static_cast<double>(w) / 40.0 + std::log2(static_cast<double>(w));
    return table_cost < sorted_cost ? route::table : route::sorted;
}

}  // namespace quorvel::values
