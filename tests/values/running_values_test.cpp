// Running statistics of values: every route (straight on the values, the sorted window and the
// counting table on ranks, the module's entry routines) against the plain reference of sorting
// every window, for orders, quantiles and NaNs left out, on linear and circular signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "quorvel.hpp"
#include "values/block_ranks.hpp"
#include "values/direct_window.hpp"
#include "values/window_networks.hpp"
#include "values/window_reads.hpp"
#include "values/window_reference.hpp"

namespace quorvel {
namespace {

using testing::reference_statistic;
using testing::same_values;

constexpr median_method every_method[] = {median_method::automatic, median_method::sorted,
                                          median_method::table, median_method::entry};

// Noise with ties, both zeros and infinities; a trend; a plateau-and-step signal.
template <class T>
std::vector<std::vector<T>> signals(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<T> noise(n), trend(n), steps(n);
    std::normal_distribution<double> normal(0.0, 4.0);
    for (std::size_t k = 0; k < n; ++k) {
        noise[k] = static_cast<T>(std::round(normal(rng)));
        trend[k] = static_cast<T>(static_cast<double>(k) * 3 - static_cast<double>(n));
        steps[k] = static_cast<T>((k / 13) % 4);
    }
    if constexpr (std::is_floating_point_v<T>) {
        for (std::size_t k = 0; k < n; k += 7) noise[k] = -T(0);
        if (n > 3) {
            noise[1] = std::numeric_limits<T>::infinity();
            noise[n - 2] = -std::numeric_limits<T>::infinity();
        }
    }
    return {noise, trend, steps};
}

template <class T>
void check_every_route(const std::vector<T>& x, std::int32_t w, bool circular, median_options o) {
    const std::vector<T> want = reference_statistic(x, w, circular, o);
    for (median_method m : every_method) {
        o.method = m;
        ASSERT_TRUE(same_values(running_median(std::span<const T>(x), w, circular, o), want))
            << "n=" << x.size() << " w=" << w << " circular=" << circular << " order=" << o.order
            << " q=" << o.quantile << " method=" << static_cast<int>(m);
    }
}

TEST(RunningValues, EveryRouteMatchesTheReferenceOnEveryType) {
    const std::int32_t windows[] = {1, 2, 3, 4, 5, 6, 9, 10, 16, 17, 47, 112, 113, 160, 161, 385};
    for (std::size_t n : {1u, 2u, 5u, 60u, 700u}) {
        for (const auto& x : signals<double>(n, n)) {
            for (std::int32_t w : windows) {
                if (w <= static_cast<std::int32_t>(n)) check_every_route(x, w, false, {});
                if (w <= 2 * static_cast<std::int32_t>(n) + 2) check_every_route(x, w, true, {});
            }
        }
    }
    for (std::int32_t w : {3, 5, 8, 33, 150, 170}) {
        check_every_route(signals<float>(400, 1)[0], w, true, {});
        check_every_route(signals<std::int32_t>(400, 2)[0], w, false, {});
        check_every_route(signals<std::int64_t>(400, 3)[0], w, true, {});
    }
}

TEST(RunningValues, OrdersAndQuantilesMatchTheReference) {
    const std::vector<double> x = signals<double>(500, 9)[0];
    for (std::int32_t w : {3, 5, 20, 48, 120}) {
        for (std::int32_t order : {1, 2, w / 2 + 1, w}) {
            median_options o;
            o.order = order;
            check_every_route(x, w, false, o);
            check_every_route(x, w, true, o);
        }
        for (double q : {0.0, 0.1, 0.5, 0.9, 1.0}) {
            median_options o;
            o.quantile = q;
            check_every_route(x, w, w % 2 == 0, o);
        }
    }
}

TEST(RunningValues, EveryNetworkLengthAndPlaceMatchesTheReference) {
    const std::vector<double> x = signals<double>(67, 12)[0];
    const std::vector<float> y(x.begin(), x.end());
    const std::vector<std::int64_t> z = signals<std::int64_t>(67, 13)[0];
    const std::vector<std::int32_t> i(z.begin(), z.end());
    for (std::int32_t w = 2; w <= 17; ++w) {
        for (std::int32_t order = 1; order <= w; ++order) {
            median_options o;
            o.order = order;
            const auto label = [&] {
                return "w=" + std::to_string(w) + " order=" + std::to_string(order);
            };
            EXPECT_TRUE(same_values(running_median(std::span<const double>(x), w, false, o),
                                    reference_statistic(x, w, false, o)))
                << label();
            EXPECT_TRUE(same_values(running_median(std::span<const float>(y), w, true, o),
                                    reference_statistic(y, w, true, o)))
                << label();
            EXPECT_EQ(running_median(std::span<const std::int64_t>(z), w, false, o),
                      reference_statistic(z, w, false, o))
                << label();
            EXPECT_EQ(running_median(std::span<const std::int32_t>(i), w, true, o),
                      reference_statistic(i, w, true, o))
                << label();
        }
    }
}

TEST(RunningValues, NaNsLeftOutMatchNumpysLowerQuantileOfEachWindow) {
    // Half the NaNs carry the sign bit: a NaN is a NaN whatever its sign.
    std::mt19937_64 rng(5);
    for (double share : {0.1, 0.6, 1.0}) {
        std::vector<double> x = signals<double>(400, 11)[0];
        std::vector<float> y(x.begin(), x.end());
        for (std::size_t k = 0; k < x.size(); ++k)
            if (static_cast<double>(rng() % 1000) < share * 1000)
                x[k] = y[k] = std::copysign(NAN, k % 2 == 0 ? 1.0f : -1.0f);
        for (std::int32_t w : {3, 4, 25, 80, 130}) {
            for (double q : {0.0, 0.5, 0.75, 1.0}) {
                for (std::int32_t min_count : {1, 3}) {
                    median_options o;
                    o.quantile = q;
                    o.nan = nan_policy::omit;
                    o.min_count = min_count;
                    check_every_route(x, w, false, o);
                    check_every_route(y, w, true, o);
                }
            }
            median_options by_order;
            by_order.order = 2;
            by_order.nan = nan_policy::omit;
            check_every_route(x, w, true, by_order);
        }
    }
}

// The short windows count their NaNs a piece of the signal at a time as they go: a NaN in the
// values only the first window reads, at a piece's first new value, or in the last, shorter
// piece sends the call back to the start, whose outputs (nan = omit) and message (nan = raise,
// naming the first NaN) are those of a count made first.
template <class T>
void check_nans_met_on_the_way(std::int32_t w, bool circular) {
    const std::vector<double> source = signals<double>(3 * 2048 + 100, 31)[0];
    const std::size_t n = source.size();
    const auto width = static_cast<std::size_t>(w);
    const std::size_t places[] = {0, width - 2, 2048 + width - 1, 2 * 2048 + 5, n - 1};
    for (std::size_t at : places) {
        std::vector<T> x(source.begin(), source.end());
        x[at] = std::numeric_limits<T>::quiet_NaN();
        x[std::min(n - 1, at + 3000)] = std::numeric_limits<T>::quiet_NaN();
        median_options omit;
        omit.nan = nan_policy::omit;
        check_every_route(x, w, circular, omit);
        try {
            (void)running_median(std::span<const T>(x), w, circular, {});
            ADD_FAILURE() << "no exception: w=" << w << " NaN at " << at;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "values must not be NaN with nan = raise: values[" +
                                                 std::to_string(at) + "] = nan");
        }
    }
}

TEST(RunningValues, NaNsMetOnTheWayByTheShortWindowsSendTheCallBack) {
    for (std::int32_t w : {3, 15}) {
        for (bool circular : {false, true}) {
            check_nans_met_on_the_way<double>(w, circular);
            check_nans_met_on_the_way<float>(w, circular);
        }
    }
}

TEST(RunningValues, MinCountLimitsAWindowOnlyWhereNaNsAreLeftOut) {
    // A whole window of w values always yields its statistic, under nan = raise and for
    // integers (which hold no NaN) too, even at the largest min_count, w; with NaNs left out,
    // a window that lost one to a NaN falls below it and yields none.
    const std::vector<double> x = signals<double>(60, 21)[0];
    std::vector<double> holed = x;
    holed[0] = NAN;
    const std::vector<std::int64_t> z = signals<std::int64_t>(60, 22)[0];
    const std::vector<std::int32_t> y(z.begin(), z.end());
    for (std::int32_t w : {3, 8}) {
        for (bool circular : {false, true}) {
            median_options o;
            o.min_count = w;
            check_every_route(x, w, circular, o);
            EXPECT_FALSE(std::isnan(running_median(std::span<const double>(x), w, circular, o)[0]));
            o.nan = nan_policy::omit;
            check_every_route(z, w, circular, o);
            check_every_route(y, w, circular, o);
            check_every_route(holed, w, circular, o);
            EXPECT_FALSE(std::isnan(running_median(std::span<const double>(x), w, circular, o)[0]));
            EXPECT_TRUE(std::isnan(running_median(std::span<const double>(holed), w, circular, o)[0]));
        }
    }
}

TEST(RunningValues, LongSignalsRankedBlockByBlockMatchTheReference) {
    // Several blocks each; values that share their high bits (differing only far down the
    // mantissa) and runs of exact ties; w up to beyond n on the circle.
    std::mt19937_64 rng(8);
    // `paired`: a few values each of 1500 groups alike in their high 32 bits, so that a block
    // holds runs of two and more of them, apart from each other only in the low bits.
    std::vector<double> close(3000), tied(3000), paired(3000);
    std::vector<std::int64_t> wide(3000);
    for (std::size_t k = 0; k < close.size(); ++k) {
        close[k] = 1e9 + static_cast<double>(rng() % 4096) * 1e-6;
        paired[k] = std::ldexp(1.0 + static_cast<double>(rng() % 1500) * 0x1p-16 +
                                   static_cast<double>(rng() % (1u << 30)) * 0x1p-52,
                               static_cast<int>(rng() % 3) - 1);
        tied[k] = static_cast<double>(rng() % 50);
        wide[k] = static_cast<std::int64_t>(rng());
    }
    // int32 rank signals, which the module's routines take as they are.
    std::vector<std::int32_t> ascending(3000), shuffled(3000);
    std::iota(ascending.begin(), ascending.end(), 0);
    std::iota(shuffled.begin(), shuffled.end(), 0);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<double> holed = tied;
    for (std::size_t k = 0; k < holed.size(); k += 1 + rng() % 9) holed[k] = NAN;
    median_options omit;
    omit.nan = nan_policy::omit;
    omit.quantile = 0.3;
    for (std::int32_t w : {49, 150, 700}) {
        for (bool circular : {false, true}) {
            check_every_route(close, w, circular, {});
            check_every_route(paired, w, circular, {});
            check_every_route(tied, w, circular, {});
            check_every_route(wide, w, circular, {});
            check_every_route(holed, w, circular, omit);
            check_every_route(ascending, w, circular, {});
            check_every_route(shuffled, w, circular, {});
        }
    }
    const std::vector<double> few(close.begin(), close.begin() + 600);
    check_every_route(few, 1201, true, {});
}

// Every window sorted; a window of the circle centred on its sample, as the routes read it.
template <class T>
std::vector<std::vector<T>> sorted_windows(const std::vector<T>& x, std::int32_t w,
                                           bool circular) {
    const auto n = static_cast<std::int64_t>(x.size());
    const std::int64_t back = circular ? (w + 1) / 2 - 1 : 0;
    std::vector<std::vector<T>> windows;
    for (std::int64_t k = 0; k < (circular ? n : n - w + 1); ++k) {
        std::vector<T>& window = windows.emplace_back();
        for (std::int64_t j = 0; j < w; ++j)
            window.push_back(x[static_cast<std::size_t>((((k - back + j) % n) + n) % n)]);
        std::sort(window.begin(), window.end());
    }
    return windows;
}

// The blocks' two walks, each forced and as each block's outputs choose them, over signals of
// many blocks: distinct values, heavy ties with signed zeros and infinities, and smooth stretches
// between noisy ones, where the chosen walk changes from block to block both ways. Each reads
// the a-th smallest, and between it and the next at a weight.
template <class T>
void check_block_walks(const std::vector<T>& x, const char* name) {
    for (std::int32_t w : {40, 150})
        for (bool circular : {false, true}) {
            const std::vector<std::vector<T>> windows = sorted_windows(x, w, circular);
            for (std::int32_t a : {1, (w + 1) / 2, w - 1, w}) {
                const double g = a < w ? 0.25 : 0.0;
                std::vector<T> want;
                std::vector<values::real_t<T>> pair_want;
                for (const std::vector<T>& v : windows) {
                    const T lo = v[static_cast<std::size_t>(a - 1)];
                    want.push_back(lo);
                    pair_want.push_back(
                        values::between(lo, g > 0 ? v[static_cast<std::size_t>(a)] : lo, g));
                }
                const values::Reads reads{a, {}, g, {}};
                for (values::block_walk walk : {values::block_walk::counters,
                                                values::block_walk::places,
                                                values::block_walk::chosen}) {
                    std::vector<T> got(want.size());
                    values::by_local_ranks(x.data(), x.size(), w, circular, a, nullptr,
                                           got.data(), walk);
                    std::vector<values::real_t<T>> pairs(want.size());
                    values::by_local_ranks_pairs(x.data(), x.size(), w, circular, reads,
                                                 pairs.data(), walk);
                    const auto where = ::testing::Message()
                                       << name << " w=" << w << " circular=" << circular
                                       << " a=" << a << " walk=" << static_cast<int>(walk);
                    ASSERT_TRUE(same_values(got, want)) << where;
                    ASSERT_TRUE(same_values(pairs, pair_want)) << where;
                }
            }
        }
}

TEST(RunningValues, BothWalksOfTheBlocksMatchASortOfEachWindow) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal;
    const std::size_t n = 4000;
    std::vector<double> distinct(n), tied(n), mixed(n);
    double level = 0;
    for (std::size_t k = 0; k < n; ++k) {
        distinct[k] = normal(rng);
        tied[k] = k % 9 == 0 ? -0.0 : std::round(normal(rng) * 2);
        level += 0.01;
        mixed[k] = (k / 1000) % 2 == 0 ? level : level + normal(rng);
    }
    tied[17] = std::numeric_limits<double>::infinity();
    tied[n - 40] = -std::numeric_limits<double>::infinity();
    check_block_walks(distinct, "distinct");
    check_block_walks(tied, "tied");
    check_block_walks(mixed, "mixed");
    check_block_walks(std::vector<float>(distinct.begin(), distinct.end()), "float");
    std::vector<std::int64_t> wide(n);
    for (std::int64_t& v : wide) v = static_cast<std::int64_t>(rng() % 1000) - 500;
    check_block_walks(wide, "int64");
}

