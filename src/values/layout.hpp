// Where the windows of a call lie and which place each reads, shared by every route. The
// windows are laid end to end on an extended signal: window k holds positions k .. k + w - 1.
// Position p is sample p of a linear signal, and sample p - lead mod n of a circular one, the
// lead a - 1 with a = (w + 1) / 2 the lower median's place, so that circular window k is
// centred on sample k (one sample further forward than back for an even window).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "median/circular.hpp"

namespace quorvel::values {

struct Layout {
    std::size_t n;
    std::int32_t w;
    bool circular;
    std::size_t count;   // outputs: n - w + 1 (linear) or n (circular)
    std::size_t length;  // positions of the extended signal: count + w - 1
    std::int64_t lead;   // circular window k starts lead samples before sample k

    std::size_t sample(std::size_t p) const noexcept {
        if (!circular) return p;
        return static_cast<std::size_t>(
            median::wrap(static_cast<std::int64_t>(p) - lead, static_cast<std::int32_t>(n)));
    }
};

// For sizes already checked: 1 <= w <= n linear, w <= 2n + 2 circular.
inline Layout layout_of(std::size_t n, std::int32_t w, bool circular) noexcept {
    const auto width = static_cast<std::size_t>(w);
    const std::size_t count = circular ? n : n - width + 1;
    return {n, w, circular, count, count + width - 1, median::circular_lead(w)};
}

// The place each window reads: `place` (from 1) in every window or, where NaNs are left out,
// slot[k] (from 0; -1 for a window that yields NaN) in window k. place 0: no window yields.
// Where the statistic lies between two places (window_reads.hpp), the weight of the next one:
// `weight` in every window, or weights[k] in window k (0: the place alone).
struct Reads {
    std::int32_t place;
    std::vector<std::int32_t> slot;  // empty when every window reads `place`
    double weight = 0;
    std::vector<double> weights;  // empty unless slot is given and some window reads two places

    const std::int32_t* slots() const noexcept { return slot.empty() ? nullptr : slot.data(); }
    bool pairs() const noexcept { return slot.empty() ? weight > 0 : !weights.empty(); }
};

// value_at(sample) at positions first .. first + length - 1 of the extended signal.
template <class T, class ValueAt>
std::vector<T> laid_out(const Layout& l, std::size_t first, std::size_t length, ValueAt value_at) {
    std::vector<T> e(length);
    for (std::size_t p = 0; p < length; ++p) e[p] = value_at(l.sample(first + p));
    return e;
}

// Runs linear(values, size, out), which writes the windows of values[0 .. size) from out on,
// over every window of the layout: on the signal itself where the windows lie inside it, on a
// copy only of the positions of the windows that wrap around the circle.
template <class T, class Linear, class O>
void over_windows(std::span<const T> x, const Layout& l, Linear linear, O* out) {
    const auto width = static_cast<std::size_t>(l.w);
    const auto at = [&](std::size_t s) { return x[s]; };
    if (!l.circular) {
        linear(x.data(), l.n, out);
        return;
    }
    if (l.n < 2 * width) {
        const std::vector<T> e = laid_out<T>(l, 0, l.length, at);
        linear(e.data(), e.size(), out);
        return;
    }
    const auto head = static_cast<std::size_t>(l.lead);  // outputs before the inside ones
    const std::size_t tail = width - 1 - head;           // outputs after them
    if (head > 0) {
        const std::vector<T> e = laid_out<T>(l, 0, head + width - 1, at);
        linear(e.data(), e.size(), out);
    }
    linear(x.data(), l.n, out + head);
    if (tail > 0) {
        const std::size_t first = l.n - tail;
        const std::vector<T> e = laid_out<T>(l, first, tail + width - 1, at);
        linear(e.data(), e.size(), out + first);
    }
}

}  // namespace quorvel::values
