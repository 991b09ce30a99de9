// The plain reference for running medians: gather every window, sort it, take place a - 1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvel::testing {

inline std::int32_t lower_median_of(std::vector<std::int32_t> v) {
    const std::size_t a = (v.size() + 1) / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(a - 1), v.end());
    return v[a - 1];
}

// Linear windows x[k..k+w-1]; empty when w > n.
inline std::vector<std::int32_t> reference_linear(const std::vector<std::int32_t>& x,
                                                  std::int32_t w) {
    std::vector<std::int32_t> out;
    const auto n = static_cast<std::int64_t>(x.size());
    for (std::int64_t k = 0; k + w <= n; ++k)
        out.push_back(lower_median_of({x.begin() + k, x.begin() + k + w}));
    return out;
}

// Circular window k: positions k-(a-1) .. k+(w-a), reduced modulo n.
inline std::vector<std::int32_t> reference_circular(const std::vector<std::int32_t>& x,
                                                    std::int32_t w) {
    const auto n = static_cast<std::int64_t>(x.size());
    const std::int64_t a = (static_cast<std::int64_t>(w) + 1) / 2;
    std::vector<std::int32_t> out;
    for (std::int64_t k = 0; k < n; ++k) {
        std::vector<std::int32_t> window;
        for (std::int64_t p = k - (a - 1); p <= k + (w - a); ++p)
            window.push_back(x[static_cast<std::size_t>(((p % n) + n) % n)]);
        out.push_back(lower_median_of(window));
    }
    return out;
}

}  // namespace quorvel::testing
