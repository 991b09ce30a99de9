// Running medians: every export and both methods on the named generators, n from 1e4 to 1e7
// and w across decades, in time per output. Each case is checked against the other method,
// where that one is cheap enough, before it is timed. The sorted window is timed only where its cost (n times w) stays
// within a benchmark's patience.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "median/counting_table.hpp"
#include "median/entry_points.hpp"
#include "median/sorted_window.hpp"
#include "quorvel.h"
#include "support/generators.hpp"

namespace {

using quorvel::testing::Shape;
using Typed = bool (*)(std::span<const std::int32_t>, std::int32_t, std::int32_t*) noexcept;

struct Method {
    const char* name;
    Typed fn;
    bool circular;
    bool sorted_window;  // cost grows with w
};

const Method methods[] = {
    {"mmedian", quorvel::median::mmedian, false, false},
    {"heap_mmedian", quorvel::median::sorted_mmedian, false, true},
    {"table_mmedian", quorvel::median::table_mmedian, false, false},
    {"mmedian_c", quorvel::median::mmedian_c, true, false},
    {"heap_mmedian_c", quorvel::median::sorted_mmedian_c, true, true},
    {"table_mmedian_c", quorvel::median::table_mmedian_c, true, false},
};

const std::vector<std::int32_t>& signal(Shape shape, std::int32_t n) {
    static std::map<std::pair<Shape, std::int32_t>, std::vector<std::int32_t>> cache;
    auto [it, fresh] = cache.try_emplace({shape, n});
    if (fresh) it->second = quorvel::testing::make_signal(shape, n, 42);
    return it->second;
}

std::size_t outputs(const Method& m, std::int32_t n, std::int32_t w) {
    return m.circular ? static_cast<std::size_t>(n) : static_cast<std::size_t>(n - w + 1);
}

// The same call by the other method of the same form.
std::vector<std::int32_t> by_other_method(const Method& m, const std::vector<std::int32_t>& x,
                                          std::int32_t w) {
    std::vector<std::int32_t> out(outputs(m, static_cast<std::int32_t>(x.size()), w));
    const Typed other = m.sorted_window
                            ? (m.circular ? quorvel::median::table_mmedian_c
                                          : quorvel::median::table_mmedian)
                            : (m.circular ? quorvel::median::sorted_mmedian_c
                                          : quorvel::median::sorted_mmedian);
    if (!other(x, w, out.data())) std::abort();
    return out;
}

void run_case(benchmark::State& state, const Method& m, Shape shape, std::int32_t n,
              std::int32_t w, bool check) {
    const auto& x = signal(shape, n);
    std::vector<std::int32_t> out(outputs(m, n, w));
    if (!m.fn(x, w, out.data())) {
        state.SkipWithError("scratch memory could not be allocated");
        return;
    }
    if (check && out != by_other_method(m, x, w)) {
        state.SkipWithError("the two methods disagree");
        return;
    }
    for (auto _ : state) {
        (void)m.fn(x, w, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // The inverted rate of outputs: seconds per output, printed with an SI prefix (ns, ps).
    state.counters["per_output"] = benchmark::Counter(
        static_cast<double>(out.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
    const std::int32_t lengths[] = {10'000, 100'000, 1'000'000, 10'000'000};
    const std::int32_t windows[] = {3, 4, 15, 101, 1001, 10'001, 100'001};
    for (const Method& m : methods) {
        for (Shape shape : quorvel::testing::all_shapes) {
            for (std::int32_t n : lengths) {
                for (std::int32_t w : windows) {
                    if (w > n / 2) continue;
                    // Rough step costs: the sorted window moves up to w values a step, the
                    // counting table's median walks about n / w values a step.
                    const double sorted_work = static_cast<double>(n) * static_cast<double>(w);
                    const double table_work =
                        static_cast<double>(n) * static_cast<double>(n) / static_cast<double>(w);
                    if (m.sorted_window && sorted_work > 2e9) continue;
                    // Each case is checked by the other method where that one is cheap enough.
                    const bool check = (m.sorted_window ? table_work : sorted_work) <= 2e10;
                    const std::string name = std::string(m.name) + "/" +
                                             std::string(quorvel::testing::name_of(shape)) +
                                             "/n:" + std::to_string(n) + "/w:" + std::to_string(w);
                    benchmark::RegisterBenchmark(name.c_str(), run_case, m, shape, n, w, check)
                        ->Unit(benchmark::kMillisecond)
                        ->MinTime(0.2);
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
