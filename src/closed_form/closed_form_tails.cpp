#include "closed_form/closed_form_tails.hpp"

#include <algorithm>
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

namespace {

// Pair sums stop once what is left, bounded by the geometric series of the current ratio of
// terms (the ratios fall as the lower middle rank falls), is below this share of the sum.
constexpr double remainder_share = 0x1p-56;

// ---- Long pair sums by the Euler-Maclaurin formula ------------------------------------------
//
// When N / n is large the pair sum has some 45 N / (4h) terms that fall slowly and smoothly.
// Its terms are t0 exp(phi(j)) with phi(x) = ln[C(A - x, h) / C(A, h)] +
// ln[C(B - x, h + 1) / C(B, h + 1)], a smooth concave function that falls at the rate
// lambda = -phi'(0) from the first term. Then sum_j f(j) = integral_0^inf f + f(0) / 2 -
// f'(0) / 12 + f'''(0) / 720 - ..., and with y = lambda x the integral is t0 / lambda times
// the integral of e^-y G(y), G(y) = exp(phi(y / lambda) + y) close to 1 and nearly a
// polynomial (ln G is about -y^2 / (4h), never below -y^2 / (2h)), which Gauss-Laguerre
// quadrature integrates far below 1e-16 with 24 nodes once h >= 30. The next term of the
// series, of order lambda^6 / 30240 of the sum, is below 1e-16 once lambda <= 0.01.

// Gauss-Laguerre nodes and weights, 24 points.
constexpr double laguerre_nodes[24] = {
    0x1.e37d99dde60a2p-5, 0x1.3eb57988a13aap-2, 0x1.883dda85c5f05p-1, 0x1.6cf3f6b5c2065p+0,
    0x1.2572ac6cf016bp+1, 0x1.af7587f57cf12p+1, 0x1.2a90bb3cdf9ebp+2, 0x1.8b9e457983315p+2,
    0x1.fb5ccd9317184p+2, 0x1.3d2fe82d302b2p+3, 0x1.84acdf98178f7p+3, 0x1.d491434e7cd46p+3,
    0x1.16b0190eab97cp+4, 0x1.47dd053f62083p+4, 0x1.7e3280c86a756p+4, 0x1.ba2ccc75611d6p+4,
    0x1.fc6aaa564cb05p+4, 0x1.22de03dc6652bp+5, 0x1.4b9d1fa12ba03p+5, 0x1.79398fdf3606ap+5,
    0x1.acde5c54b525bp+5, 0x1.e877df55dcbcbp+5, 0x1.17d95573a6b64p+6, 0x1.45fe3ce958588p+6};
constexpr double laguerre_weights[24] = {
    0x1.247a9a9799d84p-3, 0x1.08fc14635b0d2p-2, 0x1.0904a01ee3c23p-2, 0x1.7771e2ce31d71p-3,
    0x1.9216cc284065cp-4, 0x1.4dae32b173614p-5, 0x1.b163e4668f6ecp-7, 0x1.b9a09807aa802p-9,
    0x1.606821d7d00c3p-11, 0x1.b624600ad8b80p-14, 0x1.a4ee575d31d3dp-17, 0x1.350dd1f93ab8ap-20,
    0x1.55ea106c36145p-24, 0x1.17e27e37fa4a9p-28, 0x1.4b6505657a9a4p-33, 0x1.13afaab5db49bp-38,
    0x1.367c7ef5030cdp-44, 0x1.c2c7e295451b5p-51, 0x1.8ac635955c977p-58, 0x1.7bc6a8b0c864ap-66,
    0x1.5cba704ffa5bap-75, 0x1.e5a1fc3a565a1p-86, 0x1.4baeb3bbeff88p-98, 0x1.286faca8c4969p-114};
constexpr double smallest_span = 60;  // in units of the decay length 1 / lambda
constexpr double smallest_h_for_quadrature = 30;
constexpr double largest_rate_for_quadrature = 0.01;

// ln[C(a - x, k) / C(a, k)] for real 0 <= x with a - k - x >= 16, from the Stirling form of
// each factorial, grouped so that nothing of the size of x k / a cancels:
// (a - x + 1/2) ln(1 + x k / (a (a - k - x))) + k ln(1 - x / (a - k)) + x ln(1 - k / a),
// plus the four Stirling remainders.
double log_binomial_drop(double a, double k, double x) noexcept {
    const double main = (a - x + 0.5) * std::log1p((x * k) / (a * (a - k - x))) +
                        k * std::log1p(-x / (a - k)) + x * std::log1p(-k / a);
    const double rest = (stirling_remainder(a - x) - stirling_remainder(a - k - x)) -
                        (stirling_remainder(a) - stirling_remainder(a - k));
    return main + rest;
}

// H_a - H_(a - k) = psi(a + 1) - psi(a - k + 1) for a - k >= 1e4, from the asymptotic series
// of the digamma function (its next term is below 1e-26 there).
double harmonic_gap(double a, double k) noexcept {
    const auto series = [](double y) {
        const double yy = y * y;
        return 0.5 / y - (1.0 / 12 - 1.0 / (120 * yy)) / yy;
    };
    return -std::log1p(-k / a) + (series(a) - series(a - k));
}

// The pair sum and P(M = m)'s sum from the first term t0 (terms j = 0, 1, ... at A - j and
// B - j, `terms` of them) when the quadrature serves: writes both and returns true; else
// returns false and writes nothing.
bool long_pair_sums(double t0, double A, double B, double hh, std::int64_t terms, double* pairs,
                    double* at_m) noexcept {
    const double h1 = hh + 1;
    if (hh < smallest_h_for_quadrature) return false;
    if (A - hh < 1e4 || B - h1 < 1e4) return false;
    const double rate = harmonic_gap(A, hh) + harmonic_gap(B, h1);  // -phi'(0)
    if (!(rate <= largest_rate_for_quadrature)) return false;
    // The nodes that count (to 47, the next weighs 1.6e-23) well inside the terms; nodes
    // past the terms, less than 20 before their end, are left out. (For a median near the
    // middle terms * rate is about 2h.)
    if (static_cast<double>(terms) * rate < smallest_span) return false;
    // phi''(0) = (psi'(A + 1) - psi'(A - h + 1)) + (psi'(B + 1) - psi'(B - h)), to first order.
    const double curvature = -hh / (A * (A - hh)) - h1 / (B * (B - h1));
    double integral = 0;
    double integral_at_m = 0;
    for (int i = 0; i < 24; ++i) {
        const double x = laguerre_nodes[i] / rate;
        if (x > static_cast<double>(terms) - 20) break;  // and the rest, weighing < 3e-26
        const double g = std::exp(log_binomial_drop(A, hh, x) + log_binomial_drop(B, h1, x) +
                                  laguerre_nodes[i]);
        integral += laguerre_weights[i] * g;
        integral_at_m += laguerre_weights[i] * g * (h1 / (B - x));
    }
    // f'(0) / f(0) = phi'(0) = -rate; f'''(0) / f(0) = phi'^3 + 3 phi' phi'' (+ phi''', far
    // smaller).
    const double d1 = -rate;
    const double d3 = d1 * d1 * d1 + 3 * d1 * curvature;
    *pairs = t0 * (integral / rate + (0.5 - d1 / 12 + d3 / 720));
    // P(M = m)'s terms carry (h + 1) / (B - x), whose slope at 0 adds 1 / B to phi'(0).
    const double share = h1 / B;
    const double e1 = d1 + 1.0 / B;
    *at_m = t0 * (integral_at_m / rate + share * (0.5 - e1 / 12 + d3 / 720));
    return true;
}

// Two doubles in one register, as GCC and Clang both write it: the divisions of the pair sum
// run two at a time.
typedef double pair __attribute__((vector_size(16)));

pair splat(double x) noexcept { return pair{x, x}; }

struct even_upper {
    double tail;  // P(M >= m)
    double at_m;  // P(M = m)
};

// Even n = 2h + 2: P(M >= m), and in the same pass over the lower middle rank P(M = m),
// whose terms are those of the pair sum times (h + 1) / w.
even_upper even_upper_tail(double total, std::int32_t n, std::int64_t m2,
                           std::int64_t c, double at_most_h) noexcept {
    // Besides K <= h, K = h + 1 with the lower middle rank u < c and the upper one
    // v >= 2m - u (always >= c). Summed over v by the hockey-stick identity, each u gives
    // C(u - 1, h) C(N - 2m + u + 1, h + 1) / C(N, n); the terms grow with u, the largest at
    // u = c - 1. With w = N - 2m + u + 1, P(M = m) has the terms C(u - 1, h) C(w - 1, h) / C(N, n).
    const double hh = static_cast<double>((n - 1) / 2);
    double u = static_cast<double>(c - 1);
    double w = total - static_cast<double>(m2) + u + 1;
    if (u - 1 < hh || w < hh + 1) return {at_most_h, 0.0};
    // The largest term: a hypergeometric probability (h of n - 1 draws from u - 1 and w) times
    // C(N - d, n - 1) / C(N, n) = (n / N) C(N - d, n - 1) / C(N - 1, n - 1), where
    // u - 1 + w = N - d and d is 1 or 2.
    const double d = static_cast<double>(m2 - 2 * c + 2);
    const double nd = n;
    const double shrink = d == 1.0 ? nd / total : (nd / total) * ((total - nd) / (total - 1));
    double term = std::exp(log_hypergeometric(hh, u - 1, w, nd - 1)) * shrink;
    // Terms exist while u - 1 >= h and w >= h + 1.
    std::int64_t left = static_cast<std::int64_t>(std::min(u - hh, w - hh));
    const double h1 = hh + 1;
    double long_pairs = 0;
    double long_at_m = 0;
    if (long_pair_sums(term, u - 1, w, hh, left, &long_pairs, &long_at_m)) {
        const double tail = at_most_h + long_pairs;
        return {tail < 1.0 ? tail : 1.0, long_at_m};
    }
    // Four terms at a time: the ratios of a block and their prefix products are formed off the
    // chain of terms, so one multiplication carries the chain from block to block, and four
    // partial sums keep the additions apart; the stop is judged once per block.
    double sum[4] = {0, 0, 0, 0};
    double at[4] = {0, 0, 0, 0};
    // (With h = 0 the last term has u - 1 = 0, where 1 / (u_k w_k) is no use: one at a time.)
    while (hh >= 1 && left >= 4 && term > 0.0) {
        // One division per term, two terms per instruction: 1 / (u_k w_k) gives both the
        // ratio and (h + 1) / w_k.
        double r[4];
        double share[4];
        for (int half = 0; half < 2; ++half) {
            const pair lane = {static_cast<double>(2 * half), static_cast<double>(2 * half + 1)};
            const pair uk = splat(u - 1) - lane;
            const pair wk = splat(w) - lane;
            const pair inverse = splat(1.0) / (uk * wk);
            const pair ratio = ((uk - splat(hh)) * (wk - splat(h1))) * inverse;
            const pair part = (splat(h1) * uk) * inverse;
            r[2 * half] = ratio[0];
            r[2 * half + 1] = ratio[1];
            share[2 * half] = part[0];
            share[2 * half + 1] = part[1];
        }
        const double p1 = r[0];
        const double p2 = r[0] * r[1];
        const double p3 = p2 * r[2];
        const double p4 = p2 * (r[2] * r[3]);
        const double t[4] = {term, term * p1, term * p2, term * p3};
        for (int k = 0; k < 4; ++k) {
            sum[k] += t[k];
            at[k] += t[k] * share[k];
        }
        term *= p4;
        u -= 4;
        w -= 4;
        left -= 4;
        const double total_sum = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        if (term < (1.0 - r[3]) * (total_sum * remainder_share)) {
            left = 0;
            break;
        }
    }
    for (; left > 0 && term > 0.0; --left) {
        sum[0] += term;
        at[0] += term * (h1 / w);
        term *= ((u - 1 - hh) * (w - h1)) / ((u - 1) * w);
        u -= 1;
        w -= 1;
    }
    const double pairs = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    // The two parts are rounded on their own, so a tail of 1 can come out one ulp above it
    // (N = 6, n = 2, m = 1.5 gives 1 + 2^-52): a probability may not exceed 1.
    const double tail = at_most_h + pairs;
    return {tail < 1.0 ? tail : 1.0, (at[0] + at[1]) + (at[2] + at[3])};
}

// P(M >= m) and, for an even n, P(M = m) (0 for an odd one, which does not need it).
even_upper upper_tail(std::int32_t N, std::int32_t n, double m) noexcept {
    if (!(m > 1.0)) return {1.0, 0.0};  // every median is at least 1; an even one above 1
    if (m > static_cast<double>(N)) return {0.0, 0.0};
    const double total = N;
    const auto m2 = static_cast<std::int64_t>(m * 2.0);
    const std::int64_t c = (m2 + 1) / 2;  // the least whole rank >= m
    const std::int64_t h = (n - 1) / 2;
    // K: how many of the n ranks lie below c, out of c - 1 ranks there and N - c + 1 above.
    const double below = static_cast<double>(c - 1);
    const double at_most_h = hypergeometric_lower(static_cast<double>(h), below, total - below, n);
    if (n % 2 == 1) return {at_most_h, 0.0};
    return even_upper_tail(total, n, m2, c, at_most_h);
}

}  // namespace

double median_upper_tail(std::int32_t N, std::int32_t n, double m) noexcept {
    return upper_tail(N, n, m).tail;
}

void median_tails_cf(std::int32_t N, std::int32_t n, double m, double* upper,
                     double* lower) noexcept {
    if (n % 2 == 1) {
        *upper = median_upper_tail(N, n, m);
        *lower = median_upper_tail(N, n, static_cast<double>(N) + 1.0 - m);
        return;
    }
    // An even count's pair sum is long (some N / n terms) and the larger tail is at least
    // about one half: sum the smaller tail and P(M = m) in one pass and take the larger one
    // from P(M <= m) = 1 - P(M >= m) + P(M = m), which keeps it within a few ulps.
    const bool upper_smaller = 2.0 * m >= static_cast<double>(N) + 1.0;
    const even_upper small =
        upper_tail(N, n, upper_smaller ? m : static_cast<double>(N) + 1.0 - m);
    const double large = std::min(1.0, (1.0 - small.tail) + small.at_m);
    *upper = upper_smaller ? small.tail : large;
    *lower = upper_smaller ? large : small.tail;
}

}  // namespace quorvel::closed_form
