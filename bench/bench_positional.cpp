// Positional scans: both forms over N = 1000, 5000 and 20000 features, s windows of a width
// that holds about 10, 11, 50, 51, 200 or 201 features, in ms per scan (the Time column).
// Two layouts: "even" spreads the features one per unit of position over [0, N), so every
// window holds exactly that many; "scattered" draws the positions at random, so the counts
// of a scan vary around it (Poisson-like) and every count gets its own probabilities.
// The plain scan of the tests (tests/positional/plain_scan.hpp) is the baseline: it computes
// each window's tails on its own, O(N) exponentials per grid point of an even-count tail, so
// it runs 10 windows and its Time is scaled to 1000 (the cost of a window does not depend on
// the others). Every result is checked to be a marker or a probability before it is timed,
// and the fast scans are checked bit for bit against the plain one on the windows it runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "positional/circular_scan.hpp"
#include "positional/linear_scan.hpp"
#include "positional/plain_scan.hpp"
#include "scan_inputs.hpp"

namespace {

using namespace quorvel::bench;

constexpr std::int32_t plain_windows = 10;
constexpr std::int32_t scan_windows = 1000;

quorvel::positional::WindowGrid grid_of(std::int32_t n, double width, std::int32_t windows) {
    return {0.0, static_cast<double>(n), width, windows};
}

// Arguments: N, features per window, layout.
void run(benchmark::State& state, Scan scan, bool circular) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto width = static_cast<double>(state.range(1));
    const Features f = make_features(n, static_cast<Layout>(state.range(2)));
    const quorvel::positional::Features features{f.ranks.data(), f.positions.data(), n};

    // Same bits as the plain scan on a short grid.
    {
        const auto g = grid_of(n, width, plain_windows);
        std::vector<double> upper(plain_windows);
        std::vector<double> lower(plain_windows);
        if (!scan(features, g, upper.data(), lower.data())) state.SkipWithError("no memory");
        const auto plain = circular
            ? quorvel::testing::plain::circular(f.ranks, f.positions, g.start, g.end, g.width, g.windows)
            : quorvel::testing::plain::linear(f.ranks, f.positions, g.start, g.end, g.width, g.windows);
        if (std::memcmp(upper.data(), plain.upper.data(), sizeof(double) * plain_windows) != 0 ||
            std::memcmp(lower.data(), plain.lower.data(), sizeof(double) * plain_windows) != 0) {
            std::fprintf(stderr, "N = %d, width %g: the scan differs from the plain scan\n", n, width);
            std::abort();
        }
    }
    const auto g = grid_of(n, width, scan_windows);
    std::vector<double> upper(scan_windows);
    std::vector<double> lower(scan_windows);
    if (!scan(features, g, upper.data(), lower.data())) state.SkipWithError("no memory");
    check(upper, lower);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan(features, g, upper.data(), lower.data()));
        benchmark::ClobberMemory();
    }
    state.counters["windows"] = scan_windows;
}

benchmark::internal::Benchmark* cases(benchmark::internal::Benchmark* b) {
    for (std::int64_t layout : {even, scattered})
        for (std::int64_t n : {1000, 5000, 20000})
            for (std::int64_t count : {10, 11, 50, 51, 200, 201}) b->Args({n, count, layout});
    return b->ArgNames({"N", "per_window", "scattered"})->Unit(benchmark::kMillisecond);
}

void args(benchmark::internal::Benchmark* b) { cases(b)->MinTime(0.2); }

// One run of the plain scan per case; its manual time is scaled from 10 to 1000 windows.
void plain_args(benchmark::internal::Benchmark* b) { cases(b)->Iterations(1)->UseManualTime(); }

void BM_pos_pmedian(benchmark::State& state) { run(state, quorvel::positional::pos_pmedian, false); }
void BM_pos_pmedian_c(benchmark::State& state) { run(state, quorvel::positional::pos_pmedian_c, true); }

template <bool circular>
void BM_plain(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto width = static_cast<double>(state.range(1));
    const Features f = make_features(n, static_cast<Layout>(state.range(2)));
    const auto g = grid_of(n, width, plain_windows);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto out = circular
            ? quorvel::testing::plain::circular(f.ranks, f.positions, g.start, g.end, g.width, g.windows)
            : quorvel::testing::plain::linear(f.ranks, f.positions, g.start, g.end, g.width, g.windows);
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - t0;
        check(out.upper, out.lower);
        state.SetIterationTime(spent.count() * (scan_windows / plain_windows));
    }
    state.counters["windows"] = scan_windows;
}

}  // namespace

BENCHMARK(BM_pos_pmedian)->Apply(args);
BENCHMARK(BM_pos_pmedian_c)->Apply(args);
BENCHMARK_TEMPLATE(BM_plain, false)->Name("BM_plain_linear")->Apply(plain_args);
BENCHMARK_TEMPLATE(BM_plain, true)->Name("BM_plain_circular")->Apply(plain_args);
BENCHMARK_MAIN();
