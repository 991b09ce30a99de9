// The plain reference for running order statistics of values: gather every window, drop its
// NaNs when asked, sort it, read the place numpy's "lower" quantile (or the order) names.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "quorvel.hpp"

namespace quorvel::testing {

template <class T>
std::vector<T> reference_statistic(const std::vector<T>& x, std::int32_t w, bool circular,
                                   const median_options& o) {
    const auto n = static_cast<std::int64_t>(x.size());
    const std::int64_t back = (static_cast<std::int64_t>(w) + 1) / 2 - 1;
    const std::int64_t count = circular ? n : n - w + 1;
    std::vector<T> out;
    for (std::int64_t k = 0; k < count; ++k) {
        std::vector<T> window;
        for (std::int64_t j = 0; j < w; ++j) {
            const std::int64_t p = circular ? k - back + j : k + j;
            const T v = x[static_cast<std::size_t>(((p % n) + n) % n)];
            if (!(std::is_floating_point_v<T> && std::isnan(static_cast<double>(v))))
                window.push_back(v);
        }
        std::sort(window.begin(), window.end());
        const auto m = static_cast<std::int64_t>(window.size());
        std::int64_t a = 0;
        if (o.order > 0)
            a = o.order <= m ? o.order : 0;
        else if (m > 0)
            a = 1 + static_cast<std::int64_t>(std::floor(o.quantile * static_cast<double>(m - 1)));
        const bool enough =
            std::is_floating_point_v<T> && o.nan == nan_policy::omit ? m >= o.min_count : true;
        out.push_back(a > 0 && enough ? window[static_cast<std::size_t>(a - 1)]
                                      : std::numeric_limits<T>::quiet_NaN());
    }
    return out;
}

// Equal as values, NaN equal to NaN, and a zero only as +0.0.
template <class T>
bool same_values(const std::vector<T>& got, const std::vector<T>& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t k = 0; k < got.size(); ++k) {
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(got[k]) && std::isnan(want[k])) continue;
            if (got[k] == 0 && std::signbit(got[k])) return false;
        }
        if (!(got[k] == want[k])) return false;
    }
    return true;
}

}  // namespace quorvel::testing

namespace quorvel::testing {

// numpy's quantile of one window's values (NaNs already left out) by the method of
// o.interpolate, or the order-th smallest; NaN where the window has fewer than min_count values
// (or than order). Interpolated as numpy's _lerp does: a + (b - a) g below g = 1/2, else
// b - (b - a)(1 - g); an infinity between gives its limit.
template <class T>
double reference_of_window(std::vector<T> v, const median_options& o) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    const auto m = static_cast<std::int64_t>(v.size());
    if (m == 0 || m < o.min_count) return none;
    if (o.order > 0)
        return o.order <= m ? static_cast<double>(v[static_cast<std::size_t>(o.order - 1)]) : none;
    const double h = o.quantile * static_cast<double>(m - 1);
    const double low = std::floor(h), high = std::ceil(h);
    const auto at = [&](double place) { return static_cast<double>(v[static_cast<std::size_t>(place)]); };
    switch (o.interpolate) {
        case interpolation::lower: return at(low);
        case interpolation::higher: return at(high);
        case interpolation::nearest: return at(std::nearbyint(h));
        default: break;
    }
    const double g = o.interpolate == interpolation::midpoint ? (high > low ? 0.5 : 0.0) : h - low;
    const T a = v[static_cast<std::size_t>(low)];
    const T b = v[static_cast<std::size_t>(std::min(low + 1, static_cast<double>(m - 1)))];
    if (g == 0 || a == b) return static_cast<double>(a);
    if (std::isinf(static_cast<double>(a)) || std::isinf(static_cast<double>(b)))
        return static_cast<double>(a) + static_cast<double>(b);
    // numpy subtracts in the values' type: exactly for integers (b >= a, so the difference
    // fits their unsigned type even where it overflows theirs).
    double d;
    if constexpr (std::is_floating_point_v<T>) {
        d = static_cast<double>(b) - static_cast<double>(a);
    } else {
        using U = std::make_unsigned_t<T>;
        d = static_cast<double>(static_cast<U>(static_cast<U>(b) - static_cast<U>(a)));
    }
    return g < 0.5 ? static_cast<double>(a) + d * g : static_cast<double>(b) - d * (1 - g);
}

// The statistic of every window [lo[j], hi[j]) of x, NaNs left out.
template <class T>
std::vector<double> reference_bounded(const std::vector<T>& x, const std::vector<std::size_t>& lo,
                                      const std::vector<std::size_t>& hi,
                                      const median_options& o) {
    std::vector<double> out;
    for (std::size_t j = 0; j < lo.size(); ++j) {
        std::vector<T> window;
        for (std::size_t s = lo[j]; s < hi[j]; ++s)
            if (!(std::is_floating_point_v<T> && std::isnan(static_cast<double>(x[s]))))
                window.push_back(x[s]);
        out.push_back(reference_of_window(window, o));
    }
    return out;
}

// The linear windows of a call under o.edges and o.align: whole ones, or one per sample cut to
// the signal (NaN everywhere a window sticks out, for edges nan).
template <class T>
std::vector<double> reference_edges(const std::vector<T>& x, std::int32_t w,
                                    const median_options& o) {
    const auto n = static_cast<std::int64_t>(x.size());
    const std::int64_t lead = o.align == alignment::left     ? 0
                              : o.align == alignment::right ? w - 1
                                                            : (w + 1) / 2 - 1;
    std::vector<std::size_t> lo, hi;
    std::vector<bool> sticks_out;
    if (o.edges == edge_rule::valid) {
        for (std::int64_t k = 0; k + w <= n; ++k) {
            lo.push_back(static_cast<std::size_t>(k));
            hi.push_back(static_cast<std::size_t>(k + w));
            sticks_out.push_back(false);
        }
    } else {
        for (std::int64_t j = 0; j < n; ++j) {
            const std::int64_t start = j - lead;
            lo.push_back(static_cast<std::size_t>(std::clamp<std::int64_t>(start, 0, n)));
            hi.push_back(static_cast<std::size_t>(std::clamp<std::int64_t>(start + w, 0, n)));
            sticks_out.push_back(start < 0 || start + w > n);
        }
    }
    std::vector<double> out = reference_bounded(x, lo, hi, o);
    if (o.edges == edge_rule::nan)
        for (std::size_t j = 0; j < out.size(); ++j)
            if (sticks_out[j]) out[j] = std::numeric_limits<double>::quiet_NaN();
    return out;
}

// Equal as doubles, NaN equal to NaN.
template <class T>
bool same_as_doubles(const std::vector<T>& got, const std::vector<double>& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t k = 0; k < got.size(); ++k) {
        const auto g = static_cast<double>(got[k]);
        if (std::isnan(g) && std::isnan(want[k])) continue;
        // A float statistic is the double one rounded once.
        const double expected =
            std::is_same_v<T, float> ? static_cast<double>(static_cast<float>(want[k])) : want[k];
        if (!(g == expected)) return false;
    }
    return true;
}

}  // namespace quorvel::testing
