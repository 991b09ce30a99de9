#include "median/sorted_window.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/scratch.hpp"
#include "common/stop.hpp"
#include "median/circular.hpp"
#include "median/median_of_three.hpp"
#include "median/window_in_registers.hpp"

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

// The first slots holding a value not below `leaving` and not below `entering`, in 0..count.
struct Slots {
    std::int32_t leaving;
    std::int32_t entering;
};

// One slide of a short window in one branch-free pass, with no search: the window without
// `leaving` is v[i] = w[i] if w[i] < leaving, else w[i + 1]; with `entering` put in, slot i
// holds v[i] if v[i] < entering, else the larger of v[i - 1] and entering (v[-1] below every
// value, v[count - 1] above every value); as v ascends that is min(v[i], max(v[i - 1],
// entering)), which compiles to conditional moves. Each slot needs only the old values at i
// and i + 1 and the v of the slot before, so the pass runs in place from the front.
// The window's ends after a step, known to the sweep that wrote them.
struct Ends {
    std::int32_t smallest;
    std::int32_t largest;
};

QUORVEL_INLINE_BODY Ends sweep_step(std::int32_t* window, std::int32_t count, std::int32_t leaving,
                                    std::int32_t entering) noexcept {
    const std::int32_t smallest =
        count > 1 ? std::min(window[0] < leaving ? window[0] : window[1], entering) : entering;
    std::int32_t before = entering;  // max(v[-1], entering)
    std::int32_t here = window[0];
    for (std::int32_t i = 0; i + 1 < count; ++i) {
        const std::int32_t next = window[i + 1];
        const std::int32_t v = here < leaving ? here : next;
        window[i] = std::min(v, before);  // v when v < entering; else v[i - 1] <= v
        before = std::max(v, entering);
        here = next;
    }
    window[count - 1] = before;
    return {smallest, before};
}

// Eight window slots as one vector value (two halves on the baseline, one AVX2 register).
// These helpers are always inlined, so no vector crosses a call and the ABI note about
// passing 32-byte vectors without AVX does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using Lanes = std::int32_t __attribute__((vector_size(32)));
constexpr std::int32_t lanes = 8;
using Half = std::int32_t __attribute__((vector_size(16)));

