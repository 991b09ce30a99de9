// The module as a host sees it: loaded at run time by its name, every export found by its
// plain name and called with every argument passed by address.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/module_host.hpp"

namespace quorvel::testing {
namespace {

using MedianFn = void(const int32_t*, const int32_t*, const int32_t*, int32_t*);
using ScanFn = void(const int32_t*, const double*, const double*, const int32_t*, const double*,
                    const int32_t*, double*, double*);

class HostTest : public ::testing::Test {
protected:
    static ModuleHost& host() {
        static ModuleHost module("Quorvel");
        return module;
    }
};

TEST_F(HostTest, FindsEveryExportByItsPlainName) {
    for (const char* name : {"heap_mmedian", "heap_mmedian_c", "table_mmedian_c", "mmedian",
                             "mmedian_c", "pos_pmedian", "pos_pmedian_c"}) {
        EXPECT_NE(host().find<void()>(name), nullptr) << name << " in " << host().path();
    }
}

TEST_F(HostTest, RunningMedianWorkedExamples) {
    struct Case {
        const char* name;
        std::vector<int32_t> x;
        int32_t w;
        std::vector<int32_t> expected;  // followed in the output by one untouched slot
    };
    const std::vector<Case> cases = {
        {"heap_mmedian", {4, 0, 3, 1, 2}, 5, {2}},
        {"heap_mmedian", {3, 0, 2, 1}, 2, {0, 0, 1}},
        {"heap_mmedian", {2, 2, 2, 0, 0}, 3, {2, 2, 0}},
        {"heap_mmedian", {4, 0, 3, 1, 2}, 6, {}},
        {"mmedian", {4, 0, 3, 1, 2}, 3, {3, 1, 2}},
        {"mmedian", {1, 0, 1}, 3, {1}},
        {"mmedian", {0, 0, 0, 0, 9, 9, 9, 9, 9, 9}, 4, {0, 0, 0, 9, 9, 9, 9}},
        {"heap_mmedian_c", {4, 0, 3, 1, 2}, 3, {2, 3, 1, 2, 2}},
        {"heap_mmedian_c", {5, 0, 4, 1, 3, 2}, 4, {2, 1, 1, 2, 2, 2}},
        {"table_mmedian_c", {4, 0, 3, 1, 2}, 2, {0, 0, 1, 1, 2}},
        {"table_mmedian_c", {4, 0, 3, 1, 2}, 4, {2, 1, 1, 2, 1}},
        {"table_mmedian_c", {2, 0, 1}, 5, {1, 1, 1}},
        {"mmedian_c", {4, 0, 3, 1, 2}, 3, {2, 3, 1, 2, 2}},
        {"mmedian_c", {2, 0, 1}, 5, {1, 1, 1}},
        // Windows that wrap the circle more than twice: window 0 of w = 17 on n = 4 reaches
        // sample 8 = 2n and that of w = 23 sample 11; each sample is in it four or five times.
        {"heap_mmedian_c", {3, 0, 2, 1}, 17, {2, 1, 2, 1}},
        {"heap_mmedian_c", {3, 0, 2, 1}, 23, {1, 2, 1, 2}},
        {"table_mmedian_c", {3, 0, 2, 1}, 17, {2, 1, 2, 1}},
        {"table_mmedian_c", {3, 0, 2, 1}, 23, {1, 2, 1, 2}},
        {"mmedian_c", {3, 0, 2, 1}, 19, {1, 2, 1, 2}},
        {"mmedian_c", {3, 0, 2, 1}, 23, {1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        auto* fn = host().find<MedianFn>(c.name);
        ASSERT_NE(fn, nullptr) << c.name;
        const auto n = static_cast<int32_t>(c.x.size());
        const int32_t w = c.w;
        std::vector<int32_t> out(c.expected.size() + 1, -1);
        fn(c.x.data(), &n, &w, out.data());
        std::vector<int32_t> expected = c.expected;
        expected.push_back(-1);
        EXPECT_EQ(out, expected) << c.name << ", n = " << n << ", w = " << w;
    }
}

// Six features over [0, 60) in six windows, both widths, both forms. Markers are exact; the
// p-values are the exact fractions up to rounding. One slot past the s outputs stays untouched.
TEST_F(HostTest, PositionalScanWorkedExamples) {
    constexpr double out_of_range = 1.0;  // the window sticks out: not tested
    constexpr double empty = 2.0;
    struct Window { double upper, lower; };
    struct Case {
        const char* name;
        double width;
        std::vector<Window> expected;
    };
    const std::vector<Case> cases = {
        {"pos_pmedian", 10,
         {{2. / 3, 1. / 2}, {13. / 15, 4. / 15}, {1. / 6, 1}, {empty, empty}, {5. / 6, 1. / 3},
          {1. / 3, 5. / 6}}},
        {"pos_pmedian", 20,
         {{out_of_range, out_of_range}, {13. / 15, 4. / 15}, {1. / 6, 1}, {2. / 5, 11. / 15},
          {5. / 6, 1. / 3}, {out_of_range, out_of_range}}},
        {"pos_pmedian_c", 20,
         {{2. / 3, 2. / 3}, {13. / 15, 4. / 15}, {1. / 6, 1}, {2. / 5, 11. / 15}, {5. / 6, 1. / 3},
          {2. / 5, 11. / 15}}},
        {"pos_pmedian_c", 10,
         {{2. / 3, 1. / 2}, {13. / 15, 4. / 15}, {1. / 6, 1}, {empty, empty}, {5. / 6, 1. / 3},
          {1. / 3, 5. / 6}}},
    };
    const int32_t ranks[] = {3, 4, 1, 6, 2, 5};
    const double positions[] = {0, 10, 10, 25, 40, 59};
    const double range[] = {0, 60};
    const int32_t nfeat = 6;
    const int32_t nwin = 6;
    for (const Case& c : cases) {
        auto* fn = host().find<ScanFn>(c.name);
        ASSERT_NE(fn, nullptr) << c.name;
        std::vector<double> upper(nwin + 1, -1.0);
        std::vector<double> lower(nwin + 1, -1.0);
        fn(ranks, positions, range, &nfeat, &c.width, &nwin, upper.data(), lower.data());
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            EXPECT_NEAR(upper[k], c.expected[k].upper, 1e-14) << c.name << ", width " << c.width << ", window " << k;
            EXPECT_NEAR(lower[k], c.expected[k].lower, 1e-14) << c.name << ", width " << c.width << ", window " << k;
        }
        EXPECT_EQ(upper[nwin], -1.0) << c.name;
        EXPECT_EQ(lower[nwin], -1.0) << c.name;
    }
}

}  // namespace
}  // namespace quorvel::testing
