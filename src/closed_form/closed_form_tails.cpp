#include "closed_form/closed_form_tails.hpp"

#include <cmath>

namespace quorvel::closed_form {
namespace {

constexpr double ln_2pi = 1.8378770664093454835606594728112;

// Sums stop once a term falls below this share of the sum: the terms fall at least
// geometrically from there (the distributions are log-concave), so what is left is far
// below the accuracy of the terms themselves.
constexpr double negligible = 0x1p-64;

// ln P(X = x) for X binomial(n, p), q = 1 - p passed as computed by the caller.
double log_binomial_pmf(double x, double n, double p, double q) noexcept {
    if (n == 0.0) return 0.0;
    if (x == 0.0) return p < 0.1 ? -deviance(n, n * q) - n * p : n * std::log(q);
    if (x == n) return q < 0.1 ? -deviance(n, n * p) - n * q : n * std::log(p);
    const double lc = stirling_remainder(n) - stirling_remainder(x) - stirling_remainder(n - x) -
                      deviance(x, n * p) - deviance(n - x, n * q);
    const double lf = ln_2pi + std::log(x) + std::log1p(-x / n);
    return lc - 0.5 * lf;
}

}  // namespace

double stirling_remainder(double n) noexcept {
    constexpr double s0 = 1.0 / 12, s1 = 1.0 / 360, s2 = 1.0 / 1260, s3 = 1.0 / 1680,
                     s4 = 1.0 / 1188;
    if (n <= 15.0) {
        // Small n: from the exact factorial, in extended precision, where the difference
        // cancels most digits.
        long double f = 1.0L;
        for (int k = 2; k <= static_cast<int>(n); ++k) f *= k;
        const long double ln = static_cast<long double>(n);
        return static_cast<double>(std::log(f) - (ln + 0.5L) * std::log(ln) + ln -
                                   0.5L * static_cast<long double>(ln_2pi));
    }
    const double nn = n * n;
    if (n > 500) return (s0 - s1 / nn) / n;
    if (n > 80) return (s0 - (s1 - s2 / nn) / nn) / n;
    if (n > 35) return (s0 - (s1 - (s2 - s3 / nn) / nn) / nn) / n;
    return (s0 - (s1 - (s2 - (s3 - s4 / nn) / nn) / nn) / nn) / n;
}

double deviance(double x, double np) noexcept {
    if (std::fabs(x - np) < 0.1 * (x + np)) {
        // x ln(x / np) + np - x = (x - np) v + 2x (v^3 / 3 + v^5 / 5 + ...), v = (x - np) / (x + np).
        double v = (x - np) / (x + np);
        double s = (x - np) * v;
        double ej = 2 * x * v;
        v = v * v;
        for (int j = 1; j < 1000; ++j) {
            ej *= v;
            const double next = s + ej / (2 * j + 1);
            if (next == s) return next;
            s = next;
        }
        return s;
    }
    return x * std::log(x / np) + np - x;
}

double log_hypergeometric(double x, double r, double b, double n) noexcept {
    // With p = n / (r + b) the factors p^x q^(r - x) of the three binomials cancel exactly,
    // and each binomial is taken near its mean.
    const double total = r + b;
    const double p = n / total;
    const double q = (total - n) / total;
    return log_binomial_pmf(x, r, p, q) + log_binomial_pmf(n - x, b, p, q) -
           log_binomial_pmf(n, total, p, q);
}

double hypergeometric_lower(double k, double r, double b, double n) noexcept {
    const double low = n - b > 0.0 ? n - b : 0.0;
    const double high = n < r ? n : r;
    if (k < low) return 0.0;
    if (k >= high) return 1.0;
    const double mode = std::floor((n + 1) * (r + 1) / (r + b + 2));
    if (k < mode) {
        // Below the mode the terms fall as k falls: sum them from k downward.
        double term = std::exp(log_hypergeometric(k, r, b, n));
        double sum = term;
        for (double j = k; j > low && term >= sum * negligible; --j) {
            term *= (j * (b - n + j)) / ((r - j + 1) * (n - j + 1));
            sum += term;
        }
        return sum;
    }
    // At or above the mode this tail is at least about one half: take the other one.
    double term = std::exp(log_hypergeometric(k + 1, r, b, n));
    double sum = term;
    for (double j = k + 1; j < high && term >= sum * negligible; ++j) {
        term *= ((r - j) * (n - j)) / ((j + 1) * (b - n + j + 1));
        sum += term;
    }
    return 1.0 - sum;
}

double median_upper_tail(std::int32_t N, std::int32_t n, double m) noexcept {
    if (!(m > 1.0)) return 1.0;  // every median is at least 1
    if (m > static_cast<double>(N)) return 0.0;
    const double total = N;
    const auto m2 = static_cast<std::int64_t>(m * 2.0);
    const std::int64_t c = (m2 + 1) / 2;  // the least whole rank >= m
    const std::int64_t h = (n - 1) / 2;
    // K: how many of the n ranks lie below c, out of c - 1 ranks there and N - c + 1 above.
    const double below = static_cast<double>(c - 1);
    const double at_most_h = hypergeometric_lower(static_cast<double>(h), below, total - below, n);
    if (n % 2 == 1) return at_most_h;

    // Even n: besides K <= h, K = h + 1 with the lower middle rank u < c and the upper one
    // v >= 2m - u (always >= c). Summed over v by the hockey-stick identity, each u gives
    // C(u - 1, h) C(N - 2m + u + 1, h + 1) / C(N, n); the terms grow with u, the largest at
    // u = c - 1.
    const double hh = static_cast<double>(h);
    double u = static_cast<double>(c - 1);
    double w = total - static_cast<double>(m2) + u + 1;
    if (u - 1 < hh || w < hh + 1) return at_most_h;
    // The largest term: a hypergeometric probability (h of n - 1 draws from u - 1 and w) times
    // C(N - d, n - 1) / C(N, n) = (n / N) C(N - d, n - 1) / C(N - 1, n - 1), where
    // u - 1 + w = N - d and d is 1 or 2.
    const double d = static_cast<double>(m2 - 2 * c + 2);
    const double nd = n;
    const double shrink = d == 1.0 ? nd / total : (nd / total) * ((total - nd) / (total - 1));
    double term = std::exp(log_hypergeometric(hh, u - 1, w, nd - 1)) * shrink;
    double sum = term;
    // The next term exists while u - 2 >= h and w - 1 >= h + 1.
    while (u - 2 >= hh && w - 2 >= hh && term > 0.0 && term >= sum * negligible) {
        term *= ((u - 1 - hh) * (w - hh - 1)) / ((u - 1) * w);
        u -= 1;
        w -= 1;
        sum += term;
    }
    // The two parts are rounded on their own, so a tail of 1 can come out one ulp above it
    // (N = 6, n = 2, m = 1.5 gives 1 + 2^-52): a probability may not exceed 1.
    const double tail = at_most_h + sum;
    return tail < 1.0 ? tail : 1.0;
}

void median_tails_cf(std::int32_t N, std::int32_t n, double m, double* upper,
                     double* lower) noexcept {
    *upper = median_upper_tail(N, n, m);
    *lower = median_upper_tail(N, n, static_cast<double>(N) + 1.0 - m);
}

}  // namespace quorvel::closed_form
