// Step costs in nanoseconds, measured by bench_median (the module's routines on rank signals)
// and bench_values (the direct route against the blocks), docs/benchmarks.md. The direct
// sorted window costs a pass over the window's slots a step, a vector of them at a time. A
// sorted-window step costs a search and a move of a share of the window: it grows with w. A
// counting-table step costs a walk of the median over the counters between its old and its new
// value, passed 64 at a time where they are empty: it grows with how far the median moves, about n
// / w values a step on noise and a few on a trending or smooth signal, plus a cache miss for each
// updated counter once the table outgrows the caches. That distance is estimated from the signal
// itself: |r[k + w] - r[k]| / w, the value that enters against the one that leaves spread over the
// window, averaged over samples taken evenly through the signal. Blocks of local ranks cost about
// the same whatever the window and the signal: the local ranking and a table walk of a few
// counters.
#include "values/method_choice.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "median/counting_table.hpp"
#include "median/entry_points.hpp"
#include "median/isa.hpp"
#include "values/direct_window.hpp"
#include "values/value_keys.hpp"
#include "values/window_networks.hpp"
#include "values/word_sort.hpp"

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

double sorted_cost(std::int32_t w) {
    return 10.0 + static_cast<double>(w) / 22.0;
}

double table_cost(std::span<const std::int32_t> r, std::int32_t w, bool circular) {
    const double base = r.size() > 2'000'000 ? 8.0 : 4.0;
    return base + median_drift(r, w, circular) / 12.0;
}

// A block's radix sort makes one pass for each byte of the keys' high 32 bits that is not the
// same throughout the block: all four on noise, two on a smooth signal (sign and exponent do
// not change within a block). Counted over a block's worth of values at eight places spread
// through the signal, and averaged, as the blocks' cost is.
template <class T>
double varying_bytes(std::span<const T> x, std::int32_t w) {
    constexpr std::size_t places = 8;
    const std::size_t length = std::min(x.size(), 5 * static_cast<std::size_t>(w) + 512);
    int total = 0;
    for (std::size_t p = 0; p < places; ++p) {
        const std::size_t first = (x.size() - length) * p / (places - 1);
        const std::uint64_t base = high_of(key_of(x[first]));
        std::uint64_t differs = 0;
        for (std::size_t i = first; i < first + length; ++i)
            differs |= high_of(key_of(x[i])) ^ base;
        for (int b = 0; b < 4; ++b) total += ((differs >> (8 * b)) & 0xff) != 0;
    }
    return static_cast<double>(total) / places;
}

// True when the sorted window straight on the values is expected to cost less than blocks of
// local ranks for windows of w (up to longest_direct_window<T>) over x. The direct window's
// step in registers costs a fixed latency and a few operations per vector of slots (8 or 16
// lanes with AVX-512, 4 or 8 with AVX2); the baseline, and windows that each read a slot of
// their own (NaNs left out), sweep the slots in memory.
template <class T>
bool prefers_direct(std::span<const T> x, std::int32_t w, bool slot_varies) {
    const bool eight_bytes = sizeof(T) == 8;
    const median::Isa isa = median::widest_isa();
    double fixed = 2.0;  // the sweep in memory
    double per_slot = eight_bytes ? 0.2 : 0.12;
    if (!slot_varies && w <= longest_in_registers<T>(isa)) {
        fixed = isa == median::Isa::avx512 ? 5.0 : 4.0;
        per_slot = isa == median::Isa::avx512 ? (eight_bytes ? 0.03 : 0.012)
                                              : (eight_bytes ? 0.1 : 0.05);
    }
    const double direct = fixed + per_slot * static_cast<double>(w);
    // All four bytes vary within a block on noise, where the blocks' table walks places without
    // a branch to mispredict: a fifth below what the counters' walk cost there (block_ranks.cpp).
    const double blocks = 10.6 + 2.0 * varying_bytes(x, w);
    return direct <= blocks;
}

// int32 values need no ranks for the module's routines: the cheapest of the sorted window and
// (when every value lies in 0..n-1) the counting table on the values themselves, and the
// ranks local to blocks.
route choose_for_ints(std::span<const std::int32_t> x, std::int32_t w, bool circular) {
    const double sorted = sorted_cost(w);
    const double table = median::is_rank_signal(x) ? table_cost(x, w, circular)
                                                   : std::numeric_limits<double>::infinity();
    if (blocks_cost < std::min(sorted, table)) return route::blocks;
    return table < sorted ? route::table_on_ints : route::sorted_on_ints;
}

}  // namespace

template <class T>
route choose_route(median_method method, std::span<const T> x, std::int32_t w, bool circular,
                   std::int64_t nans, bool pairs) {
    switch (method) {
        case median_method::sorted:
            return route::sorted;
        case median_method::table:
            return route::table;
        case median_method::entry:
            if (nans == 0) return route::entry;
            // The entry routines read one place in every window; where each window reads its
            // own, the method is the one their rule of lengths takes.
            return median::prefers_sorted_window(static_cast<std::int32_t>(x.size()), w)
                       ? route::sorted
                       : route::table;
        case median_method::automatic:
            break;
    }
    if (w <= longest_direct_window<T> &&
        (w <= longest_network_window || prefers_direct(x, w, nans > 0))) {
        // The networks read one place in every window.
        const bool network = nans == 0 && w >= 2 && w <= longest_network_window;
        return network ? route::networks : route::direct;
    }
    if constexpr (std::is_same_v<T, std::int32_t>)
        return pairs ? route::blocks : choose_for_ints(x, w, circular);
    else
        return route::blocks;
}

#define QUORVEL_CHOOSE_ROUTE(T)                                                           \
    template route choose_route<T>(median_method, std::span<const T>, std::int32_t, bool, \
                                   std::int64_t, bool);
QUORVEL_CHOOSE_ROUTE(double)
QUORVEL_CHOOSE_ROUTE(float)
QUORVEL_CHOOSE_ROUTE(std::int32_t)
QUORVEL_CHOOSE_ROUTE(std::int64_t)
#undef QUORVEL_CHOOSE_ROUTE

}  // namespace quorvel::values