QUORVEL_INLINE_BODY Lanes load_lanes(const std::int32_t* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QUORVEL_INLINE_BODY void store_lanes(std::int32_t* p, Lanes v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// sweep_step eight slots at a time. Slot i needs the old values at i - 1, i and i + 1, so
// each block of eight is loaded before the block before it is stored; slot 0 and the last
// slots, whose neighbours lie outside the window, go one at a time.
QUORVEL_INLINE_BODY Ends sweep_step_lanes(std::int32_t* window, std::int32_t count,
                                          std::int32_t leaving, std::int32_t entering) noexcept {
    const Lanes out = {leaving, leaving, leaving, leaving, leaving, leaving, leaving, leaving};
    const Lanes in = {entering, entering, entering, entering,
                      entering, entering, entering, entering};
    const std::int32_t v0 = window[0] < leaving ? window[0] : window[1];
    // Blocks start at 1, 9, 17, ... while slots up to start + 8 exist.
    std::int32_t i = 1;
    Lanes before_block = load_lanes(window);
    Lanes here_block = load_lanes(window + 1);
    Lanes next_block = load_lanes(window + 2);
    window[0] = std::min(v0, entering);
    Lanes v{};
    for (;;) {
        const Lanes v_before = before_block < out ? before_block : here_block;
        v = here_block < out ? here_block : next_block;
        const Lanes floor = v_before > in ? v_before : in;
        const Lanes result = v < floor ? v : floor;
        const std::int32_t start = i + lanes;
        if (start + lanes > count - 1) {
            store_lanes(window + i, result);
            i = start;
            break;
        }
        before_block = load_lanes(window + start - 1);
        here_block = load_lanes(window + start);
        next_block = load_lanes(window + start + 1);
        store_lanes(window + i, result);
        i = start;
    }
    std::int32_t before = std::max(v[lanes - 1], entering);
    std::int32_t here = window[i];
    for (; i + 1 < count; ++i) {
        const std::int32_t next = window[i + 1];
        const std::int32_t vi = here < leaving ? here : next;
        window[i] = std::min(vi, before);
        before = std::max(vi, entering);
        here = next;
    }
    window[count - 1] = before;
    return {std::min(v0, entering), before};
}

// Slots counted by vector compares where the bisection ends.
constexpr std::int32_t scanned = 64;

// How many of the `scanned` slots from p hold a value below v.
QUORVEL_INLINE_BODY std::int32_t count_below(const std::int32_t* p, std::int32_t v) noexcept {
    const Lanes value = {v, v, v, v, v, v, v, v};
    Lanes below{};
    for (std::int32_t i = 0; i < scanned; i += lanes)
        below += load_lanes(p + i) < value;  // -1 each
    // Folded in halves, so the eight lane counts are added by three vector adds.
    Half low;
    Half high;
    std::memcpy(&low, &below, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&below) + sizeof low, sizeof high);
    Half sum = low + high;
    // __builtin_shufflevector: understood by both GCC (12 on) and Clang.
    sum += __builtin_shufflevector(sum, sum, 2, 3, 0, 1);
    sum += __builtin_shufflevector(sum, sum, 1, 0, 3, 2);
    return -sum[0];
}

// Both Slots of a window longer than `scanned`, found together by one branch-free bisection
// (each halving a conditional move, not a jump the processor has to guess, the two searches
// overlapping) that stops once each slot is known within `scanned` slots; a count of the
// values below it over `scanned` slots that cover that range (slots before it hold smaller
// values, slots after it larger ones) finishes the search without more dependent loads.
QUORVEL_INLINE_BODY Slots first_not_below(const std::int32_t* window, std::int32_t count,
                                          std::int32_t leaving, std::int32_t entering) noexcept {
    const std::int32_t* lo_out = window;
    const std::int32_t* lo_in = window;
    std::int32_t len = count;
    while (len > scanned) {
        const std::int32_t half = len / 2;
        lo_out += lo_out[half] < leaving ? half : 0;
        lo_in += lo_in[half] < entering ? half : 0;
        len -= half;
    }
    const std::int32_t* last_start = window + count - scanned;
    const std::int32_t* from_out = std::min(lo_out, last_start);
    const std::int32_t* from_in = std::min(lo_in, last_start);
    return {static_cast<std::int32_t>(from_out - window) + count_below(from_out, leaving),
            static_cast<std::int32_t>(from_in - window) + count_below(from_in, entering)};
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Windows up to this length slide by a sweep; longer ones by two searches and a move.
constexpr std::int32_t longest_swept_one_by_one = 16;
constexpr std::int32_t longest_swept = 384;
static_assert(longest_swept_one_by_one >= lanes + 2, "a block needs ten slots");

// Free slots on each side of a window in its buffer: a whole number of cache lines, so that
// the window lies across lines as the buffer does.
inline std::int32_t room_around(std::int32_t w) noexcept {
    constexpr std::int32_t line = 16;
    return (std::min(w, std::int32_t{1} << 16) + line - 1) / line * line;
}

// Slots of the buffer a window of w values is kept in, its values starting at room_around(w).
inline std::size_t buffer_slots(std::int32_t w) noexcept {
    return static_cast<std::size_t>(w) + 2 * static_cast<std::size_t>(room_around(w));
}

// One slide of a long window whose Slots are known: the run between the two slots moves one
// place towards the leaving value's slot; chosen by conditional moves, as the direction is a
// coin toss on most signals.
QUORVEL_INLINE_BODY void move_at(std::int32_t* window, Slots s, std::int32_t entering) noexcept {
    const bool down = s.entering > s.leaving;
    const std::int32_t to = down ? s.leaving : s.entering + 1;
    const std::int32_t from = down ? s.leaving + 1 : s.entering;
    const std::int32_t len = down ? s.entering - 1 - s.leaving : s.leaving - s.entering;
    std::memmove(window + to, window + from, static_cast<std::size_t>(len) * sizeof(std::int32_t));
    window[down ? s.entering - 1 : s.entering] = entering;
}

// A long window's values lie in a buffer with room_around(w) free slots on each side, so
// that a step may instead move the two outer runs, the values below both slots and those above
// both, one place the other way: the window then starts one slot up or down the buffer. When
// the leaving and the entering values lie at opposite ends of the order (a trend) that moves
// almost nothing where the run between them is the whole window.
struct Run {
    std::int32_t* first;        // the window's smallest value
    std::int32_t* lowest;       // the buffer's first slot
    std::int32_t* past_highest; // one past the buffer's last slot
};

inline Run run_in(std::int32_t* buffer, std::int32_t w) noexcept {
    return {buffer + room_around(w), buffer, buffer + buffer_slots(w)};
}

// Puts the window back in the middle of its buffer once it has drifted to an end; with room
// of the order of w that costs about a slot a step.
inline void recentre(Run& r, std::int32_t w) noexcept {
    std::int32_t* middle = r.lowest + room_around(w);
    std::memmove(middle, r.first, static_cast<std::size_t>(w) * sizeof(std::int32_t));
    r.first = middle;
}

QUORVEL_INLINE_BODY void move_around(Run& r, std::int32_t w, Slots s,
                                     std::int32_t entering) noexcept {
    const auto bytes = [](std::int32_t count) {
        return static_cast<std::size_t>(count) * sizeof(std::int32_t);
    };
    if (s.entering > s.leaving) {  // the window moves one slot up
        if (r.first + w >= r.past_highest) recentre(r, w);
        std::int32_t* f = r.first;
        std::memmove(f + 1, f, bytes(s.leaving));
        std::memmove(f + s.entering + 1, f + s.entering, bytes(w - s.entering));
        f[s.entering] = entering;
        r.first = f + 1;
    } else {  // one slot down
        if (r.first == r.lowest) recentre(r, w);
        std::int32_t* f = r.first;
        std::memmove(f - 1, f, bytes(s.entering));
        std::memmove(f + s.leaving, f + s.leaving + 1, bytes(w - 1 - s.leaving));
        f[s.entering - 1] = entering;
        r.first = f - 1;
    }
}

// Moves the values between the two slots, or the two outer runs where they are fewer; the
// outer runs are two moves and may need a recentring, so they must be clearly fewer.
QUORVEL_INLINE_BODY void move_fewer(Run& r, std::int32_t w, Slots s,
                                    std::int32_t entering) noexcept {
    const std::int32_t between =
        s.entering > s.leaving ? s.entering - 1 - s.leaving : s.leaving - s.entering;
    if (2 * static_cast<std::int64_t>(between) > static_cast<std::int64_t>(w) + 64)
        move_around(r, w, s, entering);
    else
        move_at(r.first, s, entering);
}

// A slot of Slots is the number of window values below the value it is for, so after a step
// that took `leaving` out and put `entering` in, it changes by the two comparisons alone.
QUORVEL_INLINE_BODY std::int32_t slot_after(std::int32_t slot, std::int32_t v, std::int32_t leaving,
                                            std::int32_t entering) noexcept {
    return slot - (leaving < v) + (entering < v);
}

QUORVEL_INLINE_BODY Slots slots_after(Slots before, std::int32_t leaving, std::int32_t entering,
                                      std::int32_t next_leaving,
                                      std::int32_t next_entering) noexcept {
    return {slot_after(before.leaving, next_leaving, leaving, entering),
            slot_after(before.entering, next_entering, leaving, entering)};
}

static_assert(longest_swept >= scanned, "the long search needs `scanned` slots");



// A short window swept in place, one slot at a time or (`by_lanes`) eight at a time. On a
// trend the leaving value is the window's smallest and the entering one above its largest, or
// the other way round: the window then moves a slot up or down its buffer with one store, not
// a sweep. The test costs a sweep elsewhere a tenth or more, so it is made only where a sample
// of the signal's steps says they are mostly such (`on_trend`).
template <bool by_lanes, bool on_trend>
struct SweptInBuffer {
    Run r;
    std::int32_t w;
    std::int32_t slot;
    Ends ends;  // kept in registers: read back from the window, a step would wait for the last

    QUORVEL_INLINE_BODY static SweptInBuffer from(std::int32_t* buffer, std::int32_t w,
                                                  std::int32_t slot) noexcept {
        const Run r = run_in(buffer, w);
        return {r, w, slot, {r.first[0], r.first[w - 1]}};
    }

    QUORVEL_INLINE_BODY std::int32_t median() const noexcept { return r.first[slot]; }

    QUORVEL_INLINE_BODY Ends sweep(std::int32_t leaving, std::int32_t entering) noexcept {
        if constexpr (by_lanes)
            return sweep_step_lanes(r.first, w, leaving, entering);
        else
            return sweep_step(r.first, w, leaving, entering);
    }

    QUORVEL_INLINE_BODY void step(std::int32_t leaving, std::int32_t entering) noexcept {
        if constexpr (!on_trend) {
            (void)sweep(leaving, entering);
            return;
        }
        // Each test is one branch: `&` rather than `&&`, and the entering value beyond the
        // window's end strictly, since on a signal of many ties the leaving value is often the
        // smallest and the entering one often equal to the largest.
        const bool up = (leaving == ends.smallest) & (entering > ends.largest);
        const bool down = (leaving == ends.largest) & (entering < ends.smallest);
        if (up) {
            if (r.first + w >= r.past_highest) recentre(r, w);
            r.first[w] = entering;
            ++r.first;
            ends = {r.first[0], entering};
        } else if (down) {
            if (r.first == r.lowest) recentre(r, w);
            r.first[-1] = entering;
            --r.first;
            ends = {entering, r.first[w - 1]};
        } else {
            ends = sweep(leaving, entering);
        }
    }
};

// True when most of the steps sampled over the circle of n samples (windows of w from position
// `first` + k, wrapping) take the window's smallest value out and put one above its largest
// in, or the other way round. Up to 64 steps of w samples, no more than a quarter of the
// samples the whole slide reads, so that the test costs a short signal little.
bool mostly_trend(const std::int32_t* x, std::int32_t n, std::int32_t w,
                  std::int32_t first) noexcept {
    const auto steps = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(n) / (4 * static_cast<std::int64_t>(w)), 1, 64));
    std::int32_t trend_steps = 0;
    for (std::int32_t j = 0; j < steps; ++j) {
        std::int32_t p = wrap(first + static_cast<std::int64_t>(n) * j / steps, n);
        const std::int32_t leaving = x[p];
        std::int32_t smallest = leaving;
        std::int32_t largest = leaving;
        for (std::int32_t i = 1; i < w; ++i) {
            p = next_position(p, n);
            smallest = std::min(smallest, x[p]);
            largest = std::max(largest, x[p]);
        }
        const std::int32_t entering = x[next_position(p, n)];
        trend_steps += (leaving == smallest && entering > largest) ||
                       (leaving == largest && entering < smallest);
    }
    return 2 * trend_steps > steps;
}