TEST(RunningValues, TheDirectPathMatchesTheRankRoutesBeyondItsUsualWindows) {
    const std::vector<double> x = signals<double>(3000, 4)[0];
    for (std::int32_t w : {100, 257}) {
        for (std::int32_t slot : {0, w / 2, w - 1}) {
            std::vector<double> direct(x.size() - static_cast<std::size_t>(w) + 1);
            values::direct_linear(x.data(), x.size(), w, slot, direct.data());
            for (double& v : direct) v += 0.0;
            median_options o;
            o.order = slot + 1;
            o.method = median_method::table;
            EXPECT_TRUE(
                same_values(direct, running_median(std::span<const double>(x), w, false, o)))
                << w << " " << slot;
        }
    }
}

// The slot-th smallest of each window of w, by sorting a copy of it.
template <class T>
std::vector<T> sorted_slot_of_windows(const std::vector<T>& x, std::int32_t w, std::int32_t slot) {
    std::vector<T> want;
    for (std::size_t k = 0; k + static_cast<std::size_t>(w) <= x.size(); ++k) {
        std::vector<T> window(x.begin() + static_cast<std::ptrdiff_t>(k),
                              x.begin() + static_cast<std::ptrdiff_t>(k) + w);
        std::sort(window.begin(), window.end());
        want.push_back(window[static_cast<std::size_t>(slot)]);
    }
    return want;
}

