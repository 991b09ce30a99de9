// The slide loops run on one of several instruction sets, chosen at run time, and take
// shortcuts of their own (one-pass slides of short windows, block walks over the counting
// table). Each path available on this processor is forced in turn and compared with the plain
// step-by-step methods, sorted_replace and table_replace, over every generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "median/circular.hpp"
#include "median/counting_table.hpp"
#include "median/entry_points.hpp"
#include "median/median_of_three.hpp"
#include "median/sorted_window.hpp"
#include "support/generators.hpp"

namespace quorvel::median {
namespace {

using testing::Shape;

// The window's samples in the order they enter: positions first .. first + w - 1 mod n.
std::vector<std::int32_t> first_window(const std::vector<std::int32_t>& x, std::int32_t first,
                                       std::int32_t w) {
    std::vector<std::int32_t> window;
    const auto n = static_cast<std::int32_t>(x.size());
    for (std::int32_t i = 0; i < w; ++i)
        window.push_back(
            x[static_cast<std::size_t>(wrap(static_cast<std::int64_t>(first) + i, n))]);
    return window;
}

// Window k runs from position first + k; `count` outputs.
std::vector<std::int32_t> by_sorted_replace(const std::vector<std::int32_t>& x, std::int32_t first,
                                            std::int32_t w, std::int32_t count) {
    const auto n = static_cast<std::int32_t>(x.size());
    auto window = first_window(x, first, w);
    std::sort(window.begin(), window.end());
    std::vector<std::int32_t> out;
    for (std::int32_t k = 0; k < count; ++k) {
        out.push_back(window[static_cast<std::size_t>((w - 1) / 2)]);
        if (k + 1 == count) break;
        sorted_replace(
            window.data(), w, x[static_cast<std::size_t>(wrap(first + k, n))],
            x[static_cast<std::size_t>(wrap(static_cast<std::int64_t>(first) + k + w, n))]);
    }
    return out;
}

std::vector<std::int32_t> by_table_replace(const std::vector<std::int32_t>& x, std::int32_t first,
                                           std::int32_t w, std::int32_t count) {
    const auto n = static_cast<std::int32_t>(x.size());
    std::vector<std::int32_t> counter(x.size(), 0);
    for (std::int32_t v : first_window(x, first, w)) ++counter[static_cast<std::size_t>(v)];
    TableMedian t{counter.data(), median_place(w), -1, 0};
    while (t.b < t.a) t.b += counter[static_cast<std::size_t>(++t.m)];
    std::vector<std::int32_t> out;
    for (std::int32_t k = 0; k < count; ++k) {
        out.push_back(t.m);
        if (k + 1 == count) break;
        table_replace(
            t, x[static_cast<std::size_t>(wrap(first + k, n))],
            x[static_cast<std::size_t>(wrap(static_cast<std::int64_t>(first) + k + w, n))]);
    }
    return out;
}

const Isa all_isas[] = {Isa::plain, Isa::avx2, Isa::avx512};

const char* name_of(Isa isa) {
    return isa == Isa::plain ? "plain" : isa == Isa::avx2 ? "avx2" : "avx512";
}

// The a-th smallest of every window by the counting table and by the sorted window, on the
// line and on the circle.
void expect_orders_agree(const std::vector<std::int32_t>& x, std::int32_t w, std::int32_t a,
                         Isa isa, const std::string& signal) {
    const auto n = static_cast<std::int32_t>(x.size());
    const std::string where = std::string(name_of(isa)) + ", " + signal +
                              ", w = " + std::to_string(w) + ", a = " + std::to_string(a);
    std::vector<std::int32_t> expected(static_cast<std::size_t>(n - w + 1));
    std::vector<std::int32_t> out(expected.size(), -1);
    ASSERT_TRUE(table_order_using(x, w, a, expected.data(), isa));
    ASSERT_TRUE(sorted_order_using(x, w, a, out.data(), isa));
    EXPECT_EQ(out, expected) << "linear, " << where;
    expected.assign(static_cast<std::size_t>(n), -1);
    out.assign(static_cast<std::size_t>(n), -1);
    ASSERT_TRUE(table_order_c_using(x, w, a, expected.data(), isa));
    ASSERT_TRUE(sorted_order_c_using(x, w, a, out.data(), isa));
    EXPECT_EQ(out, expected) << "circular, " << where;
}

TEST(FastPaths, EveryInstructionSetMatchesThePlainSteps) {
    for (Isa isa : all_isas) {
        if (!isa_available(isa)) {
            std::printf("[ SKIPPED  ] %s is not available on this processor\n", name_of(isa));
            continue;
        }
        for (Shape shape : testing::all_shapes) {
            for (std::int32_t n : {40, 1000, 4099}) {
                const auto x = testing::make_signal(shape, n, 77u + static_cast<unsigned>(n));
                for (std::int32_t w :
                     {1, 2, 3, 4, 5, 8, 15, 16, 17, 18, 33, 64, 101, 1001, n / 2, n - 1, n}) {
                    if (w < 1 || w > n) continue;
                    const std::string where =
                        std::string(name_of(isa)) + ", " + std::string(testing::name_of(shape)) +
                        ", n = " + std::to_string(n) + ", w = " + std::to_string(w);
                    const std::int32_t outputs = n - w + 1;
                    const auto linear = by_sorted_replace(x, 0, w, outputs);
                    ASSERT_EQ(linear, by_table_replace(x, 0, w, outputs)) << where;
                    std::vector<std::int32_t> out(static_cast<std::size_t>(outputs));
                    ASSERT_TRUE(sorted_mmedian_using(x, w, out.data(), isa));
                    ASSERT_EQ(out, linear) << "heap_mmedian, " << where;
                    ASSERT_TRUE(table_mmedian_using(x, w, out.data(), isa));
                    ASSERT_EQ(out, linear) << "table_mmedian, " << where;

                    const std::int32_t first =
                        wrap(-static_cast<std::int64_t>(median_place(w) - 1), n);
                    const auto circular = by_sorted_replace(x, first, w, n);
                    out.assign(static_cast<std::size_t>(n), -1);
                    ASSERT_TRUE(sorted_mmedian_c_using(x, w, out.data(), isa));
                    ASSERT_EQ(out, circular) << "heap_mmedian_c, " << where;
                    ASSERT_TRUE(table_mmedian_c_using(x, w, out.data(), isa));
                    ASSERT_EQ(out, circular) << "table_mmedian_c, " << where;
                    if (w == 3) {
                        out.assign(static_cast<std::size_t>(n), -1);
                        median_of_three_using(x, out.data(), isa);
                        out.resize(static_cast<std::size_t>(outputs));
                        ASSERT_EQ(out, linear) << "median_of_three, " << where;
                        out.assign(static_cast<std::size_t>(n), -1);
                        circular_median_of_three_using(x, out.data(), isa);
                        ASSERT_EQ(out, circular) << "circular_median_of_three, " << where;
                    }
                }
            }
        }
    }
}

// A circular window longer than the signal holds some samples twice; the long-window slide
// (search ahead, slots corrected by the step's two values) must still match the plain steps.
TEST(FastPaths, LongCircularWindowsMatchThePlainSteps) {
    for (Isa isa : all_isas) {
        if (!isa_available(isa)) continue;
        for (Shape shape : testing::all_shapes) {
            // Windows beyond the registers' longest (384), and within it on a shorter circle.
            const std::pair<std::int32_t, std::int32_t> cases[] = {
                {300, 385}, {300, 386}, {300, 599}, {300, 602}, {60, 101}, {60, 384}};
            for (const auto [n, w] : cases) {
                const auto x = testing::make_signal(shape, n, 5u);
                const std::int32_t first = wrap(-static_cast<std::int64_t>(median_place(w) - 1), n);
                std::vector<std::int32_t> out(static_cast<std::size_t>(n), -1);
                ASSERT_TRUE(sorted_mmedian_c_using(x, w, out.data(), isa));
                ASSERT_EQ(out, by_sorted_replace(x, first, w, n))
                    << name_of(isa) << ", " << testing::name_of(shape) << ", w = " << w;
            }
        }
    }
}

// Rank signals whose sparse counting tables (w * 32 < n) make the median walk far through the
// occupancy tree: values only at the two ends of the table in runs, so that the median jumps
// from 0 to n - 1 and back over every empty counter between; values piled on the word and level
// boundaries of the tree (heavy ties); and a permutation, the median moving about n / w values
// a step.
std::vector<std::vector<std::int32_t>> far_walk_signals(std::int32_t n) {
    std::mt19937 rng(11);
    std::vector<std::int32_t> ends(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < ends.size();) {
        const std::int32_t v = rng() % 2 == 0 ? 0 : n - 1;
        for (auto run = 1 + rng() % 3000; run > 0 && i < ends.size(); --run) ends[i++] = v;
    }
    const std::int32_t edges[] = {0,      1,      63,     64,     4095,  4096,
                                  262143, 262144, 262145, n - 64, n - 2, n - 1};
    std::vector<std::int32_t> boundaries(static_cast<std::size_t>(n));
    for (auto& v : boundaries) v = edges[rng() % std::size(edges)];
    return {ends, boundaries, testing::make_signal(Shape::permutation, n, 3)};
}

void far_walks_match_the_sorted_window(Isa isa) {
    if (!isa_available(isa)) {
        std::printf("[ SKIPPED  ] %s is not available on this processor\n", name_of(isa));
        return;
    }
    const std::int32_t n = 300'000;
    const auto signals = far_walk_signals(n);
    for (std::size_t s = 0; s < signals.size(); ++s) {
        const auto& x = signals[s];
        // n / 32 - 1 is the longest window with a sparse table, n / 32 the first without.
        for (std::int32_t w : {2, 15, 101, 1001, n / 32 - 1, n / 32}) {
            const std::string where = std::string(name_of(isa)) + ", signal " +
                                      std::to_string(s) + ", w = " + std::to_string(w);
            std::vector<std::int32_t> expected(static_cast<std::size_t>(n - w + 1));
            std::vector<std::int32_t> out(expected.size(), -1);
            ASSERT_TRUE(sorted_mmedian_using(x, w, expected.data(), isa));
            ASSERT_TRUE(table_mmedian_using(x, w, out.data(), isa));
            ASSERT_EQ(out, expected) << "table_mmedian, " << where;
            expected.assign(static_cast<std::size_t>(n), -1);
            out.assign(static_cast<std::size_t>(n), -1);
            ASSERT_TRUE(sorted_mmedian_c_using(x, w, expected.data(), isa));
            ASSERT_TRUE(table_mmedian_c_using(x, w, out.data(), isa));
            ASSERT_EQ(out, expected) << "table_mmedian_c, " << where;
        }
    }
}

// One case per instruction set, so that each may run on its own (under valgrind the three
// took ten minutes one after another).
TEST(FastPaths, FarWalksOnSparseTablesMatchTheSortedWindowPlain) {
    far_walks_match_the_sorted_window(Isa::plain);
}
TEST(FastPaths, FarWalksOnSparseTablesMatchTheSortedWindowAvx2) {
    far_walks_match_the_sorted_window(Isa::avx2);
}
TEST(FastPaths, FarWalksOnSparseTablesMatchTheSortedWindowAvx512) {
    far_walks_match_the_sorted_window(Isa::avx512);
}

// Rank signals with many ties are counted by their distinct values in order, the medians
// mapped back; each is compared with the sorted window, at several places, on the line and on
// the circle. The last signal's sample repeats itself though most of its values are distinct,
// so it is counted as it is.
TEST(FastPaths, FewDistinctValuesAreCountedByTheirPlaces) {
    const std::int32_t n = 20'000;
    std::mt19937 rng(7);
    std::vector<std::vector<std::int32_t>> signals(4, std::vector<std::int32_t>(n));
    for (std::int32_t k = 0; k < n; ++k) {
        const auto at = static_cast<std::size_t>(k);
        // Tied groups of 100 ranks each share their lowest: 200 distinct values, in noise
        // and along a slow wave; two values only, the lowest and the highest possible.
        signals[0][at] = static_cast<std::int32_t>(rng() % 200) * 100;
        signals[1][at] = (k / 37 % 100 + static_cast<std::int32_t>(rng() % 3)) * 97;
        signals[2][at] = rng() % 2 == 0 ? 0 : n - 1;
        signals[3][at] = k % 16 == 0 ? 0 : k;
    }
    for (Isa isa : all_isas) {
        if (!isa_available(isa)) continue;
        for (std::size_t s = 0; s < signals.size(); ++s) {
            const auto& x = signals[s];
            for (std::int32_t w : {3, 101, 1001}) {
                for (std::int32_t a : {1, (w + 1) / 2, w}) {
                    expect_orders_agree(x, w, a, isa, "signal " + std::to_string(s));
                }
            }
        }
    }
}

// The entry routines hand a window on either side of n = 1000 w to a different method; the
// medians must not change at the switch.
TEST(FastPaths, EntryRoutinesAgreeAcrossTheMethodSwitch) {
    const std::int32_t n = 300'000;
    for (const auto& x : far_walk_signals(n)) {
        for (std::int32_t w : {299, 300, 301}) {
            std::vector<std::int32_t> expected(static_cast<std::size_t>(n - w + 1));
            std::vector<std::int32_t> out(expected.size(), -1);
            ASSERT_TRUE(sorted_mmedian(x, w, expected.data()));
            ASSERT_TRUE(mmedian(x, w, out.data()));
            ASSERT_EQ(out, expected) << "mmedian, w = " << w;
            expected.assign(static_cast<std::size_t>(n), -1);
            out.assign(static_cast<std::size_t>(n), -1);
            ASSERT_TRUE(sorted_mmedian_c(x, w, expected.data()));
            ASSERT_TRUE(mmedian_c(x, w, out.data()));
            ASSERT_EQ(out, expected) << "mmedian_c, w = " << w;
        }
    }
}

// A long window slides by moving either the values between the two slots or the two outer
// runs, the window then starting a slot up or down its buffer and being put back in the middle
// when it reaches an end. The outer runs hold the smallest and largest values, which the median
// reads only much later, so every order statistic near the ends is checked against the counting
// table: on every generator, and on trends long enough to be put back many times, with room at
// the ends smaller than the window (w > 65536).
TEST(FastPaths, LongWindowsKeepTheirExtremes) {
    struct Case { Shape shape; std::int32_t n; std::int32_t w; };
    std::vector<Case> cases;
    for (Shape shape : testing::all_shapes)
        for (std::int32_t w : {385, 1001, 2500}) cases.push_back({shape, 5000, w});
    for (Shape shape : {Shape::ascending, Shape::descending})
        cases.push_back({shape, 300'000, 70'001});
    for (Isa isa : all_isas) {
        if (!isa_available(isa)) continue;
        for (const Case& c : cases) {
            const auto x = testing::make_signal(c.shape, c.n, 9u);
            for (std::int32_t a : {1, 2, median_place(c.w), c.w - 1, c.w}) {
                const std::string where = std::string(name_of(isa)) + ", " +
                                          std::string(testing::name_of(c.shape)) +
                                          ", w = " + std::to_string(c.w) + ", a = " +
                                          std::to_string(a);
                std::vector<std::int32_t> expected(static_cast<std::size_t>(c.n - c.w + 1));
                std::vector<std::int32_t> out(expected.size(), -1);
                ASSERT_TRUE(table_order_using(x, c.w, a, expected.data(), isa));
                ASSERT_TRUE(sorted_order_using(x, c.w, a, out.data(), isa));
                ASSERT_EQ(out, expected) << "linear, " << where;
                expected.assign(static_cast<std::size_t>(c.n), -1);
                out.assign(static_cast<std::size_t>(c.n), -1);
                ASSERT_TRUE(table_order_c_using(x, c.w, a, expected.data(), isa));
                ASSERT_TRUE(sorted_order_c_using(x, c.w, a, out.data(), isa));
                ASSERT_EQ(out, expected) << "circular, " << where;
            }
        }
    }
}

// A window of 17 to 384 values on a signal that is mostly a trend takes a short cut where the
// leaving value is the window's smallest and the entering one above its largest (or the other
// way round), from the window's ends kept in registers. A trend with one neighbouring pair in
// seven swapped, rising and falling, one rising in pairs of equal values and one that rises
// for most of its length and is noise after, make both the short cut and the sweep run and
// hand the ends to each other; every order statistic near the ends is checked against the
// counting table.
TEST(FastPaths, BrokenTrendsMatchTheCountingTable) {
    const std::int32_t n = 5000;
    std::mt19937 rng(5);
    std::vector<std::vector<std::int32_t>> signals(4, std::vector<std::int32_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t swapped = i % 7 == 3 ? i + 1 : i % 7 == 4 ? i - 1 : i;
        const std::int32_t rising = std::min(swapped, n - 1);
        signals[0][static_cast<std::size_t>(i)] = rising;
        signals[1][static_cast<std::size_t>(i)] = n - 1 - rising;
        signals[2][static_cast<std::size_t>(i)] = i / 2;
        signals[3][static_cast<std::size_t>(i)] =
            i < n / 10 * 7 ? i : static_cast<std::int32_t>(rng() % static_cast<unsigned>(n));
    }
    for (Isa isa : all_isas) {
        if (!isa_available(isa)) continue;
        for (std::size_t k = 0; k < signals.size(); ++k) {
            const auto& x = signals[k];
            for (std::int32_t w : {17, 33, 101, 384}) {
                for (std::int32_t a : {1, 2, median_place(w), w - 1, w}) {
                    expect_orders_agree(x, w, a, isa, "signal " + std::to_string(k));
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorvel::median
