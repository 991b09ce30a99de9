// Both positional scans: the window median, the worked scans as exact fractions, the grid
// rules, the sound behaviours for inputs outside the requirements, and window-by-window
// agreement, bit for bit, with the plain scan on random features with tied positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plain_scan.hpp"
#include "positional/circular_scan.hpp"
#include "positional/linear_scan.hpp"
#include "positional/log_factorial.hpp"
#include "positional/median_distribution.hpp"
#include "positional/window_median.hpp"
#include "quorvel.h"

namespace quorvel::positional {
namespace {

constexpr double sentinel = -7.25;
constexpr std::size_t guard = 4;

using Export = void (*)(const int32_t*, const double*, const double*, const int32_t*,
                        const double*, const int32_t*, double*, double*);

struct Scan {
    const char* name;
    Export fn;
};
const Scan linear{"pos_pmedian", ::pos_pmedian};
const Scan circular{"pos_pmedian_c", ::pos_pmedian_c};

struct Input {
    std::vector<std::int32_t> ranks;
    std::vector<double> positions;
    double start;
    double end;
    double width;
    std::int32_t windows;
};

std::string describe(const Scan& scan, const Input& in) {
    std::ostringstream s;
    s << scan.name << "(N = " << in.ranks.size() << ", range " << in.start << ".." << in.end
      << ", width " << in.width << ", s = " << in.windows << ", positions";
    for (double p : in.positions) s << ' ' << p;
    s << ')';
    return s.str();
}

// Calls the export by address; the outputs carry guard slots that must stay untouched.
testing::plain::Outputs run(const Scan& scan, const Input& in) {
    const std::size_t room = in.windows > 0 ? static_cast<std::size_t>(in.windows) : 0;
    std::vector<double> upper(room + guard, sentinel);
    std::vector<double> lower(room + guard, sentinel);
    const double range[2] = {in.start, in.end};
    const auto n = static_cast<std::int32_t>(in.ranks.size());
    scan.fn(in.ranks.empty() ? nullptr : in.ranks.data(),
            in.positions.empty() ? nullptr : in.positions.data(), range, &n, &in.width,
            &in.windows, upper.data(), lower.data());
    for (std::size_t g = room; g < room + guard; ++g) {
        EXPECT_EQ(upper[g], sentinel) << "slot " << g << " of " << describe(scan, in);
        EXPECT_EQ(lower[g], sentinel) << "slot " << g << " of " << describe(scan, in);
    }
    upper.resize(room);
    lower.resize(room);
    return {upper, lower};
}

// ---- window median -----------------------------------------------------------------------

TEST(WindowMedian, MiddleRankOrExactMeanOfTheTwo) {
    struct Case { std::vector<std::int32_t> ranks; double m; };
    const std::vector<Case> cases = {
        {{4}, 4.0}, {{3, 4}, 3.5}, {{4, 3}, 3.5}, {{7, 2, 9}, 7.0}, {{7, 2, 9, 4}, 5.5},
        {{5, 5, 5}, 5.0}, {{2, 3, 2, 3}, 2.5}, {{9, 1, 8, 2, 7, 3}, 5.0},
        {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 5.0},
        {{INT32_MAX, INT32_MAX}, 2147483647.0}, {{INT32_MAX, INT32_MAX - 2, 1, INT32_MAX}, 2147483646.0},
        {{INT32_MIN, INT32_MAX, 0}, 0.0},
    };
    for (const Case& c : cases) {
        const auto count = static_cast<std::int32_t>(c.ranks.size());
        std::vector<std::int32_t> offsets(c.ranks.size());
        EXPECT_EQ(window_median(c.ranks.data(), count, offsets.data()), c.m) << "count " << count;
        // The same ranks read through the circular context, starting below index 0.
        std::vector<std::int32_t> rotated(c.ranks.size() + 3);
        const auto modulus = static_cast<std::int32_t>(rotated.size());
        for (std::int32_t t = 0; t < count; ++t)
            rotated[static_cast<std::size_t>((t - 2 + modulus) % modulus)] = c.ranks[static_cast<std::size_t>(t)];
        for (std::int32_t offset : {-2 - modulus, -2, -2 + modulus}) {
            const rank_ctx ctx{rotated.data(), offset, modulus};
            EXPECT_EQ(window_median_c(ctx, count, offsets.data()), c.m)
                << "count " << count << ", offset " << offset;
        }
    }
}

// Windows longer than the insertion-sorted tail of the selection, in the orders that trouble a
// quickselect (sorted, reversed, organ pipes, sawtooth, few distinct ranks, all equal) and at
// random, odd and even, read directly and through the circular context across the seam.
TEST(WindowMedian, LongWindowsOfEveryShapeGiveTheSortedMiddle) {
    std::mt19937_64 rng(19);
    const auto shapes = [&](std::int32_t count, int shape) {
        std::vector<std::int32_t> r(static_cast<std::size_t>(count));
        for (std::int32_t t = 0; t < count; ++t) {
            const auto u = static_cast<std::size_t>(t);
            switch (shape) {
                case 0: r[u] = t; break;                                  // sorted
                case 1: r[u] = count - t; break;                          // reversed
                case 2: r[u] = std::min(t, count - 1 - t); break;         // organ pipes
                case 3: r[u] = t % 7; break;                              // sawtooth
                case 4: r[u] = static_cast<std::int32_t>(rng() % 3); break;  // three ranks
                case 5: r[u] = 42; break;                                 // all equal
                case 6: r[u] = t % 2 == 0 ? t : count + t; break;         // two interleaved runs
                default: r[u] = static_cast<std::int32_t>(rng()); break;  // any int32
            }
        }
        return r;
    };
    for (const std::int32_t count : {17, 18, 33, 64, 100, 101, 1000, 1001, 4096}) {
        for (int shape = 0; shape < 8; ++shape) {
            const std::vector<std::int32_t> ranks = shapes(count, shape);
            std::vector<std::int32_t> sorted = ranks;
            std::sort(sorted.begin(), sorted.end());
            const auto c = static_cast<std::size_t>(count);
            const double want = count % 2 == 1 ? static_cast<double>(sorted[c / 2])
                                               : mean_of_ranks(sorted[c / 2 - 1], sorted[c / 2]);
            std::vector<std::int32_t> offsets(c);
            EXPECT_EQ(window_median(ranks.data(), count, offsets.data()), want)
                << "count " << count << ", shape " << shape;
            // The same window starting 5 places before the end of a circle of count + 9.
            const std::int32_t modulus = count + 9;
            std::vector<std::int32_t> circle(static_cast<std::size_t>(modulus), -1);
            for (std::int32_t t = 0; t < count; ++t) {
                const auto at = static_cast<std::size_t>((t + modulus - 5) % modulus);
                circle[at] = ranks[static_cast<std::size_t>(t)];
            }
            const rank_ctx ctx{circle.data(), modulus - 5, modulus};
            EXPECT_EQ(window_median_c(ctx, count, offsets.data()), want)
                << "circular, count " << count << ", shape " << shape;
        }
    }
}

TEST(WindowMedian, ComparatorsGiveTheSignOfTheRankDifference) {
    const std::int32_t base[] = {3, INT32_MIN, INT32_MAX, 3};
    struct Case { std::int32_t a, b; int sign; };
    const Case cases[] = {{0, 3, 0}, {1, 2, -1}, {2, 1, 1}, {0, 2, -1}, {1, 0, -1}};
    for (const Case& c : cases) {
        const int r = cmp_ranks(c.a, c.b, base);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        // Offsets a - 5 and b - 5 after offset 5 (mod 4), and from offset -7.
        for (std::int32_t offset : {4, -8, -4}) {
            const rank_ctx ctx{base, offset, 4};
            const int rc = cmp_ranks_c(c.a, c.b, ctx);
            EXPECT_EQ((rc > 0) - (rc < 0), c.sign) << c.a << " vs " << c.b << " at " << offset;
        }
    }
}

// ---- worked scans ------------------------------------------------------------------------

// An expected window: a marker in both outputs, or two exact fractions.
struct Expect {
    double upper;
    double lower;
    bool marker;
};
constexpr Expect sticks_out{1.0, 1.0, true};
constexpr Expect empty{2.0, 2.0, true};
constexpr Expect frac(double u, double l) { return {u, l, false}; }

void expect_windows(const Scan& scan, const Input& in, const std::vector<Expect>& expected) {
    const testing::plain::Outputs out = run(scan, in);
    ASSERT_EQ(out.upper.size(), expected.size()) << describe(scan, in);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const Expect& e = expected[k];
        if (e.marker) {
            EXPECT_EQ(out.upper[k], e.upper) << "window " << k << " of " << describe(scan, in);
            EXPECT_EQ(out.lower[k], e.lower) << "window " << k << " of " << describe(scan, in);
        } else {
            EXPECT_NEAR(out.upper[k], e.upper, 1e-14) << "window " << k << " of " << describe(scan, in);
            EXPECT_NEAR(out.lower[k], e.lower, 1e-14) << "window " << k << " of " << describe(scan, in);
        }
    }
}

const std::vector<std::int32_t> worked_ranks = {3, 4, 1, 6, 2, 5};
const std::vector<double> worked_positions = {0, 10, 10, 25, 40, 59};

TEST(WorkedScan, LinearBothWidths) {
    expect_windows(linear, {worked_ranks, worked_positions, 0, 60, 10, 6},
                   {frac(2. / 3, 1. / 2), frac(13. / 15, 4. / 15), frac(1. / 6, 1), empty,
                    frac(5. / 6, 1. / 3), frac(1. / 3, 5. / 6)});
    expect_windows(linear, {worked_ranks, worked_positions, 0, 60, 20, 6},
                   {sticks_out, frac(13. / 15, 4. / 15), frac(1. / 6, 1), frac(2. / 5, 11. / 15),
                    frac(5. / 6, 1. / 3), sticks_out});
}

TEST(WorkedScan, CircularBothWidths) {
    expect_windows(circular, {worked_ranks, worked_positions, 0, 60, 20, 6},
                   {frac(2. / 3, 2. / 3), frac(13. / 15, 4. / 15), frac(1. / 6, 1),
                    frac(2. / 5, 11. / 15), frac(5. / 6, 1. / 3), frac(2. / 5, 11. / 15)});
    expect_windows(circular, {worked_ranks, worked_positions, 0, 60, 10, 6},
                   {frac(2. / 3, 1. / 2), frac(13. / 15, 4. / 15), frac(1. / 6, 1), empty,
                    frac(5. / 6, 1. / 3), frac(1. / 3, 5. / 6)});
}

// ---- grid rules --------------------------------------------------------------------------

// The expected outputs of a window holding exactly these ranks out of N, from the
// distribution routines (tested on their own above).
Expect holding(std::int32_t N, std::vector<std::int32_t> held) {
    std::vector<double> t(static_cast<std::size_t>(N) + 1);
    log_fact_init(N, t.data());
    const auto n = static_cast<std::int32_t>(held.size());
    Expect e{0, 0, true};  // compared exactly: the same routine gives the same bits
    median_tails(t.data(), N, n, testing::plain::median_of(held), &e.upper, &e.lower);
    return e;
}

TEST(GridRules, Linear) {
    // Four cells of 10 over [0, 40): centres 5, 15, 25, 35.
    const std::vector<std::int32_t> r5 = {2, 5, 1, 4, 3};
    const std::vector<double> p5 = {0, 10, 20, 20, 30};
    struct Case { const char* what; Input in; std::vector<Expect> expected; };
    const std::vector<Case> cases = {
        {"lower edge in, upper edge out; windows touching start and end are tested",
         {r5, p5, 0, 40, 10, 4},
         {holding(5, {2}), holding(5, {5}), holding(5, {1, 4}), holding(5, {3})}},
        {"width > step: the first and the last window stick out",
         {r5, p5, 0, 40, 12, 4},
         {sticks_out, holding(5, {5, 1, 4}), holding(5, {1, 4, 3}), sticks_out}},
        {"width > end - start", {r5, p5, 0, 40, 41, 4}, {sticks_out, sticks_out, sticks_out, sticks_out}},
        {"width 0", {r5, p5, 0, 40, 0, 4}, {empty, empty, empty, empty}},
        {"N = 0 reads no position", {{}, {}, 0, 40, 12, 4}, {sticks_out, empty, empty, sticks_out}},
        {"features outside the range count in N only",
         {{4, 1, 3, 2}, {-5, 5, 15, 45}, 0, 20, 10, 2}, {holding(4, {1}), holding(4, {3})}},
        {"a window holding all N features", {{2, 1}, {12, 14}, 0, 40, 10, 4},
         {empty, sticks_out, empty, empty}},
        {"end < start", {r5, p5, 40, 0, 0, 3}, {sticks_out, sticks_out, sticks_out}},
        {"end = start", {r5, p5, 20, 20, 1, 2}, {sticks_out, sticks_out}},
        {"end = start, width 0", {r5, p5, 20, 20, 0, 2}, {empty, empty}},
        {"one window", {r5, p5, 0, 40, 40, 1}, {sticks_out}},
        {"one window, narrower", {r5, p5, 0, 40, 20, 1}, {holding(5, {5, 1, 4})}},
        {"negative width: the edges cross and no window holds a feature",
         {r5, p5, 0, 40, -10, 4}, {empty, empty, empty, empty}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_windows(linear, c.in, c.expected);
    }
}

TEST(GridRules, Circular) {
    const std::vector<std::int32_t> r5 = {2, 5, 1, 4, 3};
    const std::vector<double> p5 = {0, 10, 20, 20, 39};
    struct Case { const char* what; Input in; std::vector<Expect> expected; };
    const std::vector<Case> cases = {
        {"the feature at start stands at end too, the upper edge excluded",
         {r5, p5, 0, 40, 10, 4},
         {holding(5, {2}), holding(5, {5}), holding(5, {1, 4}), holding(5, {3})}},
        {"width > step: windows wrap at both ends",
         {r5, p5, 0, 40, 12, 4},
         {holding(5, {3, 2, 5}), holding(5, {5, 1, 4}), holding(5, {1, 4}), holding(5, {3, 2})}},
        {"width > circumference", {r5, p5, 0, 40, 41, 4}, {sticks_out, sticks_out, sticks_out, sticks_out}},
        {"width 0", {r5, p5, 0, 40, 0, 4}, {empty, empty, empty, empty}},
        {"N = 1", {{1}, {12}, 0, 40, 10, 4}, {empty, sticks_out, empty, empty}},
        {"N = 0 reads no position, every window empty", {{}, {}, 0, 40, 12, 4}, {empty, empty, empty, empty}},
        {"negative width: the edges cross and no window holds a feature",
         {r5, p5, 0, 40, -10, 4}, {empty, empty, empty, empty}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_windows(circular, c.in, c.expected);
    }
}

TEST(GridRules, NoWindowsWritesNothing) {
    for (const Scan* scan : {&linear, &circular}) {
        for (std::int32_t s : {0, -1, INT32_MIN}) {
            const Input in{worked_ranks, worked_positions, 0, 60, 10, s};
            EXPECT_TRUE(run(*scan, in).upper.empty());  // the guard slots are checked in run
        }
    }
}

// A negative feature count is served as no feature at all: nothing is read.
TEST(GridRules, NegativeFeatureCountReadsNothing) {
    const double range[2] = {0.0, 40.0};
    const std::int32_t n = -3;
    const double width = 12.0;
    const std::int32_t s = 4;
    struct Case { const Scan* scan; std::vector<double> expected; };
    const Case cases[] = {{&linear, {1.0, 2.0, 2.0, 1.0}}, {&circular, {2.0, 2.0, 2.0, 2.0}}};
    for (const Case& c : cases) {
        std::vector<double> upper(4, sentinel);
        std::vector<double> lower(4, sentinel);
        c.scan->fn(nullptr, nullptr, range, &n, &width, &s, upper.data(), lower.data());
        EXPECT_EQ(upper, c.expected) << c.scan->name;
        EXPECT_EQ(lower, c.expected) << c.scan->name;
    }
}

TEST(GridRules, CentresAccumulateByAddition) {
    // Nine cells over [0, 1]: the ninth centre, accumulated by addition, is 0.9444444444444446
    // (not 17/18 rounded), so the last window's upper edge lands just past end: it is judged
    // as computed and not tested. Its feature at 0.98 would otherwise be tested.
    const double step = 1.0 / 9;
    const Input in{{1, 2, 3}, {0.02, 0.5, 0.98}, 0.0, 1.0, step, 9};
    double centre = step * 0.5;
    for (int k = 0; k < 8; ++k) centre += step;
    ASSERT_GT(step * 0.5 + centre, 1.0) << "the premise of this case";
    expect_windows(linear, in,
                   {holding(3, {1}), empty, empty, empty, holding(3, {2}), empty, empty, empty,
                    sticks_out});
    // On the circle nothing sticks out.
    expect_windows(circular, in,
                   {holding(3, {1}), empty, empty, empty, holding(3, {2}), empty, empty, empty,
                    holding(3, {3})});
}

// ---- against the plain scan --------------------------------------------------------------

// Random features on a coarse grid of positions, so that many share a position and many lie
// exactly on window edges. Every draw comes from the raw engine, which is the same everywhere.
Input random_input(std::mt19937_64& rng, bool circular_form) {
    const auto pick = [&](std::uint64_t n) { return static_cast<std::int64_t>(rng() % n); };
    const auto N = static_cast<std::int32_t>(pick(60));
    Input in;
    in.start = static_cast<double>(pick(5)) - 2.0;
    in.end = in.start + static_cast<double>(1 + pick(40));
    const double L = in.end - in.start;
    for (std::int32_t t = 0; t < N; ++t) {
        const double p = circular_form ? in.start + static_cast<double>(pick(static_cast<std::uint64_t>(4 * L))) * 0.25
                                       : in.start - 3.0 + static_cast<double>(pick(static_cast<std::uint64_t>(4 * (L + 6)))) * 0.25;
        in.positions.push_back(p);
    }
    std::sort(in.positions.begin(), in.positions.end());
    in.ranks.resize(static_cast<std::size_t>(N));
    for (std::int32_t t = 0; t < N; ++t) in.ranks[static_cast<std::size_t>(t)] = t + 1;
    for (std::size_t t = in.ranks.size(); t > 1; --t)
        std::swap(in.ranks[t - 1], in.ranks[static_cast<std::size_t>(pick(t))]);
    const double widths[] = {0.0, 0.25, 1.0, 2.5, 4.0, L / 3, L / 2, L, L + 1};
    in.width = widths[pick(9)];
    in.windows = static_cast<std::int32_t>(1 + pick(50));
    return in;
}

void expect_same_bits(const Scan& scan, const Input& in, const testing::plain::Outputs& plain) {
    const testing::plain::Outputs out = run(scan, in);
    ASSERT_EQ(out.upper.size(), plain.upper.size());
    for (std::size_t k = 0; k < out.upper.size(); ++k) {
        ASSERT_EQ(std::memcmp(&out.upper[k], &plain.upper[k], sizeof(double)), 0)
            << "upper, window " << k << ": " << out.upper[k] << " vs " << plain.upper[k] << " in "
            << describe(scan, in);
        ASSERT_EQ(std::memcmp(&out.lower[k], &plain.lower[k], sizeof(double)), 0)
            << "lower, window " << k << ": " << out.lower[k] << " vs " << plain.lower[k] << " in "
            << describe(scan, in);
    }
}

TEST(AgainstPlainScan, LinearWindowByWindow) {
    std::mt19937_64 rng(20240611);
    for (int trial = 0; trial < 400; ++trial) {
        const Input in = random_input(rng, false);
        expect_same_bits(linear, in, testing::plain::linear(in.ranks, in.positions, in.start,
                                                            in.end, in.width, in.windows));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(AgainstPlainScan, CircularWindowByWindow) {
    std::mt19937_64 rng(777);
    for (int trial = 0; trial < 400; ++trial) {
        const Input in = random_input(rng, true);
        if (in.ranks.empty()) continue;  // N = 0 is covered by the grid rules
        expect_same_bits(circular, in, testing::plain::circular(in.ranks, in.positions, in.start,
                                                                in.end, in.width, in.windows));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// On ranges a few subnormal units long the step rounds to nearly twice its value and the
// last centres land past the end of the circle, beyond the first feature's copy one circle
// on. Such a window holds the copies one circle on that its edges take in, and none when it
// has no width: it was once counted as holding all N (1.0 where 2.0 is right).
TEST(AgainstPlainScan, CircularCentresPastTheEnd) {
    const double unit = std::numeric_limits<double>::denorm_min();
    const Input past{{1, 2}, {0, 0}, 0, 3 * unit, 0, 5};  // centres 0, 1, 2, 3 and 4 units
    expect_windows(circular, past, {empty, empty, empty, empty, empty});

    std::mt19937_64 rng(31);
    for (std::int64_t length = 1; length <= 9; ++length) {
        for (std::int32_t s = 1; s <= 12; ++s) {
            for (const double width : {0.0, unit, 2 * unit, 3 * unit}) {
                Input in{{}, {}, 5 * unit, static_cast<double>(5 + length) * unit, width, s};
                for (std::int32_t t = 0; t < 4; ++t) {
                    in.positions.push_back(in.start + static_cast<double>(rng() % static_cast<std::uint64_t>(length)) * unit);
                    in.ranks.push_back(t + 1);
                }
                std::sort(in.positions.begin(), in.positions.end());
                std::shuffle(in.ranks.begin(), in.ranks.end(), rng);
                expect_same_bits(circular, in,
                                 testing::plain::circular(in.ranks, in.positions, in.start,
                                                          in.end, in.width, in.windows));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(AgainstPlainScan, InsideWindowsAgreeBetweenTheForms) {
    std::mt19937_64 rng(4242);
    for (int trial = 0; trial < 200; ++trial) {
        const Input in = random_input(rng, true);
        const testing::plain::Outputs lin = run(linear, in);
        const testing::plain::Outputs circ = run(circular, in);
        const double step = (in.end - in.start) / in.windows;
        double centre = step * 0.5 + in.start;
        for (std::size_t k = 0; k < lin.upper.size(); ++k, centre += step) {
            const double lo = centre - in.width * 0.5;
            const double hi = in.width * 0.5 + centre;
            if (!(lo >= in.start && hi <= in.end) || lin.upper[k] == 1.0) continue;
            EXPECT_EQ(lin.upper[k], circ.upper[k]) << "window " << k << " of " << describe(linear, in);
            EXPECT_EQ(lin.lower[k], circ.lower[k]) << "window " << k << " of " << describe(linear, in);
        }
    }
}

// Larger feature sets, where many windows share a count (and so their probabilities), the
// pair sums are long enough to stop early, and the medians fall on both sides of N / 2: the
// two worked sizes, then a sweep of N, layouts of the positions, widths and window counts.
Input larger_input(std::mt19937_64& rng, std::int32_t N, double width, std::int32_t windows,
                   int layout) {
    Input in;
    in.start = 0.0;
    in.end = 1000.0;
    for (std::int32_t t = 0; t < N; ++t) {
        switch (layout) {
            case 0: in.positions.push_back(static_cast<double>(rng() % 4000) * 0.25); break;
            case 1: in.positions.push_back((t + 0.5) * (1000.0 / N)); break;  // counts all alike
            default:  // clusters of tied positions
                in.positions.push_back(static_cast<double>(rng() % 40) * 25.0 +
                                       static_cast<double>(rng() % 3));
        }
    }
    std::sort(in.positions.begin(), in.positions.end());
    for (std::int32_t t = 0; t < N; ++t) in.ranks.push_back(t + 1);
    for (std::size_t t = in.ranks.size(); t > 1; --t)
        std::swap(in.ranks[t - 1], in.ranks[static_cast<std::size_t>(rng() % t)]);
    in.width = width;
    in.windows = windows;
    return in;
}

void expect_both_forms_as_plain(const Input& in) {
    expect_same_bits(linear, in, testing::plain::linear(in.ranks, in.positions, in.start, in.end, in.width, in.windows));
    expect_same_bits(circular, in, testing::plain::circular(in.ranks, in.positions, in.start, in.end, in.width, in.windows));
}

TEST(AgainstPlainScan, LargerFeatureSets) {
    std::mt19937_64 rng(99);
    for (std::int32_t N : {301, 1000}) expect_both_forms_as_plain(larger_input(rng, N, 30.0, 40, 0));
    for (int trial = 0; trial < 12; ++trial) {
        const auto N = static_cast<std::int32_t>(100 + rng() % 1400);
        const double widths[] = {3.0, 10.0, 24.0, 77.0, 250.0, 480.0};
        const double width = widths[rng() % std::size(widths)];
        const auto windows = static_cast<std::int32_t>(5 + rng() % 40);
        const Input in = larger_input(rng, N, width, windows, trial % 3);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", N = " + std::to_string(N) +
                     ", width " + std::to_string(width) + ", s = " + std::to_string(windows));
        expect_both_forms_as_plain(in);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace quorvel::positional
