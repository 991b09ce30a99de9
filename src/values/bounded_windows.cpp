// Windows with free bounds, a block of outputs at a time, as block_ranks.cpp takes whole
// windows: the values that a block's windows read are ranked among themselves and a counting
// table over those local ranks holds the current window. Each step puts in the values that
// enter and takes out those that leave, and the place read walks the table from where it was:
// with a block a few windows long the walk is a few counters a step. Bounds that jump (a gap in
// the positions) only cost the values that enter and leave.
#include "values/bounded_windows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "common/cancelled.hpp"
#include "common/checks.hpp"
#include "values/value_keys.hpp"
#include "values/word_sort.hpp"

namespace quorvel::values {

using checks::element;
using checks::fail;
using checks::text;

namespace {

template <class T>
bool is_nan_value(T v) noexcept {
    if constexpr (is_floating<T>)
        return std::isnan(v);
    else
        return false;
}

// Outputs per block: a few times the last window, so that the walk stays short and the values
// ranked again by the next block stay a small share.
std::size_t outputs_after(std::size_t window) {
    return std::clamp<std::size_t>(4 * window, 256, std::size_t{1} << 22);
}

template <class T>
struct Table {
    using K = key_t<T>;
    std::vector<K> keys;
    std::vector<std::uint64_t> words, spare;
    std::vector<std::int32_t> rank, counter;
    std::vector<T> sorted;
    word_counts count;

    // Ranks x[0 .. len) among themselves.
    void rank_values(const T* x, std::size_t len) {
        if (keys.size() < len) {
            keys.resize(len);
            words.resize(len);
            spare.resize(len);
            rank.resize(len);
            counter.resize(len);
            sorted.resize(len);
        }
        keys_of(x, len, keys.data());
        std::uint64_t* w = words.data();
        std::uint64_t* s = spare.data();
        sort_words(keys.data(), len, w, s, count);
        ranks_from_words(keys.data(), w, len, rank.data(), sorted.data());
        std::fill_n(counter.begin(), len, 0);
    }
};

// The window's table and the place it reads: b = counter[0] + ... + counter[m].
struct Walk {
    std::int32_t* c;
    std::int32_t m = -1;
    std::int64_t b = 0;
    std::int64_t held = 0;  // values in the window

