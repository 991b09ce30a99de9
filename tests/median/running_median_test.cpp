// Every running-median routine, linear and circular, against the worked examples and against
// the plain reference over named generators and windows across decades.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "median/counting_table.hpp"
#include "median/entry_points.hpp"
#include "median/median_of_three.hpp"
#include "median/sorted_window.hpp"
#include "quorvel.h"
#include "support/generators.hpp"
#include "support/reference.hpp"

namespace quorvel::median {
namespace {

using testing::Shape;
using Export = void (*)(const int32_t*, const int32_t*, const int32_t*, int32_t*);

void call_table_linear(const int32_t* x, const int32_t* n, const int32_t* w, int32_t* out) {
    (void)table_mmedian(std::span<const std::int32_t>(x, static_cast<std::size_t>(*n)), *w, out);
}

struct Routine {
    const char* name;
    Export fn;
};

const Routine linear_routines[] = {
    {"heap_mmedian", ::heap_mmedian}, {"table_mmedian", call_table_linear}, {"mmedian", ::mmedian}};
const Routine circular_routines[] = {{"heap_mmedian_c", ::heap_mmedian_c},
                                     {"table_mmedian_c", ::table_mmedian_c},
                                     {"mmedian_c", ::mmedian_c}};

constexpr std::int32_t sentinel = -123456789;
constexpr std::size_t guard = 8;

// Runs one routine into an output array with guard slots past the room the caller would
// size, and returns everything the routine left there.
std::vector<std::int32_t> run(Export fn, const std::vector<std::int32_t>& x, std::int32_t w,
                              std::size_t room) {
    std::vector<std::int32_t> out(room + guard, sentinel);
    const auto n = static_cast<std::int32_t>(x.size());
    fn(x.data(), &n, &w, out.data());
    return out;
}

// The expected output array: the reference values followed by untouched sentinels.
std::vector<std::int32_t> padded(std::vector<std::int32_t> values, std::size_t room) {
    values.resize(room + guard, sentinel);
    return values;
}

std::size_t linear_room(std::size_t n, std::int32_t w) {
    return static_cast<std::size_t>(w) <= n ? n - static_cast<std::size_t>(w) + 1 : 0;
}

struct Example {
    std::vector<std::int32_t> x;
    std::int32_t w;
    std::vector<std::int32_t> medians;
};

TEST(RunningMedian, LinearWorkedExamples) {
    const std::vector<Example> examples = {
        {{4, 0, 3, 1, 2}, 1, {4, 0, 3, 1, 2}},
        {{4, 0, 3, 1, 2}, 5, {2}},
        {{4, 0, 3, 1, 2}, 6, {}},
        {{3, 0, 2, 1}, 2, {0, 0, 1}},
        {{2, 2, 2, 0, 0}, 3, {2, 2, 0}},
        {{4, 0, 3, 1, 2}, 3, {3, 1, 2}},
        {{0, 0, 0, 0, 9, 9, 9, 9, 9, 9}, 4, {0, 0, 0, 9, 9, 9, 9}},
        {{1, 1, 0}, 3, {1}},
        {{0, 1, 1}, 3, {1}},
        {{1, 0, 1}, 3, {1}},
        {{1, 0}, 3, {}},
    };
    for (const Example& e : examples) {
        for (const Routine& r : linear_routines) {
            const std::size_t room = linear_room(e.x.size(), e.w);
            EXPECT_EQ(run(r.fn, e.x, e.w, room), padded(e.medians, room))
                << r.name << ", n = " << e.x.size() << ", w = " << e.w;
        }
    }
}

TEST(RunningMedian, CircularWorkedExamples) {
    const std::vector<Example> examples = {
        {{4, 0, 3, 1, 2}, 1, {4, 0, 3, 1, 2}},
        {{4, 0, 3, 1, 2}, 3, {2, 3, 1, 2, 2}},
        {{4, 0, 3, 1, 2}, 2, {0, 0, 1, 1, 2}},
        {{4, 0, 3, 1, 2}, 4, {2, 1, 1, 2, 1}},
        {{4, 0, 3, 1, 2}, 5, {2, 2, 2, 2, 2}},
        {{5, 0, 4, 1, 3, 2}, 4, {2, 1, 1, 2, 2, 2}},
        {{2, 0, 1}, 5, {1, 1, 1}},
    };
    for (const Example& e : examples) {
        for (const Routine& r : circular_routines) {
            EXPECT_EQ(run(r.fn, e.x, e.w, e.x.size()), padded(e.medians, e.x.size()))
                << r.name << ", n = " << e.x.size() << ", w = " << e.w;
        }
    }
}

// Calls outside the preconditions that are served by doing nothing: the signal is never
// read (a null signal would fault if it were) and nothing is written.
TEST(RunningMedian, NothingToDoReadsAndWritesNothing) {
    struct Case { std::int32_t n, w; };
    const Case linear_cases[] = {{0, 1}, {-3, 2}, {4, 0}, {4, -1}, {4, 5}, {2, 3}, {3, INT32_MAX}};
    for (const Case& c : linear_cases) {
        for (const Routine& r : linear_routines) {
            std::int32_t out[4] = {sentinel, sentinel, sentinel, sentinel};
            r.fn(nullptr, &c.n, &c.w, out);
            EXPECT_EQ(out[0], sentinel) << r.name << ", n = " << c.n << ", w = " << c.w;
        }
    }
    const Case circular_cases[] = {{0, 1}, {-1, 3}, {4, 0}, {4, INT32_MIN}};
    for (const Case& c : circular_cases) {
        for (const Routine& r : circular_routines) {
            std::int32_t out[4] = {sentinel, sentinel, sentinel, sentinel};
            r.fn(nullptr, &c.n, &c.w, out);
            EXPECT_EQ(out[0], sentinel) << r.name << ", n = " << c.n << ", w = " << c.w;
        }
    }
}

// Windows across decades on every generator; circular windows run past the signal's length,
// past 2n + 2 too.
TEST(RunningMedian, MatchesTheReferenceOnEveryGenerator) {
    const std::int32_t lengths[] = {1, 2, 3, 4, 7, 16, 61, 300};
    for (Shape shape : testing::all_shapes) {
        for (std::int32_t n : lengths) {
            const auto x = testing::make_signal(shape, n, 1000u + static_cast<unsigned>(n));
            const std::int32_t windows[] = {1,     2,     3,         4,         5,         6,
                                            8,     9,     17,        32,        101,       n - 1,
                                            n,     n + 1, 2 * n,     2 * n + 1, 2 * n + 2, 2 * n + 3,
                                            5 * n + 4};
            for (std::int32_t w : windows) {
                if (w < 1) continue;
                const std::string where = std::string(testing::name_of(shape)) +
                                          ", n = " + std::to_string(n) + ", w = " + std::to_string(w);
                const std::size_t room = linear_room(x.size(), w);
                const auto linear = padded(testing::reference_linear(x, w), room);
                for (const Routine& r : linear_routines)
                    ASSERT_EQ(run(r.fn, x, w, room), linear) << r.name << ", " << where;
                const auto circular = padded(testing::reference_circular(x, w), x.size());
                for (const Routine& r : circular_routines)
                    ASSERT_EQ(run(r.fn, x, w, x.size()), circular) << r.name << ", " << where;
            }
        }
    }
}

// n = 1000 w picks the counting table and n = 1000 w + 1 the sorted window; the outputs do
// not show the choice, so the choice is checked on its own as well.
TEST(RunningMedian, ThresholdPairs) {
    for (std::int32_t w : {1, 2, 3, 4, 5}) {
        EXPECT_FALSE(prefers_sorted_window(1000 * w, w)) << "w = " << w;
        EXPECT_TRUE(prefers_sorted_window(1000 * w + 1, w)) << "w = " << w;
        for (std::int32_t n : {1000 * w, 1000 * w + 1}) {
            const auto x = testing::make_signal(Shape::permutation, n, static_cast<unsigned>(n));
            const std::size_t room = linear_room(x.size(), w);
            const auto linear = padded(testing::reference_linear(x, w), room);
            for (const Routine& r : linear_routines)
                ASSERT_EQ(run(r.fn, x, w, room), linear) << r.name << ", n = " << n << ", w = " << w;
            const auto circular = padded(testing::reference_circular(x, w), x.size());
            for (const Routine& r : circular_routines)
                ASSERT_EQ(run(r.fn, x, w, x.size()), circular)
                    << r.name << ", n = " << n << ", w = " << w;
        }
    }
    EXPECT_FALSE(prefers_sorted_window(INT32_MAX, INT32_MAX / 1000 + 1));
    EXPECT_TRUE(prefers_sorted_window(INT32_MAX, INT32_MAX / 1000 - 1));
    EXPECT_FALSE(prefers_sorted_window(5, 6));  // w > n always picks the counting table
}

// Values that are not ranks would index outside the counting table; the table routines hand
// such signals to the sorted window, which orders any int32 values.
TEST(RunningMedian, ValuesOutsideTheRankRangeAreServedCorrectly) {
    const std::vector<std::vector<std::int32_t>> signals = {
        {5, -1, 7, 2},
        {INT32_MIN, INT32_MAX, 0, -5, INT32_MAX, 3, INT32_MIN},
        {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100},
    };
    for (const auto& x : signals) {
        for (std::int32_t w : {1, 2, 3, 4, 5, 9, 30}) {
            const std::size_t room = linear_room(x.size(), w);
            const auto linear = padded(testing::reference_linear(x, w), room);
            for (const Routine& r : linear_routines)
                EXPECT_EQ(run(r.fn, x, w, room), linear) << r.name << ", w = " << w;
            const auto circular = padded(testing::reference_circular(x, w), x.size());
            for (const Routine& r : circular_routines)
                EXPECT_EQ(run(r.fn, x, w, x.size()), circular) << r.name << ", w = " << w;
        }
    }
}

TEST(MedianOfThree, TakesTheMiddleOfEveryTriple) {
    const std::vector<std::int32_t> x = {INT32_MIN, INT32_MAX, 0, 0, -1, 7, 7, 7, 2};
    std::vector<std::int32_t> out(x.size(), sentinel);
    median_of_three(x, out.data());
    const std::vector<std::int32_t> expected = {0, 0, 0, 0, 7, 7, 7, sentinel, sentinel};
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace quorvel::median