// The slide loops of a short window, whatever holds it: `median()` reads the slot asked
// for and `step()` slides the window.
template <class Swept>
QUORVEL_INLINE_BODY void sweep_linear(const std::int32_t* x, std::int32_t n, std::int32_t w,
                                      Swept window, std::int32_t* medians) noexcept {
    const std::int32_t last = n - w;
    for (std::int32_t k = 0;; ++k) {
        medians[k] = window.median();
        if (k == last) break;
        window.step(x[k], x[k + w]);
    }
}

template <class Swept>
QUORVEL_INLINE_BODY void sweep_circular(const std::int32_t* x, std::int32_t n,
                                        std::int32_t leaving, std::int32_t entering,
                                        Swept window, std::int32_t* medians) noexcept {
    for (std::int32_t k = 0;; ++k) {
        medians[k] = window.median();
        if (k == n - 1) break;
        window.step(x[leaving], x[entering]);
        leaving = next_position(leaving, n);
        entering = next_position(entering, n);
    }
}

// A short window's slide loops, with the trend's short cut or without.
template <bool by_lanes>
QUORVEL_INLINE_BODY void sweep_linear_in_buffer(const std::int32_t* x, std::int32_t n,
                                                std::int32_t w, std::int32_t slot, bool trend,
                                                std::int32_t* window,
                                                std::int32_t* medians) noexcept {
    if (trend)
        sweep_linear(x, n, w, SweptInBuffer<by_lanes, true>::from(window, w, slot), medians);
    else
        sweep_linear(x, n, w, SweptInBuffer<by_lanes, false>::from(window, w, slot), medians);
}

