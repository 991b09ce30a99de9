// Closed-form tails against exact rational tails: every N, n and m for small N, and medians
// near the middle and far out in both tails for N up to 1e5.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "closed_form/closed_form_tails.hpp"

namespace quorvel::closed_form {
namespace {

struct Exact {
    std::int32_t N;
    std::int32_t n;
    std::int32_t twice_m;
    double upper;
    double lower;
};

const Exact exact[] = {
#include "exact_tails.inc"
};

// Relative difference, where a tail below the smallest normal double counts as zero.
double relative(double got, double want) {
    if (want < 0x1p-1022) return std::fabs(got) < 0x1p-1000 ? 0.0 : 1.0;
    return std::fabs(got - want) / want;
}

// The bound is the one the closed form claims, 1e-12 relative (the worst seen is 1.7e-13): a
// series of the Stirling remainder cut too short for mid-sized arguments moves the worst
// error to a few 1e-12, and must fail here.
constexpr double claimed = 1e-12;

TEST(ClosedFormTails, AgreeWithExactRationals) {
    double worst = 0.0;
    for (const Exact& e : exact) {
        double upper = -1.0;
        double lower = -1.0;
        median_tails_cf(e.N, e.n, static_cast<double>(e.twice_m) * 0.5, &upper, &lower);
        const double du = relative(upper, e.upper);
        const double dl = relative(lower, e.lower);
        EXPECT_LE(du, claimed) << "N = " << e.N << ", n = " << e.n << ", 2m = " << e.twice_m
                             << ": upper " << upper << " vs " << e.upper;
        EXPECT_LE(dl, claimed) << "N = " << e.N << ", n = " << e.n << ", 2m = " << e.twice_m
                             << ": lower " << lower << " vs " << e.lower;
        worst = std::max({worst, du, dl});
    }
    RecordProperty("largest_relative_difference", std::to_string(worst));
    std::printf("largest relative difference from the exact rationals: %.3g\n", worst);
}

// An even count's tail is two parts rounded on their own; where the tail is 1 their sum came
// out one ulp above it (N = 6, n = 2, m = 1.5 gave 1 + 2^-52) before it was capped.
TEST(ClosedFormTails, EveryTailIsAProbability) {
    double upper = -1.0;
    double lower = -1.0;
    median_tails_cf(6, 2, 1.5, &upper, &lower);
    EXPECT_EQ(upper, 1.0);
    for (std::int32_t N = 2; N <= 40; ++N) {
        for (std::int32_t n = 1; n < N; ++n) {
            for (std::int32_t twice_m = 0; twice_m <= 2 * N + 2; ++twice_m) {
                median_tails_cf(N, n, 0.5 * twice_m, &upper, &lower);
                EXPECT_TRUE(upper >= 0.0 && upper <= 1.0 && lower >= 0.0 && lower <= 1.0)
                    << "N = " << N << ", n = " << n << ", 2m = " << twice_m << ": " << upper
                    << ", " << lower;
            }
        }
    }
}

TEST(ClosedFormTails, PiecesAgainstLibm) {
    // ln n! from the Stirling remainder matches lgamma; the deviance is 0 at the mean and
    // stays accurate next to it, where the plain formula cancels.
    for (double n : {1.0, 2.0, 7.0, 15.0, 16.0, 36.0, 81.0, 501.0, 1e5}) {
        const double ln_fact = stirling_remainder(n) + (n + 0.5) * std::log(n) - n +
                               0.5 * std::log(2 * M_PI);
        EXPECT_NEAR(ln_fact, std::lgamma(n + 1.0), 1e-13 * std::max(1.0, std::lgamma(n + 1.0))) << n;
    }
    EXPECT_EQ(deviance(50.0, 50.0), 0.0);
    const double x = 1e6 + 1.0;
    const double np = 1e6;
    // x ln(x / np) + np - x = 1 / (2e6) - 1 / (6e12) + ...
    EXPECT_NEAR(deviance(x, np), 0.5e-6 - 1.0 / 6e12, 1e-19);
}

}  // namespace
}  // namespace quorvel::closed_form
