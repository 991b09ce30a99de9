// Positional scans through the checked C++ interface (quorvel::scan on ranks), the route of
// the tool and, through the C ABI of QuorvelChecked, of Python and R: the whole window grid
// (centres, counts, medians, statuses) and the tails. Cases: N = 1e6 scattered features with
// 1e5 windows of about 1000 features (and 1e4 of about 100), N = 20000 with 2000 windows of
// about 1000, 200 and 20, both methods where the exact sums finish in reasonable time; and
// the same through the C ABI from scores, as Python and R call it. Time is ms per scan and
// us_per_window the time per window.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "quorvel.hpp"
#include "quorvel_checked.h"
#include "scan_inputs.hpp"

namespace {

using namespace quorvel::bench;

// Arguments: N, features per window, number of windows, circular, method (0 closed form,
// 1 exact).
void BM_checked_scan(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto width = static_cast<double>(state.range(1));
    const auto windows = static_cast<std::int32_t>(state.range(2));
    const bool circular = state.range(3) != 0;
    const auto method = state.range(4) == 0 ? quorvel::scan_method::closed_form
                                            : quorvel::scan_method::exact;
    const Features f = make_features(n, scattered);
    const double end = static_cast<double>(n);
    std::int64_t tested = 0;
    for (const quorvel::scan_window& w :
         quorvel::scan(f.positions, f.ranks, 0.0, end, width, windows, circular, method))
        tested += w.status == quorvel::window_status::tested;
    for (auto _ : state) {
        auto result = quorvel::scan(f.positions, f.ranks, 0.0, end, width, windows, circular, method);
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    state.counters["tested"] = static_cast<double>(tested);
    state.counters["us_per_window"] = benchmark::Counter(
        static_cast<double>(windows) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void args(benchmark::internal::Benchmark* b) {
    for (std::int64_t circular : {0, 1}) {
        b->Args({1000000, 1000, 100000, circular, 0});
        b->Args({1000000, 100, 10000, circular, 0});
        for (std::int64_t count : {1000, 200, 20}) b->Args({20000, count, 2000, circular, 0});
        b->Args({20000, 200, 2000, circular, 1});
    }
    b->ArgNames({"N", "per_window", "s", "circular", "exact"})
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
}

// The whole call of a host through the C ABI of QuorvelChecked: scores ranked with the seeded
// tie draw, every check, the grid, the tails and the columns written into the caller's
// arrays. Arguments: N, features per window, number of windows, token (1: a cancel token that
// is never set, read by the grid and the tails as a host's long call reads it; 0: none).
void BM_quorvel_scan_from_scores(benchmark::State& state) {
    const auto n = static_cast<std::int64_t>(state.range(0));
    const auto windows = static_cast<std::int32_t>(state.range(2));
    const Features f = make_features(static_cast<std::int32_t>(n), scattered);
    std::vector<double> scores(f.ranks.begin(), f.ranks.end());
    for (double& v : scores) v = std::floor(v / 4);  // ties of four, drawn from the seed
    const double start = 0;
    const double end = static_cast<double>(n);
    quorvel_cancel* token = state.range(3) != 0 ? quorvel_cancel_open() : nullptr;
    const quorvel_scan_input in{f.positions.data(), scores.data(), nullptr, n, &start, &end,
                                static_cast<double>(state.range(1)), windows, 0,
                                QUORVEL_TIES_RANDOM, QUORVEL_DEFAULT_SEED,
                                QUORVEL_SCAN_CLOSED_FORM, nullptr, 0, token};
    const auto s = static_cast<std::size_t>(windows);
    std::vector<double> centre(s), lo(s), hi(s), median(s), up(s), low(s);
    std::vector<std::int64_t> features(s);
    std::vector<std::int32_t> status(s);
    quorvel_scan_output out{centre.data(), lo.data(), hi.data(), features.data(), median.data(),
                            up.data(), low.data(), status.data(), nullptr, 0, 0};
    quorvel_error error;
    for (auto _ : state) {
        if (quorvel_scan(&in, &out, &error) != QUORVEL_OK) state.SkipWithError(error.message);
        benchmark::ClobberMemory();
    }
    quorvel_cancel_close(token);
    state.counters["us_per_window"] = benchmark::Counter(
        static_cast<double>(windows) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_checked_scan)->Apply(args);
BENCHMARK(BM_quorvel_scan_from_scores)
    ->ArgsProduct({{1000000}, {1000}, {100000}, {0, 1}})
    ->ArgsProduct({{20000}, {200}, {2000}, {0, 1}})
    ->ArgNames({"N", "per_window", "s", "token"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK_MAIN();