// Every instruction set's direct window, each window length that fills its vectors exactly,
// leaves one slot over or needs one more, at the ends and middle of the order, with the type's
// extremes among the values (the slots past a window hold the largest value).
template <class T>
void check_direct_window_on_every_isa(std::uint64_t seed) {
    for (std::vector<T> x : signals<T>(300, seed)) {
        x[5] = std::numeric_limits<T>::max();
        x[150] = std::numeric_limits<T>::lowest();
        for (median::Isa isa : {median::Isa::plain, median::Isa::avx2, median::Isa::avx512}) {
            if (!median::isa_available(isa)) continue;
            for (std::int32_t w : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 101, 127,
                                   128, 129, 160, 161, 191, 192, 193, 255, 256, 257}) {
                for (std::int32_t slot : {0, w / 2, w - 1}) {
                    std::vector<T> got(x.size() - static_cast<std::size_t>(w) + 1);
                    values::direct_linear(x.data(), x.size(), w, slot, got.data(), isa);
                    for (T& v : got) v += T(0);  // zeros as +0.0, as the route gives them
                    ASSERT_TRUE(same_values(got, sorted_slot_of_windows(x, w, slot)))
                        << "isa=" << static_cast<int>(isa) << " w=" << w << " slot=" << slot;
                }
            }
        }
    }
}

