// The building blocks of both methods: the comparison, the bisection search, the replace
// step of the sorted window, the walk of the counting table and its occupancy tree.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "median/counting_table.hpp"
#include "median/occupancy_tree.hpp"
#include "median/sorted_window.hpp"

namespace quorvel::median {
namespace {

TEST(CmpInt, OrdersExtremesWithoutOverflow) {
    struct Case { std::int32_t a, b; int sign; };
    const Case cases[] = {{1, 2, -1}, {2, 1, 1}, {5, 5, 0}, {INT32_MIN, INT32_MAX, -1},
                          {INT32_MAX, INT32_MIN, 1}, {INT32_MIN, 1, -1}, {-1, INT32_MAX, -1}};
    for (const Case& c : cases) {
        const int r = cmp_int(&c.a, &c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(SortedLocate, Table) {
    struct Case { std::vector<std::int32_t> window; std::int32_t v; std::int32_t slot; };
    const std::vector<Case> cases = {
        {{1, 3, 3, 5, 7}, 0, 0}, {{1, 3, 3, 5, 7}, 1, 0}, {{1, 3, 3, 5, 7}, 2, 0},
        {{1, 3, 3, 5, 7}, 3, 2}, {{1, 3, 3, 5, 7}, 4, 2}, {{1, 3, 3, 5, 7}, 5, 3},
        {{1, 3, 3, 5, 7}, 6, 3}, {{1, 3, 3, 5, 7}, 7, 4}, {{1, 3, 3, 5, 7}, 99, 4},
        {{2, 2, 2, 2}, 1, 0},    {{2, 2, 2, 2}, 2, 0},    {{2, 2, 2, 2}, 3, 3},
        {{1, 2, 2, 2, 2, 2, 2, 3}, 2, 3},
        {{4}, -5, 0}, {{4}, 4, 0}, {{4}, 9, 0},
        {{3, 8}, 3, 0}, {{3, 8}, 5, 0}, {{3, 8}, 8, 1}, {{3, 8}, 9, 1},
        {{INT32_MIN, 0, INT32_MAX}, -1, 0}, {{INT32_MIN, 0, INT32_MAX}, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted_locate(c.window.data(), static_cast<std::int32_t>(c.window.size()), c.v),
                  c.slot)
            << "v = " << c.v << ", window of " << c.window.size();
    }
}

TEST(SortedReplace, KeepsTheWindowSortedAndTouchesNothingOutside) {
    struct Case { std::vector<std::int32_t> before; std::int32_t leaving, entering;
                  std::vector<std::int32_t> after; };
    const std::vector<Case> cases = {
        {{1, 3, 5, 7}, 1, 9, {3, 5, 7, 9}},  // enters in the last slot, the rest move down
        {{1, 3, 5, 7}, 7, 0, {0, 1, 3, 5}},  // enters in slot 0, the rest move up
        {{1, 3, 5, 7}, 5, 5, {1, 3, 5, 7}},  // the same value leaves and enters
        {{1, 3, 5, 7}, 7, 4, {1, 3, 4, 5}},  // lands between two values
        {{1, 3, 5, 7}, 1, 4, {3, 4, 5, 7}},
        {{2, 2, 2, 2}, 2, 1, {1, 2, 2, 2}},
        {{2, 2, 2, 2}, 2, 3, {2, 2, 2, 3}},
        {{1, 2, 2, 2, 3}, 2, 2, {1, 2, 2, 2, 3}},
        {{1, 2, 2, 2, 3}, 3, 2, {1, 2, 2, 2, 2}},
        {{1, 2, 2, 2, 3}, 1, 2, {2, 2, 2, 2, 3}},
        {{6}, 6, 2, {2}},
    };
    for (const Case& c : cases) {
        // Guard slots on both sides must survive the step.
        std::vector<std::int32_t> buffer = {-77};
        buffer.insert(buffer.end(), c.before.begin(), c.before.end());
        buffer.push_back(-77);
        sorted_replace(buffer.data() + 1, static_cast<std::int32_t>(c.before.size()), c.leaving,
                       c.entering);
        std::vector<std::int32_t> expected = {-77};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        expected.push_back(-77);
        EXPECT_EQ(buffer, expected) << "leaving " << c.leaving << ", entering " << c.entering;
    }
}

// The table walk of the worked example: x = [4, 0, 3, 1, 2], w = 3, a = 2.
TEST(TableReplace, WalksTheMedianDownAndUp) {
    std::vector<std::int32_t> counter = {1, 0, 0, 1, 1};
    TableMedian t{counter.data(), 2, 3, 2};
    table_replace(t, 4, 1);
    EXPECT_EQ(counter, (std::vector<std::int32_t>{1, 1, 0, 1, 0}));
    EXPECT_EQ(t.m, 1);
    EXPECT_EQ(t.b, 2);
    table_replace(t, 0, 2);
    EXPECT_EQ(t.m, 2);
    EXPECT_EQ(t.b, 2);
    table_replace(t, 2, 2);  // the same value leaves and enters: nothing changes
    EXPECT_EQ(t.m, 2);
    EXPECT_EQ(t.b, 2);
    EXPECT_EQ(counter, (std::vector<std::int32_t>{0, 1, 1, 1, 0}));
}

// A circular window of the largest int32 length over two equal samples holds every sample
// at or below the median: b = w = INT32_MAX. A step where the same value leaves and enters
// must not take b past INT32_MAX on the way (signed overflow; the sanitize build reports it).
TEST(TableReplace, CountAtOrBelowTheMedianMayBeTheLargestInt32) {
    constexpr std::int32_t w = INT32_MAX;
    std::vector<std::int32_t> counter = {w, 0};
    TableMedian t{counter.data(), (w - 1) / 2 + 1, 0, w};
    table_replace(t, 0, 0);
    EXPECT_EQ(t.m, 0);
    EXPECT_EQ(t.b, w);
    EXPECT_EQ(counter, (std::vector<std::int32_t>{w, 0}));
}

TEST(IsRankSignal, AcceptsOnlyValuesThatIndexTheTable) {
    EXPECT_TRUE(is_rank_signal(std::vector<std::int32_t>{0, 2, 1, 2}));
    EXPECT_FALSE(is_rank_signal(std::vector<std::int32_t>{0, 4, 1, 2}));
    EXPECT_FALSE(is_rank_signal(std::vector<std::int32_t>{0, -1, 1, 2}));
    EXPECT_FALSE(is_rank_signal(std::vector<std::int32_t>{INT32_MIN, 0, 0}));
}

// The tree's searches against an ordered set of the nonzero counters, over tables whose sizes
// straddle the word and level boundaries (up to four levels). Few counters are nonzero at a
// time, so searches pass long runs of empty counters, and counters that empty leave stale bits
// on the levels above for the searches to meet.
TEST(OccupancyTree, SearchesMatchAnOrderedSet) {
    for (std::int32_t n : {1, 2, 63, 64, 65, 127, 4095, 4096, 4097, 262143, 262144, 262145}) {
        std::vector<std::uint64_t> words(tree_words(n), ~std::uint64_t{0});
        OccupancyTree tree = empty_tree(words.data(), n);
        std::vector<std::int32_t> count(static_cast<std::size_t>(n), 0);
        std::set<std::int32_t> nonzero;
        std::mt19937 rng(static_cast<unsigned>(n));
        const std::vector<std::int32_t> edges = {0,    1,    62,     63,     64,     65,   4095,
                                                 4096, 4097, 262143, 262144, n - 2, n - 1};
        const auto pick = [&] {
            if (rng() % 2 == 0) return static_cast<std::int32_t>(rng() % static_cast<unsigned>(n));
            const std::int32_t v = edges[rng() % edges.size()];
            return v >= 0 && v < n ? v : n - 1;
        };
        for (int step = 0; step < 4000; ++step) {
            const std::int32_t v = pick();
            auto& c = count[static_cast<std::size_t>(v)];
            if (c == 0 || (nonzero.size() < 6 && rng() % 3 == 0)) {
                if (c++ == 0) tree_set(tree, v);
                nonzero.insert(v);
            } else if (--c == 0) {
                tree_clear(tree, v);
                nonzero.erase(v);
            }
            if (nonzero.empty()) continue;
            const std::int32_t from = pick();
            const auto at_or_after = nonzero.lower_bound(from);
            if (at_or_after != nonzero.end()) {
                ASSERT_EQ(tree_next(tree, from), *at_or_after) << "n = " << n << ", from " << from;
            }
            auto after = nonzero.upper_bound(from);
            if (after != nonzero.begin()) {
                ASSERT_EQ(tree_previous(tree, from), *--after) << "n = " << n << ", from " << from;
            }
        }
    }
}

TEST(OccupancyTree, LevelsEndInOneWord) {
    struct Case { std::int32_t n; std::int32_t levels; };
    const Case cases[] = {{1, 1},         {64, 1},         {65, 2},         {4096, 2},
                          {4097, 3},      {262144, 3},     {262145, 4},     {16777216, 4},
                          {16777217, 5},  {INT32_MAX, 6}};
    for (const Case& c : cases) EXPECT_EQ(tree_levels(c.n), c.levels) << "n = " << c.n;
}

}  // namespace
}  // namespace quorvel::median
