// The closed-form scans against the exact scans of the module Quorvel on random features with
// tied positions, both forms: the same markers in the same windows (the grid is shared), and
// the tails within 1e-10 relative of the exact sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "quorvel_closed_form.h"
#include "support/module_host.hpp"

namespace {

using Export = void(const int32_t*, const double*, const double*, const int32_t*, const double*,
                    const int32_t*, double*, double*);

// One random case, which both scans of a trial read unchanged, so a difference in the outputs
// comes from the scans and not from the data.
struct Input {
    std::vector<std::int32_t> ranks;
    std::vector<double> positions;
    double range[2];
    double width;
    std::int32_t windows;
};

// Reduces raw generator words with % instead of using a library distribution, so a seed gives the
// same cases with every standard library. The number and order of the draws are part of that: one
// more draw changes all later cases.
Input random_input(std::mt19937_64& rng, std::int32_t N, bool circular) {
    Input in;
    in.range[0] = 0.0;
    in.range[1] = 500.0;
    for (std::int32_t t = 0; t < N; ++t) {
        // Circular positions lie in [start, end); linear ones also outside the range.
        const double span = circular ? 2000.0 : 2400.0;
        // Multiples of 0.25 are exact in binary, so equal draws give truly tied positions: up to
        // 700 features share 2000 places from 0 to 499.75 in the circular form, or 2400 from -50
        // to 549.75 in the linear one.
        in.positions.push_back(static_cast<double>(rng() % static_cast<std::uint64_t>(span)) * 0.25 -
                               (circular ? 0.0 : 50.0));
    }
    std::sort(in.positions.begin(), in.positions.end());
    for (std::int32_t t = 0; t < N; ++t) in.ranks.push_back(t + 1);
    // A Fisher-Yates shuffle of 1..N, independent of the sorted positions. With N = 0 or 1 the
    // loop does not run, so there is no remainder by zero.
    for (std::size_t t = in.ranks.size(); t > 1; --t)
        std::swap(in.ranks[t - 1], in.ranks[static_cast<std::size_t>(rng() % t)]);
    // From zero width, through one step of the positions (0.25), to 501, wider than the whole
    // range of 500.
    const double widths[] = {0.0, 0.25, 3.0, 10.0, 40.0, 130.0, 260.0, 501.0};
    in.width = widths[rng() % std::size(widths)];
    in.windows = static_cast<std::int32_t>(1 + rng() % 60);
    return in;
}

TEST(ClosedFormScans, SameGridAsTheExactScansAndCloseTails) {
    const quorvel::testing::ModuleHost module("Quorvel");
    struct Form { Export* exact; Export* closed; bool circular; };
    const Form forms[] = {{module.find<Export>("pos_pmedian"), ::pos_pmedian_cf, false},
                          {module.find<Export>("pos_pmedian_c"), ::pos_pmedian_cf_c, true}};
    std::mt19937_64 rng(2024);
    double worst = 0.0;
    for (const Form& form : forms) {
        ASSERT_NE(form.exact, nullptr);
        for (int trial = 0; trial < 60; ++trial) {
            // The linear form gets N from 0 to 699, so the empty input is among its cases; the
            // circular one gets 1 to 700.
            const auto N = static_cast<std::int32_t>((form.circular ? 1 : 0) + rng() % 700);
            const Input in = random_input(rng, N, form.circular);
            const auto s = static_cast<std::size_t>(in.windows);
            // One element more than there are windows, filled with a value no tail can take:
            // element s shows a write past the end. A window both scans left at -5 fails too,
            // since want is then not positive and d becomes 5.
            std::vector<double> eu(s + 1, -5.0), el(s + 1, -5.0), cu(s + 1, -5.0), cl(s + 1, -5.0);
            form.exact(in.ranks.data(), in.positions.data(), in.range, &N, &in.width, &in.windows, eu.data(), el.data());
            form.closed(in.ranks.data(), in.positions.data(), in.range, &N, &in.width, &in.windows, cu.data(), cl.data());
            EXPECT_EQ(cu[s], -5.0);
            EXPECT_EQ(cl[s], -5.0);
            for (std::size_t k = 0; k < s; ++k) {
                // Marker pairs must match exactly. A pair such as (1, 0.3) is not a marker and
                // goes to the tolerance below.
                const bool marker = eu[k] == 2.0 || (eu[k] == 1.0 && el[k] == 1.0);
                if (marker) {
                    ASSERT_EQ(cu[k], eu[k]) << "window " << k << ", trial " << trial;
                    ASSERT_EQ(cl[k], el[k]) << "window " << k << ", trial " << trial;
                    continue;
                }
                for (auto [got, want] : {std::pair{cu[k], eu[k]}, std::pair{cl[k], el[k]}}) {
                    // Where the exact tail is zero or nearly so, dividing by it would be useless,
                    // so the closed form's own size is held to the bound instead.
                    const double d = want > 1e-300 ? std::fabs(got - want) / want : std::fabs(got);
                    EXPECT_LE(d, 1e-10) << "window " << k << ", trial " << trial << ", N = " << N
                                        << ": " << got << " vs " << want;
                    worst = std::max(worst, d);
                }
            }
        }
    }
    std::printf("largest relative difference from the exact-sum scans: %.3g\n", worst);
}

TEST(ClosedFormScans, NoWindowsWritesNothing) {
    const std::int32_t ranks[] = {2, 1, 3};
    const double positions[] = {1.0, 2.0, 3.0};
    const double range[2] = {0.0, 4.0};
    const std::int32_t n = 3;
    const double width = 1.0;
    // Each output is a single double preset to -5, so a window written at index 0 by either form
    // would show.
    for (std::int32_t s : {0, -4}) {
        double upper = -5.0;
        double lower = -5.0;
        ::pos_pmedian_cf(ranks, positions, range, &n, &width, &s, &upper, &lower);
        ::pos_pmedian_cf_c(ranks, positions, range, &n, &width, &s, &upper, &lower);
        EXPECT_EQ(upper, -5.0);
        EXPECT_EQ(lower, -5.0);
    }
}

}  // namespace