    void put_in(std::int32_t r) noexcept {
        ++c[r];
        b += r <= m;
        ++held;
    }
    void take_out(std::int32_t r) noexcept {
        --c[r];
        b -= r <= m;
        --held;
    }
    // Moves m to the a-th smallest held value.
    void reach(std::int64_t a) noexcept {
        while (b < a) b += c[++m];
        while (b - c[m] >= a) b -= c[m--];
    }
    // The place after m's in the window's order.
    std::int32_t after(std::int64_t a) const noexcept {
        if (b > a) return m;
        std::int32_t next = m;
        do ++next;
        while (c[next] == 0);
        return next;
    }
};

}  // namespace

// What a window without a statistic yields: NaN. Integer outputs are asked for only where every
// window yields one (outputs_real), so reaching this for them is a fault of the caller.
template <class O>
O none() {
    if constexpr (std::is_floating_point_v<O>)
        return std::numeric_limits<O>::quiet_NaN();
    else
        throw std::logic_error("bounded windows: a window without a statistic in integer outputs");
}

template <class T, class O>
void by_bounds(std::span<const T> x, const median_options& o, std::size_t count,
               window_bounds& bounds, O* out) {
    Table<T> table;
    std::vector<std::size_t> lo, hi;
    std::size_t per_block = 1024;
    for (std::size_t first = 0; first < count;) {
        common::stop_if_asked();
        const std::size_t outputs = std::min(per_block, count - first);
        lo.resize(outputs);
        hi.resize(outputs);
        bounds.next(outputs, lo.data(), hi.data());
        const std::size_t base = lo.front();
        const std::size_t len = hi.back() - base;
        O* const o_block = out + first;
        if (len == 0) {
            std::fill_n(o_block, outputs, none<O>());
        } else {
            table.rank_values(x.data() + base, len);
            const std::int32_t* const r = table.rank.data();
            const T* const sorted = table.sorted.data();
            Walk walk{table.counter.data()};
            std::size_t in = base;  // the window is x[out_at .. in)
            std::size_t out_at = base;
            for (std::size_t j = 0; j < outputs; ++j) {
                for (; in < hi[j]; ++in)
                    if (!is_nan_value(x[in])) walk.put_in(r[in - base]);
                for (; out_at < lo[j]; ++out_at)
                    if (!is_nan_value(x[out_at])) walk.take_out(r[out_at - base]);
                const Read read = read_among(walk.held, o);
                if (read.slot < 0) {
                    o_block[j] = none<O>();
                    continue;
                }
                const std::int64_t a = read.slot + 1;
                walk.reach(a);
                const T low = sorted[walk.m];
                if constexpr (std::is_same_v<O, real_t<T>>)
                    o_block[j] = read.weight > 0 ? between(low, sorted[walk.after(a)], read.weight)
                                                 : static_cast<O>(low);
                else
                    o_block[j] = low;
            }
        }
        if constexpr (is_floating<T>) as_positive_zeros(o_block, outputs);
        per_block = outputs_after(hi.back() - lo.back());
        first += outputs;
    }
}

void cut_windows::next(std::size_t count, std::size_t* lo, std::size_t* hi) {
    for (std::size_t i = 0; i < count; ++i, ++at_) {
        const std::int64_t start = at_ - lead_;
        lo[i] = static_cast<std::size_t>(std::clamp<std::int64_t>(start, 0, n_));
        hi[i] = static_cast<std::size_t>(std::clamp<std::int64_t>(start + w_, 0, n_));
    }
}

template <class P>
void check_positions(std::size_t n, const position_window<P>& window) {
    const std::span<const P> p = window.positions;
    if (p.size() != n)
        fail("positions must hold one position per value: " + text(p.size()) + " positions for " +
             text(n) + " values");
    if constexpr (std::is_floating_point_v<P>) {
        if (!(window.width > 0) || !std::isfinite(window.width))
            fail("width must be finite and above 0: width = " + text(window.width));
        checks::all_finite("positions", p);
    } else {
        if (window.width <= 0) fail("width must be above 0: width = " + text(window.width));
    }
    for (std::size_t k = 1; k < p.size(); ++k)
        if (p[k] < p[k - 1])
            fail("positions must be non-decreasing: " + element("positions", k) + " = " +
                 text(p[k]) + " < " + element("positions", k - 1) + " = " + text(p[k - 1]));
    switch (window.closed) {
        case closed_side::right:
        case closed_side::left:
        case closed_side::both:
        case closed_side::neither:
            break;
        default:
            fail("closed must be right, left, both or neither: closed = " +
                 text(static_cast<std::int32_t>(window.closed)));
    }
}

namespace {

// Positions compared by their exact difference: in 128 bits for ticks, in double otherwise.
__extension__ typedef __int128 wide_ticks;
template <class P>
using difference_t = std::conditional_t<std::is_floating_point_v<P>, double, wide_ticks>;

}  // namespace

// Sample s lies in the window of sample `at` when scale (p[s] - t) + lower > 0 (>= 0 with the
// left end closed) and upper - scale (p[s] - t) > 0 (>= 0 with the right end closed), t =
// p[at]; scale is 2 for a centred window, whose ends lie half a width away.
template <class P>
bool position_bounds<P>::after_lower(std::size_t s, std::size_t at) const noexcept {
    using D = difference_t<P>;
    const D scale = align_ == alignment::center ? 2 : 1;
    const D lower = align_ == alignment::left ? D(0) : D(width_);
    const D v = scale * (D(p_[s]) - D(p_[at])) + lower;
    const bool closed = closed_ == closed_side::left || closed_ == closed_side::both;
    return closed ? v >= 0 : v > 0;
}

template <class P>
bool position_bounds<P>::before_upper(std::size_t s, std::size_t at) const noexcept {
    using D = difference_t<P>;
    const D scale = align_ == alignment::center ? 2 : 1;
    const D upper = align_ == alignment::right ? D(0) : D(width_);
    const D v = upper - scale * (D(p_[s]) - D(p_[at]));
    const bool closed = closed_ == closed_side::right || closed_ == closed_side::both;
    return closed ? v >= 0 : v > 0;
}

// A window that ends (or starts) at its sample ends there in the samples' order, as pandas'
// rolling windows do: of samples at the same position, those after it (or before it) are not
// in its window. A centred window takes every sample by position.
template <class P>
void position_bounds<P>::next(std::size_t count, std::size_t* lo, std::size_t* hi) {
    const std::size_t n = p_.size();
    const bool left_closed = closed_ == closed_side::left || closed_ == closed_side::both;
    const bool right_closed = closed_ == closed_side::right || closed_ == closed_side::both;
    for (std::size_t i = 0; i < count; ++i, ++at_) {
        if (align_ == alignment::left) {
            lo_ = at_ + (left_closed ? 0 : 1);
        } else {
            while (lo_ < n && !after_lower(lo_, at_)) ++lo_;
        }
        if (align_ == alignment::right) {
            hi_ = at_ + (right_closed ? 1 : 0);
        } else {
            if (hi_ < lo_) hi_ = lo_;
            while (hi_ < n && before_upper(hi_, at_)) ++hi_;
        }
        lo[i] = lo_;
        hi[i] = std::max(hi_, lo_);
    }
}

template void check_positions<double>(std::size_t, const position_window<double>&);
template void check_positions<std::int64_t>(std::size_t, const position_window<std::int64_t>&);
template class position_bounds<double>;
template class position_bounds<std::int64_t>;

#define QUORVEL_BOUNDS(T, O)                                                         \
    template void by_bounds<T, O>(std::span<const T>, const median_options&, std::size_t, \
                                  window_bounds&, O*);
QUORVEL_BOUNDS(double, double)
QUORVEL_BOUNDS(float, float)
QUORVEL_BOUNDS(std::int32_t, std::int32_t)
QUORVEL_BOUNDS(std::int32_t, double)
QUORVEL_BOUNDS(std::int64_t, std::int64_t)
QUORVEL_BOUNDS(std::int64_t, double)
#undef QUORVEL_BOUNDS

}  // namespace quorvel::values
