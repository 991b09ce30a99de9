// Running lower medians of values through the C++ interface, as a user calls it (conversion
// and mapping back included), in time per value: Gaussian noise, a smooth random walk and the
// bundled ECG tiled, n from 1e5 to 1e7, w across decades. Every result is checked before it is
// timed: 256 windows spread over the signal against a selection of their values, and the whole
// output against a second route where that one costs little.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "interface/running_blocks.hpp"
#include "quorvel.hpp"
#include "values/block_ranks.hpp"
#include "values/direct_window.hpp"

namespace {

const char* const signal_names[] = {"gaussian", "walk", "ecg"};

std::vector<double> ecg_samples() {
    std::ifstream in(QUORVEL_ECG_FILE);
    std::vector<double> v;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') v.push_back(std::stod(line));
    return v;
}

const std::vector<double>& signal(int kind, std::size_t n) {
    static std::map<std::pair<int, std::size_t>, std::vector<double>> cache;
    auto [it, fresh] = cache.try_emplace({kind, n});
    if (!fresh) return it->second;
    std::vector<double>& x = it->second;
    x.resize(n);
    std::mt19937_64 rng(42);
    std::normal_distribution<double> normal;
    if (kind == 0) {
        for (double& v : x) v = normal(rng);
    } else if (kind == 1) {  // a smooth random walk: a twice-summed Gaussian
        double step = 0;
        double s = 0;
        for (double& v : x) v = (s += (step += normal(rng)));
    } else {
        static const std::vector<double> ecg = ecg_samples();
        if (ecg.empty()) std::abort();
        for (std::size_t k = 0; k < n; ++k) x[k] = ecg[k % ecg.size()];
    }
    return x;
}

bool spot_checks_hold(const std::vector<double>& x, std::int32_t w, const std::vector<double>& m) {
    const std::size_t count = x.size() - static_cast<std::size_t>(w) + 1;
    if (m.size() != count) return false;
    std::vector<double> window;
    for (std::size_t i = 0; i < 256; ++i) {
        const std::size_t k = i * (count - 1) / 255;
        window.assign(x.begin() + static_cast<std::ptrdiff_t>(k),
                      x.begin() + static_cast<std::ptrdiff_t>(k) + w);
        const auto mid = window.begin() + (w - 1) / 2;
        std::nth_element(window.begin(), mid, window.end());
        if (*mid != m[k]) return false;
    }
    return true;
}

// Times the call the user makes, its outputs kept in m; per_value in the state's counters.
void time_calls(benchmark::State& state, const std::vector<double>& x, std::int32_t w,
                const quorvel::median_options& o, std::vector<double>& m) {
    for (auto _ : state) {
        m = quorvel::running_median(x, w, false, o);
        benchmark::DoNotOptimize(m.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_value"] = benchmark::Counter(
        static_cast<double>(x.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_case(benchmark::State& state, int kind, std::size_t n, std::int32_t w) {
    const std::vector<double>& x = signal(kind, n);
    const quorvel::median_options automatic;
    std::vector<double> m = quorvel::running_median(x, w, false, automatic);
    if (!spot_checks_hold(x, w, m)) {
        state.SkipWithError("a window's median is wrong");
        return;
    }
    // The sorted window on ranks as the second route, where its steps (about w / 40 ns
    // each) keep the check short.
    if (static_cast<double>(n) * w < 2e10) {
        quorvel::median_options sorted;
        sorted.method = quorvel::median_method::sorted;
        if (quorvel::running_median(x, w, false, sorted) != m) {
            state.SkipWithError("the routes disagree");
            return;
        }
    }
    time_calls(state, x, w, automatic, m);
    // The same in nanoseconds as a plain number, with the case in the label, for
    // compare_values.py, which reads the JSON output.
    state.counters["ns_per_value"] = benchmark::Counter(
        static_cast<double>(n) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string("signal=") + signal_names[kind] + " n=" + std::to_string(n) +
                   " w=" + std::to_string(w));
}

// The two routes around their crossover, called directly (outputs checked against each other):
// the sorted window straight on the values, and blocks of local ranks.
template <class T>
void run_route(benchmark::State& state, bool direct, int kind, std::int32_t w) {
    const std::vector<double>& source = signal(kind, 1'000'000);
    const std::vector<T> x(source.begin(), source.end());
    std::vector<T> m(x.size() - static_cast<std::size_t>(w) + 1);
    std::vector<T> other(m.size());
    const auto run = [&](bool on_values, std::vector<T>& out) {
        if (on_values)
            quorvel::values::direct_linear(x.data(), x.size(), w, (w - 1) / 2, out.data());
        else
            quorvel::values::by_local_ranks(x.data(), x.size(), w, false, (w + 1) / 2, nullptr,
                                            out.data());
    };
    run(direct, m);
    run(!direct, other);
    if (m != other) {
        state.SkipWithError("the routes disagree");
        return;
    }
    for (auto _ : state) {
        run(direct, m);
        benchmark::DoNotOptimize(m.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_value"] = benchmark::Counter(
        static_cast<double>(x.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The median of every window cut to the signal and aligned on its last sample, the two middle
// values averaged (edges partial, interpolation midpoint: bottleneck's move_median), against the
// plain call at the same window; spot checks of 256 windows, the first ones (cut) included.
void run_options(benchmark::State& state, bool partial_midpoint, int kind, std::int32_t w) {
    const std::vector<double>& x = signal(kind, 1'000'000);
    quorvel::median_options o;
    if (partial_midpoint) {
        o.edges = quorvel::edge_rule::partial;
        o.align = quorvel::alignment::right;
        o.interpolate = quorvel::interpolation::midpoint;
    }
    std::vector<double> m = quorvel::running_median(x, w, false, o);
    if (partial_midpoint) {
        std::vector<double> window;
        for (std::size_t i = 0; i < 256; ++i) {
            const std::size_t k = i < 16 ? i * static_cast<std::size_t>(w) / 16
                                         : i * (x.size() - 1) / 255;
            const auto width = static_cast<std::size_t>(w);
            const std::size_t first = k + 1 >= width ? k + 1 - width : 0;
            window.assign(x.begin() + static_cast<std::ptrdiff_t>(first),
                          x.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            std::sort(window.begin(), window.end());
            const std::size_t c = window.size();
            const double want = c % 2 ? window[c / 2]
                                      : window[c / 2] - (window[c / 2] - window[c / 2 - 1]) * 0.5;
            if (m.size() != x.size() || m[k] != want) {
                state.SkipWithError("a window's median is wrong");
                return;
            }
        }
    } else if (!spot_checks_hold(x, w, m)) {
        state.SkipWithError("a window's median is wrong");
        return;
    }
    time_calls(state, x, w, o, m);
}

// The whole signal's ranks (ranks_of: the radix sort, the ranks and the sorted values), checked
// against the order of the sorted values.
void run_ranks(benchmark::State& state, int kind, std::size_t n) {
    const std::vector<double>& x = signal(kind, n);
    quorvel::rank_signal s = quorvel::ranks_of(x);
    for (std::size_t k = 0; k < n; ++k)
        if (s.sorted[static_cast<std::size_t>(s.ranks[k])] != x[k] ||
            (k > 0 && s.sorted[k] < s.sorted[k - 1])) {
            state.SkipWithError("the ranks are wrong");
            return;
        }
    for (auto _ : state) {
        s = quorvel::ranks_of(x);
        benchmark::DoNotOptimize(s.ranks.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_value"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// The same call on `threads` threads, checked bit for bit against one thread (and the one
// thread's outputs by the spot checks), into an output array made once, so that the cell times
// the windows and not the first touch of fresh pages. least: the least count of outputs a
// thread, the interface's own unless given (the cells that measure where a thread pays).
void run_threads(benchmark::State& state, std::size_t n, std::int32_t w, std::int32_t threads,
                 std::size_t least) {
    const std::vector<double>& x = signal(0, n);
    quorvel::median_options o;
    std::vector<double> one(n - static_cast<std::size_t>(w) + 1);
    quorvel::running_median_into(x, w, false, o, one);
    if (!spot_checks_hold(x, w, one)) {
        state.SkipWithError("a window's median is wrong");
        return;
    }
    o.threads = threads;
    std::vector<double> m(one.size(), -1);
    const auto call = [&] {
        quorvel::threaded::running_into<double, double>(x, w, false, o, m.data(), least);
    };
    call();
    if (m != one) {
        state.SkipWithError("the threads disagree with one thread");
        return;
    }
    for (auto _ : state) {
        call();
        benchmark::DoNotOptimize(m.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_value"] = benchmark::Counter(
        static_cast<double>(n) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One call at n = 1e7, w = 3 into output memory whose pages are new each time, made as the core
// could make it: a vector (malloc's own map: 4 KiB pages, zeroed by the vector), an anonymous
// map with huge pages asked for before the first touch, and the same without; beside them the
// warm call into an array touched before. Each output is checked against the warm call's.
enum class fresh_output { vector, map_huge, map_plain, warm };

void run_first_call(benchmark::State& state, fresh_output kind) {
    const std::size_t n = 10'000'000;
    const std::int32_t w = 3;
    const std::vector<double>& x = signal(0, n);
    const quorvel::median_options o;
    const std::size_t count = n - w + 1;
    std::vector<double> warm(count);
    quorvel::running_median_into(x, w, false, o, warm);
    if (!spot_checks_hold(x, w, warm)) {
        state.SkipWithError("a window's median is wrong");
        return;
    }
    const std::size_t bytes = count * sizeof(double);
    for (auto _ : state) {
        if (kind == fresh_output::vector) {
            const std::vector<double> m = quorvel::running_median(x, w, false, o);
            benchmark::DoNotOptimize(m.data());
            state.PauseTiming();
            if (m != warm) state.SkipWithError("the outputs differ");
            state.ResumeTiming();
        } else if (kind == fresh_output::warm) {
            quorvel::running_median_into(x, w, false, o, warm);
            benchmark::DoNotOptimize(warm.data());
        } else {
            void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                              -1, 0);
            if (area == MAP_FAILED) {
                state.SkipWithError("no memory");
                break;
            }
            madvise(area, bytes, kind == fresh_output::map_huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
            const std::span<double> out(static_cast<double*>(area), count);
            quorvel::running_median_into(x, w, false, o, out);
            benchmark::DoNotOptimize(out.data());
            state.PauseTiming();
            if (!std::equal(out.begin(), out.end(), warm.begin()))
                state.SkipWithError("the outputs differ");
            munmap(area, bytes);
            state.ResumeTiming();
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_value"] = benchmark::Counter(
        static_cast<double>(n) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
    const std::pair<const char*, fresh_output> outputs[] = {
        {"vector", fresh_output::vector}, {"map_huge", fresh_output::map_huge},
        {"map_4k", fresh_output::map_plain}, {"warm", fresh_output::warm}};
    for (const auto& [name, kind] : outputs)
        benchmark::RegisterBenchmark((std::string("first_call/n:10000000/w:3/") + name).c_str(),
                                     run_first_call, kind)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
    // The threads' speedup at n = 1e8 (1.6 GB of values and outputs), and where a thread starts to pay
    // for itself (1 and 2 threads on short signals, every block allowed).
    for (std::int32_t threads : {1, 2, 4, 8}) {
        const std::string name = "threads/gaussian/n:100000000/w:1001/threads:" +
                                 std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), run_threads, std::size_t{100'000'000}, 1001,
                                     threads, quorvel::threaded::least_outputs_per_thread(1001))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->UseRealTime();
    }
    for (std::size_t n : {std::size_t{1} << 13, std::size_t{1} << 15, std::size_t{1} << 17,
                          std::size_t{1} << 19, std::size_t{1} << 21})
        for (std::int32_t w : {3, 15, 101, 1001})
            for (std::int32_t threads : {1, 2}) {
                if (static_cast<std::size_t>(w) * 4 > n) continue;
                const std::string name = "threads/least/n:" + std::to_string(n) + "/w:" +
                                         std::to_string(w) + "/threads:" +
                                         std::to_string(threads);
                benchmark::RegisterBenchmark(name.c_str(), run_threads, n, w, threads,
                                             std::size_t{1})
                    ->Unit(benchmark::kMicrosecond)
                    ->MinTime(0.1)
                    ->UseRealTime();
            }
    for (int kind = 0; kind < 3; ++kind)
        for (std::size_t n : {std::size_t{1'000'000}, std::size_t{10'000'000}}) {
            const std::string name =
                std::string("ranks/") + signal_names[kind] + "/n:" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), run_ranks, kind, n)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.2);
        }
    for (int kind = 0; kind < 3; ++kind)
        for (std::int32_t w : {17, 33, 65, 97, 113, 129, 161, 193, 257, 385})
            for (bool direct : {true, false}) {
                const std::string name = std::string("route/") +
                                         (direct ? "on_values/" : "blocks/") + signal_names[kind] +
                                         "/n:1000000/w:" + std::to_string(w);
                benchmark::RegisterBenchmark(name.c_str(), run_route<double>, direct, kind, w)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.2);
                benchmark::RegisterBenchmark((name + "/float").c_str(), run_route<float>, direct,
                                             kind, w)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.2);
            }
    for (int kind = 0; kind < 3; ++kind)
        for (std::int32_t w : {101, 1001})
            for (bool partial_midpoint : {false, true}) {
                const std::string name = std::string("options/") +
                                         (partial_midpoint ? "partial_midpoint/" : "plain/") +
                                         signal_names[kind] + "/n:1000000/w:" + std::to_string(w);
                benchmark::RegisterBenchmark(name.c_str(), run_options, partial_midpoint, kind, w)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.5);
            }
    const std::size_t lengths[] = {100'000, 1'000'000, 10'000'000};
    const std::int32_t windows[] = {3, 5, 15, 101, 1001, 10'001, 100'001};
    for (int kind = 0; kind < 3; ++kind)
        for (std::size_t n : lengths)
            for (std::int32_t w : windows) {
                if (static_cast<std::size_t>(w) * 2 > n) continue;
                const std::string name = std::string("values/") + signal_names[kind] + "/" +
                                         std::to_string(n) + "/" + std::to_string(w);
                benchmark::RegisterBenchmark(name.c_str(), run_case, kind, n, w)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.2);
            }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
