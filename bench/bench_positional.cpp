// Positional scans: both forms over N = 1000, 5000 and 20000 features spread one per unit of
// position over [0, N), s windows of a width that holds exactly 10, 11, 50, 51, 200 or 201
// features, in ms per scan (the Time column). Every result is checked to be a marker or a
// probability before it is timed. An even-count window costs O(N) exponentials per grid point
// of its tail, so the even cases at N = 20000 run a grid of 10 windows of the same width: the
// cost of a 1000-window scan is 100 times that.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "positional/circular_scan.hpp"
#include "positional/linear_scan.hpp"

namespace {

using Scan = bool (*)(const quorvel::positional::Features&,
                      const quorvel::positional::WindowGrid&, double*, double*) noexcept;

struct Features {
    std::vector<std::int32_t> ranks;
    std::vector<double> positions;
};

// Feature t at t + 0.5 with a random rank: a window of integer width w over this grid holds
// exactly w features wherever it lies.
Features make_features(std::int32_t n) {
    Features f;
    std::mt19937_64 rng(7);
    for (std::int32_t t = 0; t < n; ++t) {
        f.positions.push_back(t + 0.5);
        f.ranks.push_back(t + 1);
    }
    for (std::size_t t = f.ranks.size(); t > 1; --t)
        std::swap(f.ranks[t - 1], f.ranks[static_cast<std::size_t>(rng() % t)]);
    return f;
}

void check(const std::vector<double>& upper, const std::vector<double>& lower) {
    for (std::size_t k = 0; k < upper.size(); ++k) {
        const bool marker = (upper[k] == 1.0 || upper[k] == 2.0) && upper[k] == lower[k];
        const bool probability = upper[k] >= 0.0 && upper[k] <= 1.0 + 1e-9 && lower[k] >= 0.0 &&
                                 lower[k] <= 1.0 + 1e-9;
        if (!marker && !probability) {
            std::fprintf(stderr, "window %zu: %.17g %.17g is neither\n", k, upper[k], lower[k]);
            std::abort();
        }
    }
}

// Arguments: N, features per window, number of windows.
void run(benchmark::State& state, Scan scan) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto width = static_cast<double>(state.range(1));
    const auto windows = static_cast<std::int32_t>(state.range(2));
    const Features f = make_features(n);
    const quorvel::positional::Features features{f.ranks.data(), f.positions.data(), n};
    const quorvel::positional::WindowGrid grid{0.0, static_cast<double>(n), width, windows};
    std::vector<double> upper(static_cast<std::size_t>(windows));
    std::vector<double> lower(static_cast<std::size_t>(windows));
    if (!scan(features, grid, upper.data(), lower.data())) state.SkipWithError("no memory");
    check(upper, lower);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan(features, grid, upper.data(), lower.data()));
        benchmark::ClobberMemory();
    }
    state.counters["windows"] = windows;
}

void args(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {1000, 5000, 20000})
        for (std::int64_t count : {10, 11, 50, 51, 200, 201}) {
            // A whole grid of even-count windows over N = 20000 takes minutes per scan.
            const bool heavy = count % 2 == 0 && n >= 20000;
            b->Args({n, count, heavy ? 10 : 1000});
        }
    b->ArgNames({"N", "per_window", "s"})->Unit(benchmark::kMillisecond)->MinTime(0.2);
}

void BM_pos_pmedian(benchmark::State& state) { run(state, quorvel::positional::pos_pmedian); }
void BM_pos_pmedian_c(benchmark::State& state) { run(state, quorvel::positional::pos_pmedian_c); }

}  // namespace

BENCHMARK(BM_pos_pmedian)->Apply(args);
BENCHMARK(BM_pos_pmedian_c)->Apply(args);
BENCHMARK_MAIN();