template <bool by_lanes>
QUORVEL_INLINE_BODY void sweep_circular_in_buffer(const std::int32_t* x, std::int32_t n,
                                                  std::int32_t w, std::int32_t slot,
                                                  std::int32_t leaving, std::int32_t entering,
                                                  bool trend, std::int32_t* window,
                                                  std::int32_t* medians) noexcept {
    using Trend = SweptInBuffer<by_lanes, true>;
    using Plain = SweptInBuffer<by_lanes, false>;
    if (trend)
        sweep_circular(x, n, leaving, entering, Trend::from(window, w, slot), medians);
    else
        sweep_circular(x, n, leaving, entering, Plain::from(window, w, slot), medians);
}

// A step of a long window moves up to w slots, so its slide loops run in stretches of a few
// hundred steps and read the caller's stop flag (common/stop.hpp) between them: a stretch
// ends where the loop tested for its last step, so no step costs more. A stopped loop leaves
// the medians past it unwritten.
constexpr std::int32_t steps_per_stop_read = 256;

// The last step of the stretch that starts at step k.
[[nodiscard]] inline std::int32_t next_stop_read(std::int32_t k, std::int32_t last) noexcept {
    return last - k > steps_per_stop_read ? k + steps_per_stop_read : last;
}

// The slide loops of a long window search one step ahead: the Slots of the next step are
// found on the window before this step's move and then corrected by slots_after. So a move
// never waits for the search that follows the move before it, and the two overlap.
QUORVEL_INLINE_BODY void slide_linear_body(const std::int32_t* x, std::int32_t n, std::int32_t w,
                                           std::int32_t slot, std::int32_t* window,
                                           std::int32_t* medians) noexcept {
    const std::int32_t last = n - w;
    if (w <= longest_swept) {
        const bool trend = mostly_trend(x, n, w, 0);
        if (w <= longest_swept_one_by_one)
            sweep_linear_in_buffer<false>(x, n, w, slot, trend, window, medians);
        else
            sweep_linear_in_buffer<true>(x, n, w, slot, trend, window, medians);
        return;
    }
    Run r = run_in(window, w);
    Slots s{};
    if (last > 0) s = first_not_below(r.first, w, x[0], x[w]);
    const common::StopFlag stop = common::stop_flag();
    for (std::int32_t k = 0;;) {
        const std::int32_t until = next_stop_read(k, last);
        for (;; ++k) {
            medians[k] = r.first[slot];
            if (k == until) break;
            const std::int32_t leaving = x[k];
            const std::int32_t entering = x[k + w];
            if (k + 1 == last) {
                move_fewer(r, w, s, entering);
                continue;
            }
            const std::int32_t next_leaving = x[k + 1];
            const std::int32_t next_entering = x[k + 1 + w];
            const Slots next = first_not_below(r.first, w, next_leaving, next_entering);
            move_fewer(r, w, s, entering);
            s = slots_after(next, leaving, entering, next_leaving, next_entering);
        }
        if (k == last || stop.requested()) return;
    }
}

