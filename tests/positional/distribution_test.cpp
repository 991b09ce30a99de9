// The log-factorial table and the exact median distribution against exact counting: every
// subset for small N, integer binomials for larger N, and the identities the bits must keep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plain_scan.hpp"
#include "positional/log_factorial.hpp"
#include "positional/median_distribution.hpp"

namespace quorvel::positional {
namespace {

// Checks the log-factorial table and the median distribution built on it against independently
// derived results. A test first builds a table covering 0..N, then hands its raw pointer to
// median_pmf and median_tails, so the vector has to outlive those calls. Reference counts come
// from listing subsets or from integer binomials, and one shared checker turns either into a point
// probability and two tails. Half-grid points are walked as the integer 2x, which keeps x exact
// and lets it index the counts. Tolerances are used against exact counts, while bit comparisons
// are used where both sides perform the same arithmetic.
std::vector<double> table_for(std::int32_t n) {
    // The table has n + 1 entries, so n = 0 still has one. Log factorials are never negative, so
    // an entry left at -1.0 shows that the initialiser skipped it.
    std::vector<double> t(static_cast<std::size_t>(n) + 1, -1.0);
    log_fact_init(n, t.data());
    return t;
}

TEST(LogFactorial, SmallTablesAndAscendingAccumulation) {
    EXPECT_EQ(table_for(0), std::vector<double>{0.0});
    EXPECT_EQ(table_for(1), (std::vector<double>{0.0, 0.0}));
    const std::vector<double> t = table_for(1000);
    double acc = 0.0;
    for (std::int32_t k = 2; k <= 1000; ++k) {
        // Equality holds only if the table adds the logs in this same ascending order, since
        // rounding depends on it. The lgamma value below is reached another way and so gets a
        // tolerance.
        acc = std::log(static_cast<double>(k)) + acc;
        ASSERT_EQ(t[static_cast<std::size_t>(k)], acc) << "entry " << k;
        ASSERT_NEAR(t[static_cast<std::size_t>(k)], std::lgamma(k + 1.0), 1e-9) << k;
    }
}

TEST(LogFactorial, LogChoose) {
    const std::vector<double> t = table_for(30);
    EXPECT_EQ(log_choose(nullptr, 5, 0), 0.0);  // k = 0 reads no entry
    EXPECT_EQ(log_choose(t.data(), 30, 30), t[30] - (t[30] + t[0]));
    EXPECT_NEAR(std::exp(log_choose(t.data(), 10, 3)), 120.0, 1e-10);
    // The tolerance looks wide but is relative to 1.55e8, so it allows an error of only about
    // 6e-12 of the value.
    EXPECT_NEAR(std::exp(log_choose(t.data(), 30, 15)), 155117520.0, 1e-3);
}

// Exact P(M = x) for every half-grid x: counts[2x] subsets out of total.
struct ExactCounts {
    std::vector<double> counts;  // indexed by 2x, 0..2N+2
    double total = 0.0;
};

// Every subset of n ranks out of 1..N.
ExactCounts enumerate(std::int32_t N, std::int32_t n) {
    ExactCounts e;
    // Medians lie in 1..N, so only slots 2..2N can fill. The spare slots at both ends stay zero
    // and let the checker probe outside the support.
    e.counts.assign(static_cast<std::size_t>(2 * N + 3), 0.0);
    // The shift needs N below 32, and the work doubles with each extra rank; the caller stops at
    // 12, which is 4096 masks.
    for (std::uint32_t mask = 0; mask < (1u << N); ++mask) {
        if (__builtin_popcount(mask) != n) continue;
        std::vector<std::int32_t> r;
        // Bits are visited from low to high, so the ranks come out sorted and the middle can be
        // read directly.
        for (std::int32_t b = 0; b < N; ++b)
            if (mask & (1u << b)) r.push_back(b + 1);
        const std::size_t mid = r.size() / 2;
        // Doubling avoids fractions: ranks 1, 4, 6, 9 give 4 + 6 = 10, which stands for the median
        // 5. An empty subset would index before the start, so n must be at least 1.
        const std::int32_t twice = r.size() % 2 == 1 ? 2 * r[mid] : r[mid - 1] + r[mid];
        e.counts[static_cast<std::size_t>(twice)] += 1.0;
        e.total += 1.0;
    }
    return e;
}

std::uint64_t binomial(std::int64_t m, std::int64_t k) {
    // Returning zero here drops every middle that has too few ranks on one side, so the callers'
    // loops need no bounds of their own.
    if (k < 0 || k > m) return 0;
    std::uint64_t c = 1;
    // After step i, c is the binomial of m - k + i over i, so the division leaves no remainder.
    // For 5 over 2, c goes 1, 4, then 4 * 5 / 2 = 10. Dividing before multiplying would truncate.
    for (std::int64_t i = 1; i <= k; ++i) c = c * static_cast<std::uint64_t>(m - k + i) / static_cast<std::uint64_t>(i);
    return c;
}

// The same counts from integer binomials: h ranks below the middle and h above.
ExactCounts count_by_binomials(std::int32_t N, std::int32_t n) {
    ExactCounts e;
    e.counts.assign(static_cast<std::size_t>(2 * N + 3), 0.0);
    const std::int64_t h = (n - 1) / 2;
    if (n % 2 == 1) {
        // For N = 10, n = 3 and x = 2 there is one rank below and eight above, giving 1 * 8 = 8 of
        // 120 subsets, or 1/15.
        for (std::int64_t x = 1; x <= N; ++x)
            e.counts[static_cast<std::size_t>(2 * x)] =
                static_cast<double>(binomial(x - 1, h) * binomial(N - x, h));
    } else {
        // Several middle pairs share a sum, hence the accumulation. For N = 10, n = 4 and u + v =
        // 11 the pairs give 16 + 9 + 4 + 1 + 0 = 30 of 210, or 1/7.
        for (std::int64_t u = 1; u <= N; ++u)
            for (std::int64_t v = u + 1; v <= N; ++v)
                e.counts[static_cast<std::size_t>(u + v)] +=
                    static_cast<double>(binomial(u - 1, h) * binomial(N - v, h));
    }
    e.total = static_cast<double>(binomial(N, n));
    return e;
}

// P(x) and both tails at every half-grid point 0..N+1 against the exact counts.
void expect_matches_counts(std::int32_t N, std::int32_t n, const ExactCounts& e) {
    const std::vector<double> t = table_for(N);
    for (std::int32_t twice = 0; twice <= 2 * N + 2; ++twice) {
        const double x = twice * 0.5;
        double at_least = 0.0;
        double at_most = 0.0;
        // Both tails include the point itself, so together they come to 1 + P(M = x), not 1.
        for (std::int32_t o = 0; o <= 2 * N + 2; ++o) {
            const double c = e.counts[static_cast<std::size_t>(o)];
            if (o >= twice) at_least += c;
            if (o <= twice) at_most += c;
        }
        const double p = median_pmf(t.data(), N, n, x);
        EXPECT_NEAR(p, e.counts[static_cast<std::size_t>(twice)] / e.total, 1e-12)
            << "N = " << N << ", n = " << n << ", x = " << x;
        // A median that no subset has must give exactly zero, which the tolerance above would not
        // enforce.
        if (e.counts[static_cast<std::size_t>(twice)] == 0.0) {
            EXPECT_EQ(p, 0.0) << "N = " << N << ", n = " << n << ", x = " << x;
        }
        // No probability is negative, so an output that is never written fails the comparison.
        double upper = -1.0;
        double lower = -1.0;
        median_tails(t.data(), N, n, x, &upper, &lower);
        EXPECT_NEAR(upper, at_least / e.total, 1e-12) << "N = " << N << ", n = " << n << ", m = " << x;
        EXPECT_NEAR(lower, at_most / e.total, 1e-12) << "N = " << N << ", n = " << n << ", m = " << x;
    }
}

TEST(MedianDistribution, MatchesEverySubsetForSmallN) {
    for (std::int32_t N = 1; N <= 12; ++N)
        for (std::int32_t n = 1; n <= N; ++n) expect_matches_counts(N, n, enumerate(N, n));
}

TEST(MedianDistribution, MatchesIntegerBinomials) {
    for (std::int32_t N : {20, 31, 40})
        for (std::int32_t n : {1, 2, 3, 4, 7, 10, N / 2, N / 2 + 1, N - 1, N})
            expect_matches_counts(N, n, count_by_binomials(N, n));
}

TEST(MedianDistribution, WorkedValues) {
    struct Case { std::int32_t N, n; double x, p; };
    // With nine ranks of ten, the median is 6 when the absent rank is at most 5 and 5 otherwise,
    // so each has probability 0.5 and 5.5 never occurs.
    const Case cases[] = {
        {10, 3, 2.0, 1.0 / 15}, {10, 3, 2.5, 0.0}, {10, 3, 1.0, 0.0},
        {10, 4, 5.5, 1.0 / 7}, {10, 4, 5.0, 2.0 / 21},
        {10, 2, 3.5, 3.0 / 45}, {10, 2, 3.0, 2.0 / 45},
        {10, 9, 5.0, 0.5}, {10, 9, 6.0, 0.5}, {10, 9, 5.5, 0.0},
        {7, 1, 4.0, 1.0 / 7}, {7, 1, 4.5, 0.0}, {7, 8, 4.0, 0.0},
    };
    for (const Case& c : cases) {
        const std::vector<double> t = table_for(c.N);
        EXPECT_NEAR(median_pmf(t.data(), c.N, c.n, c.x), c.p, 1e-15)
            << "N = " << c.N << ", n = " << c.n << ", x = " << c.x;
    }
    struct Tails { std::int32_t N, n; double m, upper, lower; };
    const std::vector<double> t10 = table_for(10);
    // For n = 4 the distribution is symmetric about 5.5, so each tail there is (1 + 1/7) / 2 =
    // 4/7.
    const Tails tails[] = {
        {10, 3, 2.0, 1.0, 1.0 / 15}, {10, 4, 5.5, 4.0 / 7, 4.0 / 7}, {10, 9, 5.5, 0.5, 0.5},
        {10, 9, 5.0, 1.0, 0.5}, {10, 3, 5.0, 2.0 / 3, 0.5}, {10, 3, 6.0, 0.5, 2.0 / 3},
        {10, 3, 0.5, 1.0, 0.0}, {10, 3, 9.5, 0.0, 1.0},  // beyond the support, exactly
    };
    for (const Tails& c : tails) {
        double upper = -1.0;
        double lower = -1.0;
        median_tails(t10.data(), c.N, c.n, c.m, &upper, &lower);
        EXPECT_NEAR(upper, c.upper, 1e-13) << "n = " << c.n << ", m = " << c.m;
        EXPECT_NEAR(lower, c.lower, 1e-13) << "n = " << c.n << ", m = " << c.m;
    }
    double upper = -1.0;
    double lower = -1.0;
    median_tails(t10.data(), 10, 3, 0.5, &upper, &lower);
    EXPECT_EQ(upper, 1.0);
    EXPECT_EQ(lower, 0.0);
    // Three ranks cannot have a median below 2, so nothing lies under m and both results are
    // exact.
    median_tails(t10.data(), 10, 3, 2.0, &upper, &lower);
    EXPECT_EQ(upper, 1.0);
    EXPECT_EQ(lower, median_pmf(t10.data(), 10, 3, 2.0));
}

TEST(MedianDistribution, FullSubsetIsCertainAndOutsideSupportReadsNothing) {
    for (std::int32_t N : {1, 2, 9, 10, 500}) {
        const std::vector<double> t = table_for(N);
        for (std::int32_t twice = 0; twice <= 2 * N + 2; ++twice) {
            const double x = twice * 0.5;
            // The only subset has median (N + 1) / 2. Its log binomials are all exactly zero, so
            // the exponential gives 1.0 without rounding.
            EXPECT_EQ(median_pmf(t.data(), N, N, x), twice == N + 1 ? 1.0 : 0.0) << N << " " << x;
        }
    }
    // No table at all: every value outside the support, and every value when n > N.
    for (double x : {0.0, 0.5, 1.0, 1.5, 9.5, 10.0, 11.0, -3.0, std::nan("")})
        EXPECT_EQ(median_pmf(nullptr, 10, 3, x), 0.0) << x;
    for (double x : {1.0, 3.0, 5.5}) EXPECT_EQ(median_pmf(nullptr, 4, 5, x), 0.0);
}

TEST(MedianDistribution, SumsToOneAndIsSymmetricBitForBit) {
    for (std::int32_t N : {1, 2, 3, 50, 101, 500, 1000}) {
        const std::vector<double> t = table_for(N);
        for (std::int32_t n : {1, 2, 3, 4, 5, 10, 11, N / 2, N / 2 + 1, N - 1, N}) {
            // For small N the list yields n = 0 or n above N, which have no distribution to sum.
            if (n < 1 || n > N) continue;
            double sum = 0.0;
            for (std::int32_t twice = 0; twice <= 2 * N + 2; ++twice) {
                const double x = twice * 0.5;
                const double p = median_pmf(t.data(), N, n, x);
                sum += p;
                const double mirror = median_pmf(t.data(), N, n, static_cast<double>(N + 1) - x);
                // Reflecting x swaps the counts below and above the middle, which only swaps two
                // addends. Comparing bytes also tells 0.0 from -0.0.
                ASSERT_EQ(std::memcmp(&p, &mirror, sizeof p), 0)
                    << "N = " << N << ", n = " << n << ", x = " << x;
            }
            EXPECT_NEAR(sum, 1.0, 1e-11) << "N = " << N << ", n = " << n;
        }
    }
}

TEST(MedianDistribution, OddCountHalfWholeMedianTailsAddToOne) {
    const std::vector<double> t = table_for(25);
    for (std::int32_t n : {1, 3, 7, 13}) {
        // An odd count has a whole median, so no probability sits on these points and the tails do
        // not overlap.
        for (double m = 0.5; m < 26.0; m += 1.0) {
            double upper = -1.0;
            double lower = -1.0;
            median_tails(t.data(), 25, n, m, &upper, &lower);
            EXPECT_NEAR(upper + lower, 1.0, 1e-13) << "n = " << n << ", m = " << m;
        }
    }
}

// The plain implementation in plain_scan.hpp follows the same arithmetic; the bits agree.
TEST(MedianDistribution, SameBitsAsThePlainImplementation) {
    for (std::int32_t N : {1, 6, 17, 200}) {
        const std::vector<double> t = table_for(N);
        // Equal tables come first, so a later mismatch points to the distribution code.
        EXPECT_EQ(t, testing::plain::log_factorials(N));
        // The step of 13 is odd, so n still alternates between odd and even counts.
        for (std::int32_t n = 1; n <= N; n += (N > 20 ? 13 : 1)) {
            for (std::int32_t twice = 0; twice <= 2 * N + 2; ++twice) {
                const double x = twice * 0.5;
                ASSERT_EQ(median_pmf(t.data(), N, n, x), testing::plain::pmf(t, N, n, x))
                    << "N = " << N << ", n = " << n << ", x = " << x;
                double up = 0.0, low = 0.0, plain_up = 0.0, plain_low = 0.0;
                median_tails(t.data(), N, n, x, &up, &low);
                testing::plain::tails(t, N, n, x, plain_up, plain_low);
                ASSERT_EQ(up, plain_up) << "N = " << N << ", n = " << n << ", m = " << x;
                ASSERT_EQ(low, plain_low) << "N = " << N << ", n = " << n << ", m = " << x;
            }
        }
    }
}

// Long pair sums, where the library stops once the remaining terms cannot move the
// accumulator (large h near the middle) or underflow (large h near the support's edges),
// and where the plain implementation adds every term.
TEST(MedianDistribution, PairSumsThatStopEarlyKeepTheBits) {
    for (std::int32_t N : {2000, 4999}) {
        const std::vector<double> t = table_for(N);
        for (std::int32_t n : {2, 40, 400, 1000, 2 * (N / 4), N - 1 - N % 2}) {
            // The uneven step visits 0, 1, 3, 7, 8, 10, 14 and so on, three points in every seven,
            // which thins the work yet reaches whole and half medians.
            for (std::int32_t twice = 0; twice <= 2 * N + 2; twice += 1 + twice % 7) {
                const double x = twice * 0.5;
                const double p = median_pmf(t.data(), N, n, x);
                const double plain = testing::plain::pmf(t, N, n, x);
                ASSERT_EQ(std::memcmp(&p, &plain, sizeof p), 0)
                    << "N = " << N << ", n = " << n << ", x = " << x << ": " << p << " vs " << plain;
            }
        }
    }
}

}  // namespace
}  // namespace quorvel::positional
