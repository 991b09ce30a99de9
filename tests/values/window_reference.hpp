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
