// A plain positional scan, written apart from the library and kept deliberately simple: for
// each window every feature is tested, the window's ranks are copied and fully sorted, and
// the distribution is computed from its definition. Its arithmetic follows the same order as
// the library's (table by ascending addition, the parenthesised log-binomial sum first, each
// term exponentiated and added on its own, the tails on the same side), so the two must agree
// bit for bit: any faster scan can be checked against it window by window.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvel::testing::plain {

struct Outputs {
    std::vector<double> upper;
    std::vector<double> lower;
};

inline std::vector<double> log_factorials(std::int32_t n) {
    std::vector<double> t(static_cast<std::size_t>(std::max(n, 0)) + 1, 0.0);
    for (std::int32_t k = 2; k <= n; ++k)
        t[static_cast<std::size_t>(k)] =
            std::log(static_cast<double>(k)) + t[static_cast<std::size_t>(k - 1)];
    return t;
}

inline double log_binomial(const std::vector<double>& t, std::int64_t m, std::int64_t k) {
    if (k == 0) return 0.0;
    const auto at = [&](std::int64_t i) { return t[static_cast<std::size_t>(i)]; };
    return at(m) - (at(k) + at(m - k));
}

// P(M = x) by the definition: for odd n the median x with h ranks below and h above; for even
// n every middle pair u < v with u + v = 2x, nearest to x first.
inline double pmf(const std::vector<double>& t, std::int32_t N, std::int32_t n, double x) {
    if (n < 1 || n > N) return 0.0;
    const double twice_x = 2.0 * x;
    if (!(twice_x >= 0.0) || twice_x != std::floor(twice_x)) return 0.0;
    const auto twice = static_cast<std::int64_t>(twice_x);
    const std::int64_t h = (n - 1) / 2;
    const double all = log_binomial(t, N, n);
    if (n % 2 == 1) {
        if (twice % 2 != 0) return 0.0;
        const std::int64_t r = twice / 2;
        if (r - 1 < h || N - r < h) return 0.0;
        return std::exp((log_binomial(t, N - r, h) + log_binomial(t, r - 1, h)) - all);
    }
    double p = 0.0;
    for (std::int64_t u = (twice - 1) / 2; u >= 1; --u) {
        const std::int64_t v = twice - u;
        if (u - 1 < h || N - v < h) break;
        p += std::exp((log_binomial(t, N - v, h) + log_binomial(t, u - 1, h)) - all);
    }
    return p;
}

inline void tails(const std::vector<double>& t, std::int32_t N, std::int32_t n, double m,
                  double& upper, double& lower) {
    double s = 0.0;
    if (m > static_cast<double>(N) * 0.5) {
        for (double b = m + 0.5; b <= static_cast<double>(N); b += 0.5) s += pmf(t, N, n, b);
        upper = pmf(t, N, n, m) + s;
        lower = 1.0 - s;
    } else {
        for (double b = 0.0; b < m; b += 0.5) s += pmf(t, N, n, b);
        upper = 1.0 - s;
        lower = pmf(t, N, n, m) + s;
    }
}

// The middle rank, or the exact mean of the two middle ranks.
inline double median_of(std::vector<std::int32_t> r) {
    std::sort(r.begin(), r.end());
    const std::size_t mid = r.size() / 2;
    if (r.size() % 2 == 1) return static_cast<double>(r[mid]);
    return static_cast<double>(static_cast<std::int64_t>(r[mid - 1]) + r[mid]) * 0.5;
}

// One window's outputs from the ranks it holds; `tested` false gives 1.0 and 1.0.
inline void window_outputs(const std::vector<double>& t, std::int32_t N, bool tested,
                           const std::vector<std::int32_t>& held, double& upper, double& lower) {
    const auto count = static_cast<std::int64_t>(held.size());
    if (!tested) {
        upper = lower = 1.0;
    } else if (count == 0) {
        upper = lower = 2.0;
    } else if (count >= N) {
        upper = lower = 1.0;
    } else {
        tails(t, N, static_cast<std::int32_t>(count), median_of(held), upper, lower);
    }
}

// The linear scan: window k holds every feature with lo <= position < hi.
inline Outputs linear(const std::vector<std::int32_t>& ranks, const std::vector<double>& positions,
                      double start, double end, double width, std::int32_t windows) {
    const auto N = static_cast<std::int32_t>(ranks.size());
    const std::vector<double> t = log_factorials(N);
    Outputs out;
    const double step = (end - start) / static_cast<double>(windows);
    double centre = step * 0.5 + start;
    for (std::int32_t k = 0; k < windows; ++k) {
        const double half = width * 0.5;
        const double lo = centre - half;
        const double hi = half + centre;
        std::vector<std::int32_t> held;
        for (std::size_t f = 0; f < positions.size(); ++f)
            if (lo <= positions[f] && positions[f] < hi) held.push_back(ranks[f]);
        double up = 0.0;
        double low = 0.0;
        window_outputs(t, N, lo >= start && hi <= end, held, up, low);
        out.upper.push_back(up);
        out.lower.push_back(low);
        centre += step;
    }
    return out;
}

// The circular scan: window k holds every copy q * L + position, q = -1, 0, 1, 2, in
// [lo, hi). Copy 2 is reached by windows whose centres rounding has carried past the end (on
// ranges a few subnormal units long the centres reach 2L); copies further away fit only into
// windows holding N or more features.
inline Outputs circular(const std::vector<std::int32_t>& ranks,
                        const std::vector<double>& positions, double start, double end,
                        double width, std::int32_t windows) {
    const auto N = static_cast<std::int32_t>(ranks.size());
    const std::vector<double> t = log_factorials(N);
    Outputs out;
    const double L = end - start;
    const double step = L / static_cast<double>(windows);
    double centre = step * 0.5 + start;
    for (std::int32_t k = 0; k < windows; ++k) {
        const double half = width * 0.5;
        const double lo = centre - half;
        const double hi = half + centre;
        std::vector<std::int32_t> held;
        for (int q = -1; q <= 2; ++q) {
            for (std::size_t f = 0; f < positions.size(); ++f) {
                const double u = static_cast<double>(q) * L + positions[f];
                if (lo <= u && u < hi) held.push_back(ranks[f]);
            }
        }
        double up = 0.0;
        double low = 0.0;
        window_outputs(t, N, true, held, up, low);
        out.upper.push_back(up);
        out.lower.push_back(low);
        centre += step;
    }
    return out;
}

}  // namespace quorvel::testing::plain
