// The running statistic on several threads: the outputs of every thread count are those of one
// thread, bit for bit, for every route, type and option, at the lengths where the blocks meet;
// a failure in any block is reported as one thread reports it; the caller's array is checked.
// The blocks are cut down to one output a thread here so that short signals reach every cut;
// one case runs at the real least count of outputs a thread. The tsan preset runs it too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <atomic>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/stop.hpp"
#include "interface/blocks.hpp"
#include "interface/running_blocks.hpp"
#include "quorvel.hpp"

namespace {

using quorvel::median_options;

// Noise with repeats (ties), and NaNs every `nan_every` samples when it is above 0.
template <class T>
std::vector<T> signal_of(std::size_t n, std::uint64_t seed, std::size_t nan_every = 0) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> draw(-50, 50);
    std::vector<T> x(n);
    for (std::size_t k = 0; k < n; ++k) {
        x[k] = static_cast<T>(draw(random));
        if constexpr (std::is_floating_point_v<T>) {
            x[k] /= 4;
            if (nan_every > 0 && k % nan_every == nan_every / 2)
                x[k] = std::numeric_limits<T>::quiet_NaN();
        }
    }
    return x;
}

std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

template <class O>
bool same_bits(const std::vector<O>& a, const std::vector<O>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(O)) == 0;
}

struct options_case {
    const char* name;
    median_options options;
    bool circular;
    std::size_t nan_every;  // floating values only
};

median_options with(void (*set)(median_options&)) {
    median_options o;
    set(o);
    return o;
}

const std::vector<options_case>& options_cases() {
    using namespace quorvel;
    static const std::vector<options_case> cases = {
        {"median", {}, false, 0},
        {"median circular", {}, true, 0},
        {"sorted", with([](median_options& o) { o.method = median_method::sorted; }), false, 0},
        {"table circular", with([](median_options& o) { o.method = median_method::table; }), true, 0},
        {"entry", with([](median_options& o) { o.method = median_method::entry; }), false, 0},
        {"order 2", with([](median_options& o) { o.order = 2; }), true, 0},
        {"linear quantile", with([](median_options& o) {
             o.quantile = 0.3;
             o.interpolate = interpolation::linear;
         }), false, 0},
        {"midpoint circular", with([](median_options& o) { o.interpolate = interpolation::midpoint; }),
         true, 0},
        {"omit", with([](median_options& o) {
             o.nan = nan_policy::omit;
             o.min_count = 2;
         }), false, 5},
        {"omit circular nearest", with([](median_options& o) {
             o.nan = nan_policy::omit;
             o.interpolate = interpolation::nearest;
             o.quantile = 0.7;
         }), true, 3},
        {"partial center", with([](median_options& o) {
             o.edges = edge_rule::partial;
             o.align = alignment::center;
         }), false, 0},
        {"partial right min_count", with([](median_options& o) {
             o.edges = edge_rule::partial;
             o.align = alignment::right;
             o.min_count = 3;
             o.nan = nan_policy::omit;
         }), false, 4},
        {"nan edges center linear", with([](median_options& o) {
             o.edges = edge_rule::nan;
             o.align = alignment::center;
             o.interpolate = interpolation::linear;
         }), false, 0},
    };
    return cases;
}

// Whether the case is one the one-thread call takes for values of type T with outputs O.
template <class T, class O>
bool applies(const options_case& c) {
    if constexpr (std::is_same_v<T, O> && !std::is_floating_point_v<T>)
        return !quorvel::needs_real_output(c.options);
    return true;
}

template <class T, class O>
void every_thread_count_gives_one_threads_bits() {
    const std::int32_t thread_counts[] = {2, 3, 7, 0};
    // Lengths around the cuts: fewer than the threads, a few more, and w close to n.
    const std::size_t lengths[] = {1, 2, 5, 7, 8, 13, 64, 101};
    const std::int32_t windows[] = {1, 2, 3, 4, 16, 41};
    for (const options_case& c : options_cases()) {
        if (!applies<T, O>(c)) continue;
        for (const std::size_t n : lengths)
            for (const std::int32_t w : windows) {
                const bool fits = c.circular ? w <= 2 * static_cast<std::int32_t>(n) + 2
                                             : c.options.edges != quorvel::edge_rule::valid ||
                                                   w <= static_cast<std::int32_t>(n);
                if (!fits || c.options.order > w || c.options.min_count > w) continue;
                const std::vector<T> x = signal_of<T>(n, n * 131 + static_cast<std::size_t>(w),
                                                      c.nan_every);
                const std::vector<O> expected =
                    quorvel::threaded::running_vector<T, O>(x, w, c.circular, c.options);
                const std::size_t count = expected.size();
                for (const std::int32_t threads : thread_counts) {
                    median_options many = c.options;
                    many.threads = threads;
                    std::vector<O> got(count);
                    quorvel::threaded::running_into<T, O>(x, w, c.circular, many, got.data(), 1);
                    ASSERT_TRUE(same_bits(got, expected))
                        << c.name << ": n = " << n << ", w = " << w << ", threads = " << threads;
                }
            }
    }
}

