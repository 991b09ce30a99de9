#include "positional/median_distribution.hpp"

#include <algorithm>
#include <cmath>

#include "positional/log_factorial.hpp"

namespace quorvel::positional {

double median_pmf(const double* table, std::int32_t N, std::int32_t n, double x) noexcept {
    // The support test comes before any table read and keeps every index below within 0..N.
    const double below = x - 1.0;
    const double above = static_cast<double>(N) - x;
    const double room = above < below ? above : below;
    if (!(room >= static_cast<double>(n - 1) * 0.5)) return 0.0;  // smaller, or unordered

    const std::int32_t h = (n - 1) / 2;
    const auto a = static_cast<std::int32_t>(x);
    const auto b = static_cast<std::int32_t>(x + 0.75);  // a + 1 for a half-whole x
    const double all = log_choose(table, N, n);

    if (n % 2 == 1) {
        if (b != a) return 0.0;
        return std::exp((log_choose(table, N - a, h) + log_choose(table, a - 1, h)) - all);
    }
    // Middle pairs u < v with u + v = 2x, nearest to x first; each term exponentiated and
    // added on its own.
    double p = 0.0;
    const std::int32_t last = std::min(a - 1, N - b) - h;
    for (std::int32_t t = a - b + 1; t <= last; ++t) {
        const std::int32_t u = a - t;
        const std::int32_t v = b + t;
        p += std::exp((log_choose(table, N - v, h) + log_choose(table, u - 1, h)) - all);
    }
    return p;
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