TEST(RunningValues, TheDirectWindowAgreesOnEveryInstructionSet) {
    check_direct_window_on_every_isa<double>(31);
    check_direct_window_on_every_isa<float>(32);
    check_direct_window_on_every_isa<std::int32_t>(33);
    check_direct_window_on_every_isa<std::int64_t>(34);
}

// Each copy of the networks (the baseline's walks its network at run time) on every length and
// on signals shorter than a vector's worth of windows, whose last windows come padded.
template <class T>
void check_networks_on_every_isa(std::uint64_t seed) {
    for (const std::vector<T>& signal : signals<T>(300, seed)) {
        for (median::Isa isa : {median::Isa::plain, median::Isa::avx2}) {
            if (!median::isa_available(isa)) continue;
            for (std::int32_t w = 2; w <= values::longest_network_window; ++w) {
                for (std::size_t n : {static_cast<std::size_t>(w), static_cast<std::size_t>(w) + 5,
                                      signal.size()}) {
                    const std::vector<T> x(signal.begin(),
                                           signal.begin() + static_cast<std::ptrdiff_t>(n));
                    for (std::int32_t slot : {0, (w - 1) / 2, w / 2, w - 1}) {
                        std::vector<T> got(n - static_cast<std::size_t>(w) + 1);
                        values::network_linear(x.data(), n, w, slot, got.data(), isa);
                        ASSERT_TRUE(same_values(got, sorted_slot_of_windows(x, w, slot)))
                            << "isa=" << static_cast<int>(isa) << " w=" << w << " n=" << n
                            << " slot=" << slot;
                    }
                }
            }
        }
    }
}

