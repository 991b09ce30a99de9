// The exact null distribution of the window median: n ranks dealt at random, without
// replacement, from 1..N, every subset equally likely; M is the middle rank for odd n and the
// mean of the two middle ranks for even n, a value on the half-grid 0, 0.5, 1, ...
// The order of every addition is part of the result: the bits must not change between builds.
#pragma once

#include <cstdint>

namespace quorvel::positional {

// P(M = x) for n >= 1, x on the half-grid, with the log-factorial table of N (N + 1 entries).
// A value outside the support, and every value when n > N, gives 0.0 without a table read.
[[nodiscard]] double median_pmf(const double* table, std::int32_t N, std::int32_t n,
                                double x) noexcept;

// The same P(M = x) with all = log_choose(table, N, n) formed once by the caller: the same
// expression, so the same bits. Requires 1 <= n <= N.
[[nodiscard]] double median_pmf_given(const double* table, std::int32_t N, std::int32_t n,
                                      double x, double all) noexcept;

// Writes the upper tail P(M >= m) into *upper and the lower tail P(M <= m) into *lower, once
// each. The tail beyond m, seen from N / 2, is summed term by term; the other is 1.0 minus
// the sum without P(m). m = N / 2 takes the lower side.
void median_tails(const double* table, std::int32_t N, std::int32_t n, double m, double* upper,
                  double* lower) noexcept;

}  // namespace quorvel::positional
