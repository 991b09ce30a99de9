// The window grid's two median policies: the median of a circular window wider than the
// circle against a sorted copy of what it holds, and on random grids of both forms (widths
// negative, zero, and up to three circles) the selection and the sliding tree against each
// other and against a brute-force reading of the window rule, window by window.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "positional/window_grid.hpp"
#include "positional/window_median.hpp"

namespace quorvel::positional {
namespace {

double sorted_median(std::vector<std::int32_t> held) {
    std::sort(held.begin(), held.end());
    const std::size_t c = held.size();
    if (c % 2 == 1) return static_cast<double>(held[c / 2]);
    return (static_cast<double>(held[c / 2 - 1]) + static_cast<double>(held[c / 2])) * 0.5;
}

TEST(WrappedWindowMedian, EveryFeatureHeldAsOftenAsTheWindowWraps) {
    struct Case {
        std::vector<std::int32_t> ranks;
        std::int32_t offset;
        std::int64_t count;
    };
    const std::vector<Case> cases = {
        {{3, 1, 2}, 0, 4},           // one feature twice, even
        {{3, 1, 2}, 2, 5},           // from the last feature on, odd
        {{3, 1, 2}, -3, 12},         // four whole circles from one circle back
        {{5, 5, 1, 9}, 1, 7},        // repeated ranks
        {{7}, 0, 3},                 // one feature
        {{INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1}, 3, 10},  // the int32 extremes
        {{INT_MAX, INT_MAX}, 0, 4},  // a mean that would overflow in 32 bits
        {{-4, 10, 0, 2, 6}, -2, 19},
    };
    for (const Case& c : cases) {
        const auto n = static_cast<std::int32_t>(c.ranks.size());
        std::vector<std::int32_t> held;
        for (std::int64_t t = 0; t < c.count; ++t) {
            const std::int64_t v = ((t + c.offset) % n + n) % n;
            held.push_back(c.ranks[static_cast<std::size_t>(v)]);
        }
        const rank_ctx ctx{c.ranks.data(), c.offset, n};
        EXPECT_EQ(wrapped_window_median(ctx, c.count), sorted_median(held))
            << "N = " << n << ", offset " << c.offset << ", count " << c.count;
    }
}

struct Grid {
    std::vector<std::int32_t> ranks;
    std::vector<double> positions;
    WindowGrid layout;
};

template <template <class> class Median>
std::vector<GridWindow> lay(const Grid& g, bool circular) {
    const Features features{g.ranks.data(), g.positions.data(),
                            static_cast<std::int32_t>(g.ranks.size())};
    std::vector<GridWindow> out;
    auto keep = [&out](const GridWindow& w) { out.push_back(w); };
    constexpr auto every = MediansOf::every_held_window;
    const bool laid = circular ? lay_circular_grid<Median>(features, g.layout, every, keep)
                               : lay_linear_grid<Median>(features, g.layout, every, keep);
    EXPECT_TRUE(laid);
    return out;
}

// What the window [lo, hi) holds by the rule: features, and on the circle their copies one
// circle back and one and two circles on, each at q * L + its position as the grid places it.
std::vector<std::int32_t> held_by_rule(const Grid& g, const GridWindow& w, bool circular) {
    const double length = g.layout.end - g.layout.start;
    std::vector<std::int32_t> held;
    for (int q = circular ? -1 : 0; q <= (circular ? 2 : 0); ++q)
        for (std::size_t t = 0; t < g.positions.size(); ++t) {
            const double p = static_cast<double>(q) * length + g.positions[t];
            if (p >= w.lo && p < w.hi) held.push_back(g.ranks[t]);
        }
    return held;
}

TEST(WindowGrid, SelectionAndSlidingTreeHoldWhatTheRuleSays) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 400; ++round) {
        const bool circular = round % 2 == 1;
        const auto n = static_cast<std::int32_t>(rng() % 30);
        Grid g;
        g.layout.start = static_cast<double>(static_cast<int>(rng() % 41) - 20);
        const double length = static_cast<double>(1 + rng() % 80);
        g.layout.end = g.layout.start + length;
        // Linear features also lie outside the range; whole positions put many on edges.
        const std::int64_t margin = circular ? 0 : 10;
        const auto spread = static_cast<std::uint64_t>(length + static_cast<double>(2 * margin));
        for (std::int32_t t = 0; t < n; ++t) {
            const auto offset = static_cast<std::int64_t>(rng() % spread) - margin;
            g.positions.push_back(g.layout.start + static_cast<double>(offset));
        }
        std::sort(g.positions.begin(), g.positions.end());
        g.ranks.resize(static_cast<std::size_t>(n));
        std::iota(g.ranks.begin(), g.ranks.end(), 1);
        std::shuffle(g.ranks.begin(), g.ranks.end(), rng);
        // From a negative width (edges that cross) to three circles.
        g.layout.width = length * (static_cast<double>(rng() % 41) - 5.0) / 12.0;
        g.layout.windows = static_cast<std::int32_t>(1 + rng() % 40);
        SCOPED_TRACE("round " + std::to_string(round) + ", N = " + std::to_string(n) +
                     ", width " + std::to_string(g.layout.width) + ", s = " +
                     std::to_string(g.layout.windows));

        const std::vector<GridWindow> selected = lay<SelectedMedians>(g, circular);
        const std::vector<GridWindow> sliding = lay<SlidingMedians>(g, circular);
        ASSERT_EQ(selected.size(), static_cast<std::size_t>(g.layout.windows));
        ASSERT_EQ(sliding.size(), selected.size());
        for (std::size_t k = 0; k < selected.size(); ++k) {
            const GridWindow& a = selected[k];
            const GridWindow& b = sliding[k];
            ASSERT_EQ(a.index, static_cast<std::int32_t>(k));
            ASSERT_EQ(std::memcmp(&a.centre, &b.centre, sizeof a.centre), 0);
            ASSERT_EQ(a.count, b.count) << "window " << k;
            ASSERT_EQ(a.status, b.status) << "window " << k;
            const std::vector<std::int32_t> held = held_by_rule(g, a, circular);
            ASSERT_EQ(a.count > 0 ? a.count : 0, static_cast<std::int64_t>(held.size()))
                << "window " << k;
            if (held.empty()) {
                EXPECT_TRUE(std::isnan(a.median) && std::isnan(b.median)) << "window " << k;
            } else {
                EXPECT_EQ(a.median, sorted_median(held)) << "window " << k;
                EXPECT_EQ(b.median, a.median) << "window " << k;
            }
        }
    }
}

}  // namespace
}  // namespace quorvel::positional