TEST(RunningThreads, EveryThreadCountGivesOneThreadsBitsForDoubles) {
    every_thread_count_gives_one_threads_bits<double, double>();
}
TEST(RunningThreads, EveryThreadCountGivesOneThreadsBitsForFloats) {
    every_thread_count_gives_one_threads_bits<float, float>();
}
TEST(RunningThreads, EveryThreadCountGivesOneThreadsBitsForIntegers) {
    // Both integer types and both kinds of output (the same template serves the other pairs).
    every_thread_count_gives_one_threads_bits<std::int32_t, std::int32_t>();
    every_thread_count_gives_one_threads_bits<std::int64_t, double>();
}

// Windows over positions: ties, gaps wider than the width, every alignment and closed end,
// NaNs left out, double and tick positions; blocks of one output up; then the public call at
// the real least count.
template <class P>
std::vector<P> positions_of(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> step(0, 6);  // 0: a tie; 6 beyond the widths used
    std::vector<P> p(n);
    P at = 0;
    for (P& v : p) v = at += static_cast<P>(step(random) == 6 ? 9 : step(random));
    return p;
}

template <class P>
void positions_give_one_threads_bits(P width) {
    using quorvel::alignment;
    using quorvel::closed_side;
    for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{60}})
        for (const alignment align : {alignment::left, alignment::center, alignment::right})
            for (const closed_side closed : {closed_side::right, closed_side::left,
                                             closed_side::both, closed_side::neither}) {
                const std::vector<double> x = signal_of<double>(n, n + 5, 4);
                const std::vector<P> p = positions_of<P>(n, n);
                const quorvel::position_window<P> window{p, width, closed};
                median_options o;
                o.align = align;
                o.nan = quorvel::nan_policy::omit;
                o.interpolate = quorvel::interpolation::midpoint;
                std::vector<double> one(n), many(n);
                quorvel::threaded::running_by_into<double, P>(x, window, o, one.data(), 1);
                for (const std::int32_t threads : {2, 3, 7, 0}) {
                    o.threads = threads;
                    quorvel::threaded::running_by_into<double, P>(x, window, o, many.data(), 1);
                    ASSERT_TRUE(same_bits(many, one))
                        << "n = " << n << ", align " << static_cast<int>(align) << ", closed "
                        << static_cast<int>(closed) << ", threads = " << threads;
                }
            }
}

TEST(RunningThreads, WindowsOverPositionsGiveOneThreadsBits) {
    positions_give_one_threads_bits<double>(4.5);
    positions_give_one_threads_bits<std::int64_t>(4);
    const std::size_t n = 3 * quorvel::threaded::least_outputs_per_thread(15) + 5;
    const std::vector<std::int32_t> x = signal_of<std::int32_t>(n, 9);
    const std::vector<double> p = positions_of<double>(n, 2);
    const quorvel::position_window<double> window{p, 20.0, quorvel::closed_side::both};
    median_options o;
    o.align = quorvel::alignment::center;
    const std::vector<double> one = quorvel::running_median_by(std::span<const std::int32_t>(x),
                                                               window, o);
    o.threads = 0;
    EXPECT_TRUE(same_bits(quorvel::running_median_by(std::span<const std::int32_t>(x), window, o),
                          one));
    // A position out of order in a later block: the one-thread call's message.
    std::vector<double> shuffled = p;
    std::swap(shuffled[n - 100], shuffled[n - 50]);
    const quorvel::position_window<double> bad{shuffled, 20.0, quorvel::closed_side::both};
    const std::string message = message_of([&] {
        (void)quorvel::running_median_by(std::span<const std::int32_t>(x), bad, o);
    });
    EXPECT_NE(message.find("positions must be non-decreasing: positions[" +
                           std::to_string(n - 99) + "]"),
              std::string::npos)
        << message;
}

// At the real least count a thread, through the public calls, on the routes of a short window
// (networks) and a long one (blocks of local ranks).
TEST(RunningThreads, LongSignalsOnThePublicCalls) {
    const std::size_t n = 3 * quorvel::threaded::least_outputs_per_thread(3) + 17;
    const std::vector<double> x = signal_of<double>(n, 7);
    for (const std::int32_t w : {3, 1001})
        for (const bool circular : {false, true}) {
            median_options o;
            const std::vector<double> one = quorvel::running_median(x, w, circular, o);
            for (const std::int32_t threads : {3, 0}) {
                o.threads = threads;
                EXPECT_TRUE(same_bits(quorvel::running_median(x, w, circular, o), one))
                    << "w = " << w << ", threads = " << threads;
                std::vector<double> into(one.size(), -1);
                quorvel::running_median_into(x, w, circular, o, into);
                EXPECT_TRUE(same_bits(into, one)) << "into: w = " << w << ", threads = " << threads;
            }
        }
    const std::vector<std::int32_t> ints = signal_of<std::int32_t>(n, 8);
    median_options partial;
    partial.edges = quorvel::edge_rule::nan;
    partial.align = quorvel::alignment::right;
    const std::vector<double> one = quorvel::running_median_real(ints, 501, false, partial);
    partial.threads = 4;
    EXPECT_TRUE(same_bits(quorvel::running_median_real(ints, 501, false, partial), one));
}

