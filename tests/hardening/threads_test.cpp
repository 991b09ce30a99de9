// The exports (and the closed-form companion's two, and the checked scan of QuorvelChecked)
// keep no state between calls, so calls on
// different arrays may run at once on different threads. Eight threads start together (a
// barrier), each runs every export on arrays of its own several times over, and every result
// must equal, byte for byte, what the same call gave when it ran alone. Under the thread
// sanitizer any shared write is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorvel.h"
#include "quorvel_checked.h"
#include "quorvel_closed_form.h"
#include "support/generators.hpp"

namespace quorvel::testing {
namespace {

constexpr int thread_count = 8;
constexpr int rounds = 3;

using Bytes = std::vector<unsigned char>;

template <class T>
Bytes bytes_of(const std::vector<T>& v) {
    Bytes b(v.size() * sizeof(T));
    if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// One call of one export with its own input arrays; run() makes the call into fresh output
// arrays and returns everything written there.
struct Job {
    std::string label;
    std::function<Bytes()> run;
};

using MedianFn = void(const int32_t*, const int32_t*, const int32_t*, int32_t*);

Job median_job(const char* name, MedianFn* fn, std::vector<int32_t> x, int32_t w,
               std::size_t room) {
    std::string label = std::string(name) + " n=" + std::to_string(x.size()) +
                        " w=" + std::to_string(w);
    return {label, [fn, x = std::move(x), w, room] {
                const auto n = static_cast<int32_t>(x.size());
                std::vector<int32_t> out(room, -1);
                fn(x.data(), &n, &w, out.data());
                return bytes_of(out);
            }};
}

using ScanFn = void(const int32_t*, const double*, const double*, const int32_t*, const double*,
                    const int32_t*, double*, double*);

struct Features {
    std::vector<int32_t> ranks;
    std::vector<double> positions;
};

// N features with ranks a permutation of 1..N at sorted random positions in [0, 1000).
Features make_features(int32_t count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Features f;
    f.ranks.resize(static_cast<std::size_t>(count));
    std::iota(f.ranks.begin(), f.ranks.end(), 1);
    std::shuffle(f.ranks.begin(), f.ranks.end(), rng);
    std::uniform_real_distribution<double> at(0.0, 1000.0);
    for (int32_t t = 0; t < count; ++t) f.positions.push_back(at(rng));
    std::sort(f.positions.begin(), f.positions.end());
    return f;
}

Job scan_job(const char* name, ScanFn* fn, const Features& f, double width, int32_t windows) {
    std::string label = std::string(name) + " N=" + std::to_string(f.ranks.size()) +
                        " width=" + std::to_string(width) + " s=" + std::to_string(windows);
    return {label, [fn, f, width, windows] {
                const auto count = static_cast<int32_t>(f.ranks.size());
                const double range[2] = {0.0, 1000.0};
                std::vector<double> upper(static_cast<std::size_t>(windows), -1.0);
                std::vector<double> lower(static_cast<std::size_t>(windows), -1.0);
                fn(f.ranks.data(), f.positions.data(), range, &count, &width, &windows,
                   upper.data(), lower.data());
                Bytes b = bytes_of(upper);
                const Bytes l = bytes_of(lower);
                b.insert(b.end(), l.begin(), l.end());
                return b;
            }};
}

// A scan through the C ABI of QuorvelChecked from tied scores (the seeded draw), with the
// closed-form tails this layer computes or the exact ones of the module.
Job checked_scan_job(const Features& f, double width, int32_t windows, int32_t circular,
                     int32_t method) {
    std::string label = "quorvel_scan N=" + std::to_string(f.ranks.size()) + " width=" +
                        std::to_string(width) + " circular=" + std::to_string(circular) +
                        " method=" + std::to_string(method);
    return {label, [f, width, windows, circular, method] {
                std::vector<double> scores(f.ranks.size());
                for (std::size_t t = 0; t < scores.size(); ++t) scores[t] = f.ranks[t] % 9;
                const double start = 0.0;
                const double end = 1000.0;
                const quorvel_scan_input in{f.positions.data(), scores.data(), nullptr,
                                            static_cast<std::int64_t>(scores.size()), &start,
                                            &end, width, windows, circular, QUORVEL_TIES_RANDOM,
                                            QUORVEL_DEFAULT_SEED, method, nullptr, 0, nullptr};
                std::vector<double> upper(static_cast<std::size_t>(windows), -1.0);
                std::vector<double> median(static_cast<std::size_t>(windows), -1.0);
                std::vector<int32_t> ranks(scores.size(), -1);
                quorvel_scan_output out{};
                out.p_upper = upper.data();
                out.median = median.data();
                out.ranks = ranks.data();
                Bytes b(1, static_cast<unsigned char>(quorvel_scan(&in, &out, nullptr)));
                for (const Bytes& part : {bytes_of(upper), bytes_of(median), bytes_of(ranks)})
                    b.insert(b.end(), part.begin(), part.end());
                return b;
            }};
}

// The jobs of one thread: every export, with windows that take every method path (median of
// three, sorted window when n > 1000 w, counting table otherwise, values outside the rank
// range, circular windows longer than the signal). Each thread gets different signals.
std::vector<Job> jobs_for_thread(int t) {
    const auto seed = static_cast<std::uint64_t>(1000 + t);
    const Shape shape = all_shapes[static_cast<std::size_t>(t) % std::size(all_shapes)];
    const std::int32_t n = 2000 + 250 * t;
    std::vector<int32_t> x = make_signal(shape, n, seed);
    std::vector<int32_t> wild = x;
    for (std::size_t i = 0; i < wild.size(); i += 7) wild[i] = (i % 2 ? -1 : 1) * (1 << 30);
    const auto un = static_cast<std::size_t>(n);
    auto linear = [un](int32_t w) { return un - static_cast<std::size_t>(w) + 1; };

    std::vector<Job> jobs;
    for (int32_t w : {1, 2, 3, 4 + t, 3 + 2 * t}) {  // n > 1000 w for the first ones
        jobs.push_back(median_job("heap_mmedian", ::heap_mmedian, x, w, linear(w)));
        jobs.push_back(median_job("mmedian", ::mmedian, x, w, linear(w)));
        jobs.push_back(median_job("heap_mmedian_c", ::heap_mmedian_c, x, w, un));
        jobs.push_back(median_job("table_mmedian_c", ::table_mmedian_c, x, w, un));
        jobs.push_back(median_job("mmedian_c", ::mmedian_c, x, w, un));
    }
    for (int32_t w : {101 + t, 1000}) {
        jobs.push_back(median_job("mmedian", ::mmedian, x, w, linear(w)));
        jobs.push_back(median_job("mmedian_c", ::mmedian_c, x, w, un));
        jobs.push_back(median_job("mmedian", ::mmedian, wild, w, linear(w)));
        jobs.push_back(median_job("table_mmedian_c", ::table_mmedian_c, wild, w, un));
    }
    jobs.push_back(median_job("mmedian_c", ::mmedian_c, x, 2 * n + 5, un));
    jobs.push_back(median_job("heap_mmedian_c", ::heap_mmedian_c, x, 2 * n + 5, un));

    // Scans: windows of about 10 and 25 features (odd and even counts), empty windows
    // (width 0 and a negative width), windows that stick out or wrap, and no features.
    const Features f = make_features(150 + 10 * t, seed);
    for (ScanFn* fn : {&::pos_pmedian, &::pos_pmedian_c}) {
        const char* name = fn == &::pos_pmedian ? "pos_pmedian" : "pos_pmedian_c";
        for (double width : {60.0 + t, 150.0, 0.0, -3.0})
            jobs.push_back(scan_job(name, fn, f, width, 40 + t));
        jobs.push_back(scan_job(name, fn, Features{}, 10.0, 16));
    }
    // The companion's scans on the same features: its own tails, the exact scans' grid.
    for (ScanFn* fn : {&::pos_pmedian_cf, &::pos_pmedian_cf_c}) {
        const char* name = fn == &::pos_pmedian_cf ? "pos_pmedian_cf" : "pos_pmedian_cf_c";
        for (double width : {60.0 + t, 150.0, 0.0, -3.0})
            jobs.push_back(scan_job(name, fn, f, width, 40 + t));
        jobs.push_back(scan_job(name, fn, Features{}, 10.0, 16));
    }
    for (int32_t circular : {0, 1})
        for (int32_t method : {QUORVEL_SCAN_CLOSED_FORM, QUORVEL_SCAN_EXACT})
            jobs.push_back(checked_scan_job(f, 60.0 + t, 40 + t, circular, method));
    return jobs;
}

TEST(ConcurrentCalls, EveryExportFromEightThreadsMatchesItsCallAlone) {
    std::vector<std::vector<Job>> jobs;
    std::vector<std::vector<Bytes>> alone;
    for (int t = 0; t < thread_count; ++t) {
        jobs.push_back(jobs_for_thread(t));
        alone.emplace_back();
        for (const Job& job : jobs.back()) alone.back().push_back(job.run());
    }

    // Results are compared after the join, so the threads share nothing but the barrier.
    std::vector<std::vector<std::vector<Bytes>>> together(thread_count);
    std::barrier start(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            auto& mine = together[static_cast<std::size_t>(t)];
            const auto& my_jobs = jobs[static_cast<std::size_t>(t)];
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r) {
                mine.emplace_back();
                for (const Job& job : my_jobs) mine.back().push_back(job.run());
            }
        });
    }
    for (std::thread& th : threads) th.join();

    for (std::size_t t = 0; t < thread_count; ++t) {
        for (std::size_t r = 0; r < rounds; ++r) {
            for (std::size_t j = 0; j < jobs[t].size(); ++j) {
                EXPECT_EQ(together[t][r][j], alone[t][j])
                    << "thread " << t << ", round " << r << ": " << jobs[t][j].label;
            }
        }
    }
}

}  // namespace
}  // namespace quorvel::testing