QUORVEL_INLINE_BODY void slide_circular_body(const std::int32_t* x, std::int32_t n, std::int32_t w,
                                             std::int32_t slot, std::int32_t leaving,
                                             std::int32_t entering, std::int32_t* window,
                                             std::int32_t* medians) noexcept {
    if (w <= longest_swept) {
        const bool trend = mostly_trend(x, n, w, leaving);
        if (w <= longest_swept_one_by_one)
            sweep_circular_in_buffer<false>(x, n, w, slot, leaving, entering, trend, window,
                                            medians);
        else
            sweep_circular_in_buffer<true>(x, n, w, slot, leaving, entering, trend, window,
                                           medians);
        return;
    }
    Run r = run_in(window, w);
    Slots s{};
    if (n > 1) s = first_not_below(r.first, w, x[leaving], x[entering]);
    const common::StopFlag stop = common::stop_flag();
    for (std::int32_t k = 0;;) {
        const std::int32_t until = next_stop_read(k, n - 1);
        for (;; ++k) {
            medians[k] = r.first[slot];
            if (k == until) break;
            const std::int32_t out = x[leaving];
            const std::int32_t in = x[entering];
            leaving = next_position(leaving, n);
            entering = next_position(entering, n);
            if (k + 1 == n - 1) {
                move_fewer(r, w, s, in);
                continue;
            }
            const std::int32_t next_out = x[leaving];
            const std::int32_t next_in = x[entering];
            const Slots next = first_not_below(r.first, w, next_out, next_in);
            move_fewer(r, w, s, in);
            s = slots_after(next, out, in, next_out, next_in);
        }
        if (k == n - 1 || stop.requested()) return;
    }
}

