// What both positional scans take: the features and the window grid.
#pragma once

#include <cstdint>

namespace quorvel::positional {

// N features in order of position: ranks[t] and positions[t] for t = 0..count-1.
struct Features {
    const std::int32_t* ranks;
    const double* positions;  // non-decreasing
    std::int32_t count;       // N; a negative count is taken as 0
    // The ranks are distinct values of 1..population when it is above count (features drawn
    // from a larger run); 0: a permutation of 1..count.
    std::int32_t population = 0;
    // With a population: the same ranks renumbered 1..count in their order, and the rank each
    // of those stands for, so that a tree of held ranks spans the count, not the population.
    const std::int32_t* local_ranks = nullptr;
    const std::int32_t* rank_of_local = nullptr;
};

// `windows` windows of one width centred on the midpoints of equal cells of [start, end).
struct WindowGrid {
    double start;
    double end;
    double width;
    std::int32_t windows;
};

// The two markers, written into both outputs of a window.
inline constexpr double not_tested = 1.0;
inline constexpr double no_feature = 2.0;

inline void mark(double* p_upper, double* p_lower, std::int32_t k, double marker) noexcept {
    p_upper[k] = marker;
    p_lower[k] = marker;
}

}  // namespace quorvel::positional
