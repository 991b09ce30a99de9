// Named rank-signal generators for the tests and benchmarks: every one returns n values in
// 0..n-1, reproducibly for a given seed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string_view>
#include <vector>

namespace quorvel::testing {

// Builds integer test signals that are already ranks, so that code under test meets different
// orderings and tie patterns. make_signal seeds one engine and switches on the shape: two shapes
// need no randomness, one shuffles 0..n-1, and the other three draw doubles and pass them through
// ranks_of, which turns them into ranks with ties. all_shapes and name_of let a caller loop over
// the shapes and label the results.
enum class Shape { permutation, ascending, descending, heavy_repeats, blocks, random_walk };

inline constexpr Shape all_shapes[] = {Shape::permutation,   Shape::ascending, Shape::descending,
                                       Shape::heavy_repeats, Shape::blocks,    Shape::random_walk};

inline std::string_view name_of(Shape shape) {
    switch (shape) {
        case Shape::permutation: return "permutation";
        case Shape::ascending: return "ascending";
        case Shape::descending: return "descending";
        case Shape::heavy_repeats: return "heavy_repeats";
        case Shape::blocks: return "blocks";
        case Shape::random_walk: return "random_walk";
    }
    return "?";
}

// Ranks of arbitrary values: equal values share the lowest rank of their group.
inline std::vector<std::int32_t> ranks_of(const std::vector<double>& values) {
    const std::size_t n = values.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices, not values, so that each rank can be written back to its original place. The
    // values must hold no NaN, since < gives no valid ordering with one.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return values[i] < values[j]; });
    std::vector<std::int32_t> rank(n);
    for (std::size_t k = 0; k < n; ++k) {
        // A tie copies the rank of its neighbour in sorted order, which carries the group's first
        // place along: {2, 5, 2} sorts as indices 0, 2, 1 and gives ranks {0, 2, 0}.
        const bool tie = k > 0 && values[order[k]] == values[order[k - 1]];
        rank[order[k]] = tie ? rank[order[k - 1]] : static_cast<std::int32_t>(k);
    }
    return rank;
}

inline std::vector<std::int32_t> make_signal(Shape shape, std::int32_t n, std::uint64_t seed) {
    // The engine's numbers are fixed by the standard, but std::shuffle and the distributions are
    // not, so one seed may give another signal under another standard library.
    std::mt19937_64 rng(seed);
    std::vector<std::int32_t> x(static_cast<std::size_t>(n));
    switch (shape) {
        case Shape::permutation:
            std::iota(x.begin(), x.end(), 0);
            std::shuffle(x.begin(), x.end(), rng);
            break;
        case Shape::ascending:
            std::iota(x.begin(), x.end(), 0);
            break;
        case Shape::descending:
            for (std::int32_t i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = n - 1 - i;
            break;
        case Shape::heavy_repeats: {
            // A handful of values, each repeated many times, at the rank of its group.
            std::vector<double> v(x.size());
            std::uniform_int_distribution<int> pick(0, 4);
            for (auto& e : v) e = pick(rng);
            x = ranks_of(v);
            break;
        }
        case Shape::blocks: {
            // Runs of constant level with random lengths: the median jumps between levels.
            std::vector<double> v(x.size());
            std::uniform_int_distribution<int> run(1, 64);
            std::uniform_real_distribution<double> level(0.0, 1.0);
            // The inner loop advances i, and its test on i cuts the last run at n; a run is at
            // least 1 long, so the outer loop ends.
            for (std::size_t i = 0; i < v.size();) {
                const double l = level(rng);
                for (int r = run(rng); r > 0 && i < v.size(); --r) v[i++] = l;
            }
            x = ranks_of(v);
            break;
        }
        case Shape::random_walk: {
            std::vector<double> v(x.size());
            std::normal_distribution<double> step(0.0, 1.0);
            double s = 0.0;
            for (auto& e : v) e = (s += step(rng));
            x = ranks_of(v);
            break;
        }
    }
    return x;
}

}  // namespace quorvel::testing