void slide_linear(const std::int32_t* x, std::int32_t n, std::int32_t w, std::int32_t slot,
                  std::int32_t* window, std::int32_t* medians) noexcept {
    slide_linear_body(x, n, w, slot, window, medians);
}

void slide_circular(const std::int32_t* x, std::int32_t n, std::int32_t w, std::int32_t slot,
                    std::int32_t leaving, std::int32_t entering, std::int32_t* window,
                    std::int32_t* medians) noexcept {
    slide_circular_body(x, n, w, slot, leaving, entering, window, medians);
}

#if QUORVEL_HAS_AVX2_PATH
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
// A window of up to 16 values held in two AVX2 registers, slots w..15 holding INT32_MAX, and
// swept there: the slide is the same min/max formula as sweep_step, its neighbours w[i - 1]
// and w[i + 1] brought by lane shifts instead of loads, so that a step waits for no store of
// the step before, only for a few register operations.
struct SweptInRegisters {
    Lanes low;         // slots 0..7
    Lanes high;        // slots 8..15
    Lanes floor_low;   // INT32_MIN in the window's slots, INT32_MAX past them
    Lanes floor_high;
    std::int32_t slot;

    QUORVEL_INLINE_BODY static SweptInRegisters from(const std::int32_t* window, std::int32_t w,
                                                     std::int32_t slot) noexcept {
        std::int32_t slots[2 * lanes];
        std::int32_t floors[2 * lanes];
        for (std::int32_t i = 0; i < 2 * lanes; ++i) {
            slots[i] = i < w ? window[i] : INT32_MAX;
            floors[i] = i < w ? INT32_MIN : INT32_MAX;
        }
        return {load_lanes(slots), load_lanes(slots + lanes), load_lanes(floors),
                load_lanes(floors + lanes), slot};
    }

    QUORVEL_INLINE_BODY std::int32_t median() const noexcept {
        return slot < lanes ? low[slot] : high[slot - lanes];
    }