TEST(RunningThreads, AFailureInALaterBlockIsReportedAsOneThreadReportsIt) {
    const std::size_t n = 4 * quorvel::threaded::least_outputs_per_thread(9);
    std::vector<double> x = signal_of<double>(n, 3);
    x[n - 10] = std::nan("");  // read by the last block only
    x[n / 2 + 3] = std::nan("");  // the first NaN, in a middle block
    median_options o;
    const std::string one = message_of([&] { (void)quorvel::running_median(x, 9, false, o); });
    EXPECT_NE(one.find("values[" + std::to_string(n / 2 + 3) + "]"), std::string::npos) << one;
    for (const std::int32_t threads : {2, 4, 0}) {
        o.threads = threads;
        EXPECT_EQ(message_of([&] { (void)quorvel::running_median(x, 9, true, o); }),
                  message_of([&] {
                      median_options alone = o;
                      alone.threads = 1;
                      (void)quorvel::running_median(x, 9, true, alone);
                  }));
        EXPECT_EQ(message_of([&] { (void)quorvel::running_median(x, 9, false, o); }), one);
    }
    // Integer outputs that the options refuse are refused on every thread count.
    const std::vector<std::int32_t> ints = signal_of<std::int32_t>(n, 4);
    median_options nan_edges;
    nan_edges.edges = quorvel::edge_rule::nan;
    nan_edges.threads = 3;
    EXPECT_NE(message_of([&] { (void)quorvel::running_median(ints, 1, false, nan_edges); })
                  .find("integer outputs"),
              std::string::npos);
}

// The blocks' own failures: the first failed block's, whatever its type, whichever thread ran
// it and whichever failed first in time; every block before it runs.
TEST(RunningThreads, TheFirstFailedBlockIsWhatTheCallerSees) {
    for (const unsigned threads : {1u, 3u, 8u}) {
        std::vector<std::atomic<int>> ran(40);
        const auto task = [&](std::size_t b) {
            ran[b] = 1;
            if (b == 23) throw std::runtime_error("block 23");
            if (b == 17) throw std::bad_alloc();
        };
        EXPECT_THROW(quorvel::blocks::run(ran.size(), threads, task), std::bad_alloc) << threads;
        for (std::size_t b = 0; b <= 17; ++b) EXPECT_EQ(ran[b], 1) << b;
    }
    EXPECT_NO_THROW(quorvel::blocks::run(0, 4, [](std::size_t) { throw std::bad_alloc(); }));
}

// A call asked to stop stops on every thread: by its token, and by the stop flag of a call
// it is made inside of (a thread's own), which the helpers read too.
TEST(RunningThreads, AStoppedCallStopsOnEveryThread) {
    const std::size_t n = 8 * quorvel::threaded::least_outputs_per_thread(101);
    const std::vector<double> x = signal_of<double>(n, 6);
    quorvel::cancel_token token;
    token.cancel();
    median_options o;
    o.threads = 4;
    o.cancel = &token;
    EXPECT_THROW((void)quorvel::running_median(x, 101, false, o), quorvel::cancelled);
    std::atomic<int> stopped{0};
    const std::atomic<bool> asked{true};
    const quorvel::common::StopScope outer(&asked);
    quorvel::blocks::run(8, 4, [&](std::size_t) {
        stopped += quorvel::common::stop_flag().requested() ? 1 : 0;
    });
    EXPECT_EQ(stopped, 8);
}

TEST(RunningThreads, ThreadsAndTheCallersArrayAreChecked) {
    const std::vector<double> x = signal_of<double>(10, 1);
    median_options o;
    o.threads = -1;
    EXPECT_EQ(message_of([&] { (void)quorvel::running_median(x, 3, false, o); }),
              "threads must be at least 0 (0: every core): threads = -1");
    o.threads = 2;
    std::vector<double> short_out(7);
    EXPECT_EQ(message_of([&] { quorvel::running_median_into(x, 3, false, o, short_out); }),
              "out must hold the call's 8 outputs: it holds 7");
    // The call's own checks come first, as without an array.
    EXPECT_NE(message_of([&] { quorvel::running_median_into(x, 11, false, o, short_out); })
                  .find("window must be at most n = 10"),
              std::string::npos);
    o.edges = quorvel::edge_rule::partial;
    std::vector<double> out(10);
    quorvel::running_median_into(x, 3, false, o, out);
    o.threads = 1;
    EXPECT_TRUE(same_bits(out, quorvel::running_median(x, 3, false, o)));
}

}  // namespace
