#include "median/sorted_window.hpp"

#include <cstdlib>
#include <cstring>

#include "common/scratch.hpp"
#include "median/circular.hpp"

namespace quorvel::median {

int cmp_int(const void* p, const void* q) noexcept {
    const std::int32_t a = *static_cast<const std::int32_t*>(p);
    const std::int32_t b = *static_cast<const std::int32_t*>(q);
    return (a > b) - (a < b);
}

std::int32_t sorted_locate(const std::int32_t* window, std::int32_t count,
                           std::int32_t v) noexcept {
    const std::int32_t last = count - 1;
    if (v <= window[0]) return 0;
    if (v >= window[last]) return last;
    // Invariant: window[lo] < v < window[hi].
    std::int32_t lo = 0;
    std::int32_t hi = last;
    for (;;) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (mid == lo) return lo;
        if (window[mid] == v) return mid;
        if (v < window[mid])
            hi = mid;
        else
            lo = mid;
    }
}

void sorted_replace(std::int32_t* window, std::int32_t count, std::int32_t leaving,
                    std::int32_t entering) noexcept {
    const std::int32_t s_out = sorted_locate(window, count, leaving);
    const std::int32_t s_in = sorted_locate(window, count, entering);
    if (s_out < s_in) {
        std::memmove(window + s_out, window + s_out + 1,
                     static_cast<std::size_t>(s_in - s_out) * sizeof(std::int32_t));
        window[s_in] = entering;
    } else if (s_in < s_out) {
        std::memmove(window + s_in + 1, window + s_in,
                     static_cast<std::size_t>(s_out - s_in) * sizeof(std::int32_t));
        // s_in names the last value below `entering`, or slot 0 when nothing is below it.
        if (window[s_in] < entering)
            window[s_in + 1] = entering;
        else
            window[s_in] = entering;
    } else {
        window[s_in] = entering;
    }
}

namespace {

void sort_window(std::int32_t* window, std::int32_t w) noexcept {
    std::qsort(window, static_cast<std::size_t>(w), sizeof(std::int32_t), cmp_int);
}

}  // namespace

bool heap_mmedian(std::span<const std::int32_t> signal, std::int32_t w,
                  std::int32_t* medians) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    if (w < 1 || w > n) return true;
    Scratch<std::int32_t> window(static_cast<std::size_t>(w));
    if (!window.ok()) return false;

    const std::int32_t* x = signal.data();
    std::memcpy(window.get(), x, static_cast<std::size_t>(w) * sizeof(std::int32_t));
    sort_window(window.get(), w);

    const std::int32_t slot = (w - 1) / 2;
    const std::int32_t last = n - w;
    for (std::int32_t k = 0;; ++k) {
        medians[k] = window[static_cast<std::size_t>(slot)];
        if (k == last) break;
        sorted_replace(window.get(), w, x[k], x[k + w]);
    }
    return true;
}

bool heap_mmedian_c(std::span<const std::int32_t> signal, std::int32_t w,
                    std::int32_t* medians) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    if (n < 1 || w < 1) return true;
    Scratch<std::int32_t> window(static_cast<std::size_t>(w));
    if (!window.ok()) return false;

    const std::int32_t* x = signal.data();
    const std::int32_t a = median_place(w);
    std::int32_t leaving = wrap(-static_cast<std::int64_t>(a - 1), n);
    std::int32_t entering = leaving;
    for (std::int32_t i = 0; i < w; ++i) {
        window[static_cast<std::size_t>(i)] = x[entering];
        entering = next_position(entering, n);
    }
    sort_window(window.get(), w);

    const std::int32_t slot = a - 1;
    for (std::int32_t k = 0;; ++k) {
        medians[k] = window[static_cast<std::size_t>(slot)];
        if (k == n - 1) break;
        sorted_replace(window.get(), w, x[leaving], x[entering]);
        leaving = next_position(leaving, n);
        entering = next_position(entering, n);
    }
    return true;
}

}  // namespace quorvel::median
