// Step costs in nanoseconds, measured by bench_median (the module's routines on rank signals)
// and bench_values (the blocks), docs/benchmarks.md. A sorted-window step costs a search and a
// move of a share of the window: it grows with w. A counting-table step costs a walk of the
// median over the counters between its old and its new value, passed 64 at a time where they
// are empty: it grows with how far the median moves, about n / w values a step on noise and a
// few on a trending or smooth signal, plus a cache miss for each updated counter once the
// table outgrows the caches. That distance is estimated from the signal itself: |r[k + w] -
// r[k]| / w, the value that enters against the one that leaves spread over the window,
// averaged over samples taken evenly through the signal. Blocks of local ranks cost about the
// same whatever the window and the signal: the local ranking and a table walk of a few
// counters.
#include "method_choice.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::values {

namespace {

constexpr std::size_t samples = 4096;
constexpr double blocks_cost = 22.0;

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

double sorted_cost(std::int32_t w) { return 10.0 + static_cast<double>(w) / 22.0; }

double table_cost(std::span<const std::int32_t> r, std::int32_t w, bool circular) {
    const double base = r.size() > 2'000'000 ? 8.0 : 4.0;
    return base + median_drift(r, w, circular) / 12.0;
}

}  // namespace

route choose_for_ints(std::span<const std::int32_t> x, std::int32_t w, bool circular,
                      bool rank_signal) {
    const double sorted = sorted_cost(w);
    const double table =
        rank_signal ? table_cost(x, w, circular) : std::numeric_limits<double>::infinity();
    if (blocks_cost < std::min(sorted, table)) return route::blocks;
    return table < sorted ? route::table : route::sorted;
}

route choose_rank_route(std::span<const std::int32_t> ranks, std::int32_t w, bool circular) {
    return table_cost(ranks, w, circular) < sorted_cost(w) ? route::table : route::sorted;
}

}  // namespace quorvel::values
