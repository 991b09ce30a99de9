// Closed-form positional scans (the companion library QuorvelClosedForm): both forms on the
// cases of bench_positional (N = 1000, 5000, 20000; about 10 to 201 features per window;
// features one per unit of position, or scattered at random; s = 1000), and on N = 1e6
// scattered features with s = 10000 windows of about 100 features. Time is ms per scan, and
// us_per_window the time per window. Every result is checked to be a marker or a probability.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "closed_form/scans.hpp"
#include "scan_inputs.hpp"

namespace {

using namespace quorvel::bench;

// Arguments: N, features per window, layout, number of windows.
void run(benchmark::State& state, Scan scan) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto width = static_cast<double>(state.range(1));
    const auto windows = static_cast<std::int32_t>(state.range(3));
    const Features f = make_features(n, static_cast<Layout>(state.range(2)));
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
    state.counters["us_per_window"] = benchmark::Counter(
        static_cast<double>(windows) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void args(benchmark::internal::Benchmark* b) {
    for (std::int64_t layout : {even, scattered})
        for (std::int64_t n : {1000, 5000, 20000})
            for (std::int64_t count : {10, 11, 50, 51, 200, 201}) b->Args({n, count, layout, 1000});
    b->Args({1000000, 100, scattered, 10000});
    b->ArgNames({"N", "per_window", "scattered", "s"})->Unit(benchmark::kMillisecond)->MinTime(0.2);
}

void BM_pos_pmedian_cf(benchmark::State& state) { run(state, quorvel::closed_form::pos_pmedian_cf); }
void BM_pos_pmedian_cf_c(benchmark::State& state) { run(state, quorvel::closed_form::pos_pmedian_cf_c); }

}  // namespace

BENCHMARK(BM_pos_pmedian_cf)->Apply(args);
BENCHMARK(BM_pos_pmedian_cf_c)->Apply(args);
BENCHMARK_MAIN();
