#!/usr/bin/env python3
"""Prints exact_tails.inc: exact tails of the window median's null distribution, from integer
arithmetic, each rounded once to the nearest double (float.hex of the exact fraction).
  python3 tests/closed_form/exact_tails.py > tests/closed_form/exact_tails.inc
Small N by summing over every pair of middle ranks; large N by the hockey-stick sum, which
the script first checks against the pair sums at small N. The last cases, N = 4e5, take some
minutes."""

from fractions import Fraction
from math import comb


def upper_by_pairs(N, n, m2):
    """Subsets whose median M has 2M >= m2, by the middle rank(s) directly."""
    h = (n - 1) // 2
    if n % 2 == 1:
        return sum(comb(x - 1, h) * comb(N - x, h) for x in range(1, N + 1) if 2 * x >= m2)
    return sum(comb(u - 1, h) * comb(N - v, h)
               for u in range(1, N + 1) for v in range(u + 1, N + 1) if u + v >= m2)


def upper_by_hockey_stick(N, n, m2):
    h = (n - 1) // 2
    c = (m2 + 1) // 2  # least whole rank >= m
    if n % 2 == 1:
        return sum(comb(x - 1, h) * comb(N - x, h) for x in range(max(c, 1), N + 1))
    # K <= h: both middle ranks >= c; K = h + 1: u < c and v >= m2 - u.
    total = 0
    below = max(c - 1, 0)  # ranks below m
    for k in range(0, h + 1):
        total += comb(below, k) * comb(N - below, n - k)
    for u in range(h + 1, c):
        v0 = m2 - u
        total += comb(u - 1, h) * comb(N - v0 + 1, h + 1) if N - v0 + 1 >= 0 else 0
    return total


def tails(N, n, m2, upper_count):
    all_ = comb(N, n)
    return (Fraction(upper_count(N, n, m2), all_),
            Fraction(upper_count(N, n, 2 * (N + 1) - m2), all_))


def main():
    for N in range(1, 19):
        for n in range(1, N):
            for m2 in range(0, 2 * N + 3):
                assert upper_by_pairs(N, n, m2) == upper_by_hockey_stick(N, n, m2), (N, n, m2)
    print("    // N, n, 2m, P(M >= m), P(M <= m)")
    cases = []
    for N in (6, 17, 40):
        for n in range(1, N):
            for m2 in range(0, 2 * N + 3):
                cases.append((N, n, m2, upper_by_pairs))
    for N in (1000, 20000, 100000):
        for n in (1, 2, 3, 10, 11, 50, 51, 200, 201):
            sd = max(1, int(N / (2 * n ** 0.5)))
            for m2 in sorted({N + 1, N, N + 2, N + 1 + sd, N + 1 + 4 * sd, N + 1 + 10 * sd,
                              N + 1 - 3 * sd, 2 * N - 1, 3 * h_edge(n) + 2}):
                if 0 <= m2 <= 2 * N + 2:
                    cases.append((N, n, m2, upper_by_hockey_stick))
    # Even counts far below N, where the pair sums are long and summed by quadrature.
    for N, n in [(100000, n) for n in (26, 34, 42, 50, 66)]:
        sd = max(1, int(N / (2 * n ** 0.5)))
        for m2 in sorted({N + 1, N + 1 + sd, N + 1 - 3 * sd}):
            cases.append((N, n, m2, upper_by_hockey_stick))
    for N in (100000, 400000):
        for n in (82, 100, 300, 1000):
            sd = max(1, int(N / (2 * n ** 0.5)))
            for m2 in sorted({N + 1, N + 2, N + 1 + sd, N + 1 - 3 * sd, N + 1 + 8 * sd}):
                cases.append((N, n, m2, upper_by_hockey_stick))
    for N, n, m2, count in cases:
        up, low = tails(N, n, m2, count)
        print(f"    {{{N}, {n}, {m2}, {float(up).hex()}, {float(low).hex()}}},")


def h_edge(n):
    return (n - 1) // 2 + 1


if __name__ == "__main__":
    main()
