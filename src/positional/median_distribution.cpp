#include "positional/median_distribution.hpp"

#include <algorithm>
#include <cmath>

#include "positional/log_factorial.hpp"

namespace quorvel::positional {
namespace {

// A pair sum may stop early only where the computed exponents provably keep falling: each step
// of t lowers the exact exponent by at least 2h / N, while the rounding of the table
// differences and of the three log-binomial operations moves it by at most about
// 11 ulp(ln N!) <= 11 N ln N 2^-52. Up to 4e6 features the fall wins by a factor above 3.
// (For h = 0 every term has the same bits.)
constexpr std::int32_t early_stop_limit = 4'000'000;

// Past this exponent exp gives exactly 0.0, with a wide margin for the rounding above.
constexpr double underflow_exponent = -800.0;

// The rest of a pair sum adds nothing once a term is below an eighth of the accumulator's
// last-place unit (p * 2^-56 is at most that, for p >= 2^-900) and later terms are no
// larger: each rounds away on its own and the accumulator never moves. The bound on p keeps
// the threshold far above the subnormal range, where exp's absolute error is a whole unit.
inline bool rest_adds_nothing(double term, double p, double exponent) noexcept {
    return exponent < underflow_exponent || (p >= 0x1p-900 && term < p * 0x1p-56);
}

// Whether x lies in the support of the median of n ranks out of N. Comes before any table
// read and keeps every index below within 0..N.
inline bool in_support(std::int32_t N, std::int32_t n, double x) noexcept {
    const double below = x - 1.0;
    const double above = static_cast<double>(N) - x;
    const double room = above < below ? above : below;
    return room >= static_cast<double>(n - 1) * 0.5;  // false when smaller, or unordered
}

// P(M = x) for an x in the support.
double pmf_in_support(const double* table, std::int32_t N, std::int32_t n, double x,
                      double all) noexcept {
    const std::int32_t h = (n - 1) / 2;
    const auto a = static_cast<std::int32_t>(x);
    const auto b = static_cast<std::int32_t>(x + 0.75);  // a + 1 for a half-whole x

    if (n % 2 == 1) {
        if (b != a) return 0.0;
        return std::exp((log_choose(table, N - a, h) + log_choose(table, a - 1, h)) - all);
    }
    // Middle pairs u < v with u + v = 2x, nearest to x first; each term exponentiated and
    // added on its own. Moving outward shrinks both binomials, C(u - 1, h) and C(N - v, h),
    // so the terms never increase along t.
    double p = 0.0;
    const bool may_stop = N <= early_stop_limit;
    const std::int32_t last = std::min(a - 1, N - b) - h;
    for (std::int32_t t = a - b + 1; t <= last; ++t) {
        const std::int32_t u = a - t;
        const std::int32_t v = b + t;
        const double exponent = (log_choose(table, N - v, h) + log_choose(table, u - 1, h)) - all;
        const double term = std::exp(exponent);
        p += term;
        if (may_stop && rest_adds_nothing(term, p, exponent)) break;
    }
    return p;
}

}  // namespace

double median_pmf_given(const double* table, std::int32_t N, std::int32_t n, double x,
                        double all) noexcept {
    return in_support(N, n, x) ? pmf_in_support(table, N, n, x, all) : 0.0;
}

double median_pmf(const double* table, std::int32_t N, std::int32_t n, double x) noexcept {
    // Outside the support nothing is read, ln C(N, n) included (n may exceed N there).
    if (!in_support(N, n, x)) return 0.0;
    return pmf_in_support(table, N, n, x, log_choose(table, N, n));
}

void median_tails(const double* table, std::int32_t N, std::int32_t n, double m, double* upper,
                  double* lower) noexcept {
    const double top = static_cast<double>(N);
    double s = 0.0;
    if (m > top * 0.5) {
        for (double b = m + 0.5; b <= top; b += 0.5) s += median_pmf(table, N, n, b);
        *upper = median_pmf(table, N, n, m) + s;
        *lower = 1.0 - s;
    } else {
        // Starts below the support, where every term is exactly 0.0.
        for (double b = 0.0; b < m; b += 0.5) s += median_pmf(table, N, n, b);
        *upper = 1.0 - s;
        *lower = median_pmf(table, N, n, m) + s;
    }
}

}  // namespace quorvel::positional
