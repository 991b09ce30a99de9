// The tails of the window median's null distribution in closed form, for very large N: the
// same probabilities as the exact sums of the positional scans, to about 1e-13 relative,
// at a cost that depends on the spread of the distribution rather than on N squared.
// Odd n = 2h + 1: M >= m exactly when at most h of the n ranks lie below m, a hypergeometric
// tail. Even n = 2h + 2: the pair sum over the two middle ranks collapses, by the
// hockey-stick identity sum_{v >= v0} C(N - v, h) = C(N - v0 + 1, h + 1), to one sum over
// the lower middle rank. Terms are summed by ratio recurrences from the largest one, which is
// evaluated with the saddle-point form of the binomial probabilities (Loader's deviance and
// Stirling remainder), so no large logarithms cancel. An even count's pair sum, long when N / n
// is large, is taken once for the smaller tail together with P(M = m), which gives the larger
// tail; past some ten thousand terms it is the Euler-Maclaurin sum of its smooth terms, the
// integral by Gauss-Laguerre quadrature.
#pragma once

#include <cstdint>

namespace quorvel::closed_form {

// ln n! - ((n + 1/2) ln n - n + ln sqrt(2 pi)) for whole n >= 1.
[[nodiscard]] double stirling_remainder(double n) noexcept;

// x ln(x / np) + np - x, computed without cancellation when x is close to np (x >= 0, np > 0).
[[nodiscard]] double deviance(double x, double np) noexcept;

// ln P(K = x) for K hypergeometric: n draws from r successes and b failures,
// max(0, n - b) <= x <= min(n, r).
[[nodiscard]] double log_hypergeometric(double x, double r, double b, double n) noexcept;

// P(K <= k) for the same K, any whole k.
[[nodiscard]] double hypergeometric_lower(double k, double r, double b, double n) noexcept;

// P(M >= m) for the median M of n ranks dealt at random from 1..N (1 <= n <= N), m any
// value on the half-grid.
[[nodiscard]] double median_upper_tail(std::int32_t N, std::int32_t n, double m) noexcept;

// Writes P(M >= m) into *upper and P(M <= m) = P(M >= N + 1 - m) into *lower; each is
// summed on its own, so a small tail keeps its relative accuracy.
void median_tails_cf(std::int32_t N, std::int32_t n, double m, double* upper,
                     double* lower) noexcept;

}  // namespace quorvel::closed_form
