// The order changes by at most one from a window to the next (its non-NaN count does), so the
// counting table's median walk stays short; the sorted window reads any slot at no cost.
#include "values/varying_order.hpp"

#include <algorithm>
#include <vector>

#include "median/sorted_window.hpp"

namespace quorvel::values {

void varying_by_table(const std::int32_t* x, std::size_t n, std::int32_t w,
                      const std::int32_t* slot, std::int32_t* medians, const double* weights,
                      std::int32_t* next) {
    std::vector<std::int32_t> counter(n, 0);
    const auto width = static_cast<std::size_t>(w);
    for (std::size_t i = 0; i < width; ++i) ++counter[static_cast<std::size_t>(x[i])];
    // b = counter[0] + ... + counter[m]; for the order a: b >= a and b - counter[m] < a.
    std::int32_t a = 1;
    std::int32_t m = -1;
    std::int64_t b = 0;
    const std::size_t last = n - width;
    for (std::size_t k = 0;; ++k) {
        if (slot[k] >= 0) {
            a = slot[k] + 1;
            while (b < a) b += counter[static_cast<std::size_t>(++m)];
            while (b - counter[static_cast<std::size_t>(m)] >= a)
                b -= counter[static_cast<std::size_t>(m--)];
            medians[k] = m;
            if (weights != nullptr) {
                std::int32_t after = m;
                if (weights[k] > 0 && b <= a)
                    do ++after;
                    while (counter[static_cast<std::size_t>(after)] == 0);
                next[k] = after;
            }
        } else {
            medians[k] = -1;
        }
        if (k == last) break;
        const std::int32_t leaving = x[k];
        const std::int32_t entering = x[k + width];
        b += (entering <= m) - (leaving <= m);
        --counter[static_cast<std::size_t>(leaving)];
        ++counter[static_cast<std::size_t>(entering)];
    }
}

void varying_by_sorted_window(const std::int32_t* x, std::size_t n, std::int32_t w,
                              const std::int32_t* slot, std::int32_t* medians,
                              const double* weights, std::int32_t* next) {
    const auto width = static_cast<std::size_t>(w);
    std::vector<std::int32_t> window(x, x + width);
    std::sort(window.begin(), window.end());
    const std::size_t last = n - width;
    for (std::size_t k = 0;; ++k) {
        medians[k] = slot[k] >= 0 ? window[static_cast<std::size_t>(slot[k])] : -1;
        if (weights != nullptr && slot[k] >= 0)
            next[k] = window[static_cast<std::size_t>(slot[k] + (weights[k] > 0))];
        if (k == last) break;
        median::sorted_replace(window.data(), w, x[k], x[k + width]);
    }
}

}  // namespace quorvel::values