    QUORVEL_INLINE_BODY void step(std::int32_t leaving, std::int32_t entering) noexcept {
        const Lanes out = {leaving, leaving, leaving, leaving, leaving, leaving, leaving, leaving};
        const Lanes in = {entering, entering, entering, entering,
                          entering, entering, entering, entering};
        const Lanes top = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                           INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
        const Lanes bottom = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN,
                              INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
        // The window one slot on (w[i + 1]) and one slot back (w[i - 1]).
        const Lanes next_low = __builtin_shufflevector(low, high, 1, 2, 3, 4, 5, 6, 7, 8);
        const Lanes next_high = __builtin_shufflevector(high, top, 1, 2, 3, 4, 5, 6, 7, 8);
        const Lanes back_low = __builtin_shufflevector(bottom, low, 7, 8, 9, 10, 11, 12, 13, 14);
        const Lanes back_high = __builtin_shufflevector(low, high, 7, 8, 9, 10, 11, 12, 13, 14);
        // v[i] = w[i] < leaving ? w[i] : w[i + 1], and v[i - 1] likewise.
        const Lanes v_low = low < out ? low : next_low;
        const Lanes v_high = high < out ? high : next_high;
        const Lanes before_low = back_low < out ? back_low : low;
        const Lanes before_high = back_high < out ? back_high : high;
        // min(v[i], max(v[i - 1], entering)); the slots past the window stay at INT32_MAX.
        const Lanes in_low = in > floor_low ? in : floor_low;
        const Lanes in_high = in > floor_high ? in : floor_high;
        const Lanes floor_l = before_low > in_low ? before_low : in_low;
        const Lanes floor_h = before_high > in_high ? before_high : in_high;
        low = v_low < floor_l ? v_low : floor_l;
        high = v_high < floor_h ? v_high : floor_h;
    }
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

QUORVEL_TARGET_AVX2 void slide_linear_avx2(const std::int32_t* x, std::int32_t n, std::int32_t w,
                                           std::int32_t slot, std::int32_t* window,
                                           std::int32_t* medians) noexcept {
    if (w <= 2 * lanes && !mostly_trend(x, n, w, 0)) {
        sweep_linear(x, n, w, SweptInRegisters::from(window + room_around(w), w, slot), medians);
        return;
    }
    slide_linear_body(x, n, w, slot, window, medians);
}

QUORVEL_TARGET_AVX2 void slide_circular_avx2(const std::int32_t* x, std::int32_t n, std::int32_t w,
                                             std::int32_t slot, std::int32_t leaving,
                                             std::int32_t entering, std::int32_t* window,
                                             std::int32_t* medians) noexcept {
    if (w <= 2 * lanes && !mostly_trend(x, n, w, leaving)) {
        sweep_circular(x, n, leaving, entering,
                       SweptInRegisters::from(window + room_around(w), w, slot), medians);
        return;
    }
    slide_circular_body(x, n, w, slot, leaving, entering, window, medians);
}

// Windows of 2 to longest_swept values on AVX-512: the window in registers (at most 24
// vectors of 16 ranks), two side by side up to 8 vectors, where the signal does not mostly
// trend (there a step of the buffer's short cut costs less). The AVX2 copy keeps its sweeps.
// bench_median, n = 1e6, not trending: w = 4 and 15 4.0 to 2.6 ns an output, w = 101 13.2 to
// 3.2.
constexpr std::int32_t most_vectors_512 = (longest_swept + 15) / 16;

// Window k of a circle of n starts at position `first` + k and ends before `after` + k,
// modulo n; first, after < n and k < n.
struct CircularRanks {
    const std::int32_t* x;
    std::int32_t n;
    std::int32_t first;
    std::int32_t after;
    QUORVEL_INLINE_BODY std::int32_t at(std::int32_t from, std::size_t k) const noexcept {
        std::int64_t p = from + static_cast<std::int64_t>(k);
        p -= p >= n ? n : 0;
        return x[p];
    }
    QUORVEL_INLINE_BODY std::int32_t leaving(std::size_t k) const noexcept { return at(first, k); }
    QUORVEL_INLINE_BODY std::int32_t entering(std::size_t k) const noexcept { return at(after, k); }
};

[[nodiscard]] inline bool in_registers_512(std::int32_t w, std::size_t count) noexcept {
    return w >= 2 && w <= longest_swept && count >= 2;
}

// Slides `count` windows of w in registers, window 0 sorted in `sorted`; sample(k, i) gives
// sample i of window k, for the second window of a side-by-side pair.
template <class Source, class Sample>
void slide_in_registers_512(const Source& source, std::size_t count, std::int32_t w,
                            std::int32_t slot, const std::int32_t* sorted, Sample sample,
                            std::int32_t* medians) noexcept {
    std::int32_t second[longest_swept];
    if (two_windows_for(Isa::avx512, vectors_for<std::int32_t>(Isa::avx512, w))) {
        const std::size_t half = count / 2;
        for (std::int32_t i = 0; i < w; ++i) second[i] = sample(half, i);
        std::sort(second, second + w);
    }
    auto emit = [medians, slot](std::size_t k, const auto& read) { medians[k] = read(slot); };
    slide_in_registers<std::int32_t, most_vectors_512, 1>(Isa::avx512, source, count, w, sorted,
                                                          second, emit);
}

void slide_linear_avx512(const std::int32_t* x, std::int32_t n, std::int32_t w,
                         std::int32_t slot, std::int32_t* window,
                         std::int32_t* medians) noexcept {
    const auto count = static_cast<std::size_t>(n - w + 1);
    if (in_registers_512(w, count) && !mostly_trend(x, n, w, 0)) {
        const auto width = static_cast<std::size_t>(w);
        const auto sample = [x](std::size_t k, std::int32_t i) { return x[k + static_cast<std::size_t>(i)]; };
        slide_in_registers_512(LinearSource<std::int32_t>{x, width}, count, w, slot, window + room_around(w),
                               sample, medians);
        return;
    }
    slide_linear_avx2(x, n, w, slot, window, medians);
}

void slide_circular_avx512(const std::int32_t* x, std::int32_t n, std::int32_t w,
                           std::int32_t slot, std::int32_t leaving, std::int32_t entering,
                           std::int32_t* window, std::int32_t* medians) noexcept {
    const auto count = static_cast<std::size_t>(n);
    if (in_registers_512(w, count) && !mostly_trend(x, n, w, leaving)) {
        const auto sample = [x, n, leaving](std::size_t k, std::int32_t i) {
            return x[(static_cast<std::int64_t>(leaving) + static_cast<std::int64_t>(k) + i) % n];
        };
        slide_in_registers_512(CircularRanks{x, n, leaving, entering}, count, w, slot,
                               window + room_around(w), sample, medians);
        return;
    }
    slide_circular_avx2(x, n, w, slot, leaving, entering, window, medians);
}
#endif

}  // namespace

