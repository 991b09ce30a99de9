// What one window yields, from the number m of values it counts: the place read (from 0) and,
// where the statistic lies between two places, the weight of the next one. The same rule serves
// every route and every window, whole, cut at an edge or bounded by positions, so a statistic is
// defined once. Places follow numpy's quantile methods, whose virtual index is h = q (m - 1).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "quorvel.hpp"
#include "values/value_keys.hpp"

namespace quorvel::values {

// The type of a statistic that may fall between two values or be missing: the values' own type
// for floating values, double for integers.
template <class T>
using real_t = real_output_t<T>;

struct Read {
    std::int32_t slot;  // from 0; -1 when the window yields NaN
    double weight;      // of slot + 1; 0 when the statistic is the value at slot
};

// numpy's np.around: halves to the even neighbour.
inline double rounded_half_even(double h) noexcept {
    const double low = std::floor(h);
    const double rest = h - low;
    if (rest > 0.5) return low + 1;
    if (rest < 0.5) return low;
    return std::fmod(low, 2.0) == 0 ? low : low + 1;
}

// The read of a window of m values (NaNs left out, or cut at an edge) under o.
inline Read read_among(std::int64_t m, const median_options& o) noexcept {
    if (m < 1 || m < o.min_count) return {-1, 0};
    if (o.order > 0) return {o.order <= m ? o.order - 1 : -1, 0};
    const double h = o.quantile * static_cast<double>(m - 1);
    const double low = std::floor(h);
    double place = low;
    double weight = 0;
    switch (o.interpolate) {
        case interpolation::lower:
            break;
        case interpolation::higher:
            place = std::ceil(h);
            break;
        case interpolation::nearest:
            place = rounded_half_even(h);
            break;
        case interpolation::midpoint:
            weight = h > low ? 0.5 : 0;
            break;
        case interpolation::linear:
            weight = h - low;
            break;
    }
    const auto slot = static_cast<std::int32_t>(place);
    if (slot + 1 >= m) weight = 0;  // numpy's next place stops at the last value
    return {slot, weight};
}

// Whether some window under o may read two places.
inline bool interpolates(const median_options& o) noexcept {
    return o.order == 0 &&
           (o.interpolate == interpolation::midpoint || o.interpolate == interpolation::linear);
}

// The statistic between lo and hi (lo <= hi, neither NaN) at weight g of hi, as numpy's _lerp
// computes it: lo + (hi - lo) g below g = 1/2, hi - (hi - lo)(1 - g) from it, the difference of
// integers taken exactly. Where an infinity takes part the result is the limit the values tend
// to (the infinity, or NaN between -inf and +inf), as numpy's median and pandas give it; numpy's
// quantile gives NaN there.
template <class T>
real_t<T> between(T lo, T hi, double g) noexcept {
    using R = real_t<T>;
    if (g == 0 || !(lo < hi)) return static_cast<R>(lo);
    double difference;
    if constexpr (is_floating<T>) {
        if (std::isinf(lo) || std::isinf(hi)) return static_cast<R>(lo + hi);
        difference = static_cast<double>(hi) - static_cast<double>(lo);
    } else {
        using U = std::make_unsigned_t<T>;
        difference = static_cast<double>(static_cast<U>(static_cast<U>(hi) - static_cast<U>(lo)));
    }
    const double r = g < 0.5 ? static_cast<double>(lo) + difference * g
                             : static_cast<double>(hi) - difference * (1 - g);
    return static_cast<R>(r);
}

template <class T>
constexpr real_t<T> missing = std::numeric_limits<real_t<T>>::quiet_NaN();

}  // namespace quorvel::values
