#include "median/counting_table.hpp"

#include <algorithm>

#include "common/scratch.hpp"
#include "median/circular.hpp"
#include "median/sorted_window.hpp"

namespace quorvel::median {

bool is_rank_signal(std::span<const std::int32_t> signal) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    // One unsigned comparison per value tests 0 <= v < n.
    return std::all_of(signal.begin(), signal.end(), [n](std::int32_t v) {
        return static_cast<std::uint32_t>(v) < static_cast<std::uint32_t>(n);
    });
}

void table_replace(TableMedian& t, std::int32_t leaving, std::int32_t entering) noexcept {
    std::int32_t* counter = t.counter;
    std::int32_t m = t.m;
    // The leaving sample is taken off first: b can be w = INT32_MAX (a circular window of any
    // length) but is never below a >= 1, so neither step leaves the int32 range.
    std::int32_t b = t.b - (leaving <= m) + (entering <= m);
    --counter[leaving];
    ++counter[entering];
    while (b < t.a) b += counter[++m];
    while (b - counter[m] >= t.a) b -= counter[m--];
    t.m = m;
    t.b = b;
}

namespace {

// Clears the table, counts the first window into it and walks to its lower median.
// `first` is the sample at the window's first position and the window runs on from there
// for w samples, wrapping at n.
TableMedian start_table(std::int32_t* counter, std::span<const std::int32_t> signal,
                        std::int32_t first, std::int32_t w) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    std::fill_n(counter, n, 0);
    std::int32_t p = first;
    for (std::int32_t i = 0; i < w; ++i) {
        ++counter[signal[static_cast<std::size_t>(p)]];
        p = next_position(p, n);
    }
    TableMedian t{counter, median_place(w), -1, 0};
    while (t.b < t.a) t.b += counter[++t.m];
    return t;
}

}  // namespace

bool table_mmedian(std::span<const std::int32_t> signal, std::int32_t w,
                   std::int32_t* medians) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    if (w < 1 || w > n) return true;  // before any sample is read
    if (!is_rank_signal(signal)) return heap_mmedian(signal, w, medians);
    Scratch<std::int32_t> counter(static_cast<std::size_t>(n));
    if (!counter.ok()) return false;

    const std::int32_t* x = signal.data();
    TableMedian t = start_table(counter.get(), signal, 0, w);
    const std::int32_t last = n - w;
    for (std::int32_t k = 0;; ++k) {
        medians[k] = t.m;
        if (k == last) break;
        table_replace(t, x[k], x[k + w]);
    }
    return true;
}

bool table_mmedian_c(std::span<const std::int32_t> signal, std::int32_t w,
                     std::int32_t* medians) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    if (n < 1 || w < 1) return true;
    if (!is_rank_signal(signal)) return heap_mmedian_c(signal, w, medians);
    Scratch<std::int32_t> counter(static_cast<std::size_t>(n));
    if (!counter.ok()) return false;

    const std::int32_t* x = signal.data();
    const std::int32_t a = median_place(w);
    std::int32_t leaving = wrap(-static_cast<std::int64_t>(a - 1), n);
    std::int32_t entering = wrap(static_cast<std::int64_t>(w) - a + 1, n);
    TableMedian t = start_table(counter.get(), signal, leaving, w);
    for (std::int32_t k = 0;; ++k) {
        medians[k] = t.m;
        if (k == n - 1) break;
        table_replace(t, x[leaving], x[entering]);
        leaving = next_position(leaving, n);
        entering = next_position(entering, n);
    }
    return true;
}

}  // namespace quorvel::median