bool sorted_order_using(std::span<const std::int32_t> signal, std::int32_t w, std::int32_t a,
                      std::int32_t* medians, Isa isa) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    if (w < 1 || w > n || a < 1 || a > w) return true;
    Scratch<std::int32_t> window(buffer_slots(w));
    if (!window.ok()) return false;

    if (w == 5 && a == 3) {  // as in the circular form below
        median_of_five_using(signal, medians, isa);
        return true;
    }

    const std::int32_t* x = signal.data();
    std::int32_t* first = window.get() + room_around(w);
    std::memcpy(first, x, static_cast<std::size_t>(w) * sizeof(std::int32_t));
    sort_window(first, w);
#if QUORVEL_HAS_AVX2_PATH
    if (isa == Isa::avx512) {
        slide_linear_avx512(x, n, w, a - 1, window.get(), medians);
        return true;
    }
    if (isa != Isa::plain) {
        slide_linear_avx2(x, n, w, a - 1, window.get(), medians);
        return true;
    }
#endif
    (void)isa;
    slide_linear(x, n, w, a - 1, window.get(), medians);
    return true;
}

bool sorted_order_c_using(std::span<const std::int32_t> signal, std::int32_t w, std::int32_t a,
                        std::int32_t* medians, Isa isa) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    if (n < 1 || w < 1 || a < 1 || a > w) return true;
    Scratch<std::int32_t> window(buffer_slots(w));
    if (!window.ok()) return false;
    // A sorted window of three or five values holds the middle one of its samples in its
    // middle slot: the same outputs come straight from the samples, by min/max networks.
    const std::int32_t middle = median_place(w);
    if (w == 3 && a == middle && n >= 3) {
        circular_median_of_three_using(signal, medians, isa);
        return true;
    }
    if (w == 5 && a == middle && n >= 5) {
        circular_median_of_five_using(signal, medians, isa);
        return true;
    }

    // The window's place on the circle follows the median's place, whatever `a` is read.
    const std::int32_t* x = signal.data();
    const std::int32_t leaving = wrap(-static_cast<std::int64_t>(circular_lead(w)), n);
    std::int32_t entering = leaving;
    std::int32_t* first = window.get() + room_around(w);
    for (std::int32_t i = 0; i < w; ++i) {
        first[i] = x[entering];
        entering = next_position(entering, n);
    }
    sort_window(first, w);
#if QUORVEL_HAS_AVX2_PATH
    if (isa == Isa::avx512) {
        slide_circular_avx512(x, n, w, a - 1, leaving, entering, window.get(), medians);
        return true;
    }
    if (isa != Isa::plain) {
        slide_circular_avx2(x, n, w, a - 1, leaving, entering, window.get(), medians);
        return true;
    }
#endif
    (void)isa;
    slide_circular(x, n, w, a - 1, leaving, entering, window.get(), medians);
    return true;
}

bool sorted_mmedian_using(std::span<const std::int32_t> signal, std::int32_t w,
                          std::int32_t* medians, Isa isa) noexcept {
    return sorted_order_using(signal, w, median_place(w), medians, isa);
}

bool sorted_mmedian_c_using(std::span<const std::int32_t> signal, std::int32_t w,
                          std::int32_t* medians, Isa isa) noexcept {
    return sorted_order_c_using(signal, w, median_place(w), medians, isa);
}

bool sorted_mmedian(std::span<const std::int32_t> signal, std::int32_t w,
                  std::int32_t* medians) noexcept {
    return sorted_mmedian_using(signal, w, medians, widest_isa());
}

bool sorted_mmedian_c(std::span<const std::int32_t> signal, std::int32_t w,
                    std::int32_t* medians) noexcept {
    return sorted_mmedian_c_using(signal, w, medians, widest_isa());
}

}  // namespace quorvel::median