TEST(RunningValues, TheNetworksAgreeOnEveryInstructionSet) {
    check_networks_on_every_isa<double>(41);
    check_networks_on_every_isa<float>(42);
    check_networks_on_every_isa<std::int32_t>(43);
    check_networks_on_every_isa<std::int64_t>(44);
}

TEST(RunningValues, BadArgumentsAreNamed) {
    const std::vector<double> x = {1, NAN, 3};
    const auto call = [&](std::int32_t w, bool circular, median_options o) {
        try {
            (void)running_median(std::span<const double>(x), w, circular, o);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    median_options omit;
    omit.nan = nan_policy::omit;
    auto with = [&](auto change) {
        median_options o = omit;
        change(o);
        return o;
    };
    EXPECT_EQ(call(2, false, {}), "values must not be NaN with nan = raise: values[1] = nan");
    EXPECT_EQ(call(4, false, omit), "window must be at most n = 3 for a linear signal: window = 4");
    EXPECT_EQ(call(9, true, omit),
              "window must be at most 2n + 2 = 8 for a circular signal of n = 3: window = 9");
    EXPECT_EQ(call(0, true, omit), "window must be at least 1: window = 0");
    EXPECT_EQ(call(2, false, with([](median_options& o) { o.order = 3; })),
              "order must lie in 1..window = 2 unless a quantile is asked for: order = 3");
    EXPECT_EQ(call(2, false, with([](median_options& o) { o.quantile = NAN; })),
              "quantile must lie in [0, 1]: quantile = nan");
    EXPECT_EQ(call(2, false, with([](median_options& o) { o.min_count = 0; })),
              "min_count must be at least 1: min_count = 0");
    EXPECT_EQ(
        call(2, false, with([](median_options& o) { o.method = static_cast<median_method>(9); })),
        "method must be automatic, sorted, table or entry: method = 9");
    EXPECT_EQ(call(2, false, with([](median_options& o) { o.nan = static_cast<nan_policy>(4); })),
              "nan must be raise or omit: nan = 4");
    EXPECT_THROW((void)running_median(std::span<const double>(), 1, false, {}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
