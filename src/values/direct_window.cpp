// The sorted window on the values themselves. Each slide is one branch-free pass: the window
// without `leaving` is v[i] = w[i] if w[i] < leaving, else w[i + 1]; with `entering` put in,
// slot i holds min(v[i], max(v[i - 1], entering)). Slot i needs only the old values at i - 1,
// i and i + 1.
//
// With vectors (AVX2, AVX-512) the window lives in registers, laid across them
// (median/window_in_registers.hpp); the baseline build, windows longer than the route's and a
// single window slide slot by slot in memory.
#include "values/direct_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "median/isa.hpp"
#include "median/window_in_registers.hpp"
#include "values/value_keys.hpp"
#include "values/value_lanes.hpp"
#include "values/window_reads.hpp"

namespace quorvel::values {

namespace {

using median::Isa;

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

template <class T>
QUORVEL_INLINE_BODY typename lanes_of<T>::type load(const T* p) noexcept {
    typename lanes_of<T>::type v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
QUORVEL_INLINE_BODY void store(T* p, typename lanes_of<T>::type v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

template <class T>
QUORVEL_INLINE_BODY typename lanes_of<T>::type splat(T v) noexcept {
    typename lanes_of<T>::type r;
    for (std::int32_t i = 0; i < lanes_of<T>::count; ++i) r[i] = v;
    return r;
}

// One slide, slot by slot (windows shorter than a vector and two).
template <class T>
QUORVEL_INLINE_BODY void sweep_step(T* window, std::int32_t count, T leaving, T entering) noexcept {
    T before = entering;  // max(v[-1], entering)
    T here = window[0];
    for (std::int32_t i = 0; i + 1 < count; ++i) {
        const T next = window[i + 1];
        const T v = here < leaving ? here : next;
        window[i] = v < before ? v : before;
        before = v < entering ? entering : v;
        here = next;
    }
    window[count - 1] = before;
}

// One slide, a vector of slots at a time from slot 1; count >= lanes + 2.
template <class T>
QUORVEL_INLINE_BODY void sweep_step_lanes(T* window, std::int32_t count, T leaving,
                                          T entering) noexcept {
    using V = typename lanes_of<T>::type;
    constexpr std::int32_t lanes = lanes_of<T>::count;
    const V out = splat(leaving);
    const V in = splat(entering);
    const T v0 = window[0] < leaving ? window[0] : window[1];
    std::int32_t i = 1;
    V before_block = load(window);
    V here_block = load(window + 1);
    V next_block = load(window + 2);
    window[0] = v0 < entering ? v0 : entering;
    V v{};
    for (;;) {
        const V v_before = before_block < out ? before_block : here_block;
        v = here_block < out ? here_block : next_block;
        const V floor = v_before > in ? v_before : in;
        const V result = v < floor ? v : floor;
        const std::int32_t start = i + lanes;
        if (start + lanes > count - 1) {
            store(window + i, result);
            i = start;
            break;
        }
        before_block = load(window + start - 1);
        here_block = load(window + start);
        next_block = load(window + start + 1);
        store(window + i, result);
        i = start;
    }
    const T last_v = v[lanes - 1];
    T before = last_v < entering ? entering : last_v;
    T here = window[i];
    for (; i + 1 < count; ++i) {
        const T next = window[i + 1];
        const T vi = here < leaving ? here : next;
        window[i] = vi < before ? vi : before;
        before = vi < entering ? entering : vi;
        here = next;
    }
    window[count - 1] = before;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The vectors of Bytes the longest window slid in registers takes.
template <class T, std::int32_t Bytes>
constexpr std::int32_t most_vectors =
    (longest_in_registers<T>(Bytes == 64 ? Isa::avx512 : Isa::avx2) +
     median::wide<T, Bytes>::lanes - 1) /
    median::wide<T, Bytes>::lanes;

// Slides the windows in registers; false when the window is longer than longest_in_registers or
// there is a single window (the sweep in memory serves those).
template <class T, class Emit>
bool slide_in_registers(median::Isa isa, const T* x, std::size_t n, std::int32_t w,
                        const T* window, Emit& emit) {
    if (w > longest_in_registers<T>(isa)) return false;
    const std::int32_t vectors = median::vectors_for<T>(isa, w);
    const std::size_t count = n - static_cast<std::size_t>(w) + 1;
    if (count < 2) return false;
    std::vector<T> second;
    if (median::two_windows_for(isa, vectors)) {
        const T* const from = x + count / 2;
        second.assign(from, from + w);
        std::sort(second.begin(), second.end());
    }
    const median::LinearSource<T> source{x, static_cast<std::size_t>(w)};
    median::slide_in_registers<T, most_vectors<T, 64>, most_vectors<T, 32>>(
        isa, source, count, w, window, second.data(), emit);
    return true;
}

// The slide loop in memory; `emit(k, read)` writes output k, read(s) giving slot s.
template <class T, class Emit>
QUORVEL_INLINE_BODY void slide_body(const T* x, std::size_t n, std::int32_t w, T* window,
                                    Emit& emit) noexcept {
    const std::size_t last = n - static_cast<std::size_t>(w);
    const auto width = static_cast<std::size_t>(w);
    const auto read = [window](std::int32_t s) { return window[s]; };
    if (w >= lanes_of<T>::count + 2) {
        for (std::size_t k = 0;; ++k) {
            emit(k, read);
            if (k == last) break;
            sweep_step_lanes(window, w, x[k], x[k + width]);
        }
    } else {
        for (std::size_t k = 0;; ++k) {
            emit(k, read);
            if (k == last) break;
            sweep_step(window, w, x[k], x[k + width]);
        }
    }
}

// The slide loop for the baseline and for AVX2; `emit` is inlined into either.
template <class T, class Emit>
void slide_plain(const T* x, std::size_t n, std::int32_t w, T* window, Emit& emit) noexcept {
    slide_body(x, n, w, window, emit);
}

#if QUORVEL_HAS_AVX2_PATH
template <class T, class Emit>
QUORVEL_TARGET_AVX2 void slide_avx2(const T* x, std::size_t n, std::int32_t w, T* window,
                                    Emit& emit) noexcept {
    slide_body(x, n, w, window, emit);
}
#endif

// Every window of w over x[0 .. n), emit(k, read) for each, read(s) the window's slot s.
// Registers: whether the window may slide in registers. Each emit read there is a template
// instance per vector count and instruction set; the windows whose slot varies (NaNs left out)
// slide in memory, which keeps the build to half its size for a route that is rarely taken.
template <bool Registers = true, class T, class Emit>
void slide(const T* x, std::size_t n, std::int32_t w, Emit emit,
           median::Isa isa = median::widest_isa()) {
    std::vector<T> window(x, x + w);
    std::sort(window.begin(), window.end());
#if QUORVEL_HAS_AVX2_PATH
    if (isa != Isa::plain) {
        if constexpr (Registers)
            if (slide_in_registers(isa, x, n, w, window.data(), emit)) return;
        slide_avx2(x, n, w, window.data(), emit);
        return;
    }
#else
    (void)isa;
#endif
    slide_plain(x, n, w, window.data(), emit);
}

// NaN as +infinity: it sorts after every number, which is all the slots need.
template <class T>
std::vector<T> laid_out_without_nans(std::span<const T> x, const Layout& l) {
    const T inf = std::numeric_limits<T>::infinity();
    return laid_out<T>(l, 0, l.length, [&](std::size_t s) { return std::isnan(x[s]) ? inf : x[s]; });
}

}  // namespace

template <class T>
void direct_linear(const T* x, std::size_t n, std::int32_t w, std::int32_t slot, T* out,
                   median::Isa isa) {
    slide(x, n, w, [=](std::size_t k, const auto& read) { out[k] = read(slot); }, isa);
}

template <class T>
void direct_linear(const T* x, std::size_t n, std::int32_t w, std::int32_t slot, T* out) {
    direct_linear(x, n, w, slot, out, median::widest_isa());
}

template <class T>
void direct_linear_varying(const T* x, std::size_t n, std::int32_t w, const std::int32_t* slot,
                           T none, T* out) {
    slide<false>(x, n, w, [=](std::size_t k, const auto& read) {
        out[k] = slot[k] < 0 ? none : read(slot[k]);
    });
}

template <class T>
void by_direct_window(std::span<const T> x, const Layout& l, const Reads& r, T* out) {
    if (r.slot.empty()) {
        const auto linear = [&](const T* v, std::size_t size, T* o) {
            direct_linear(v, size, l.w, r.place - 1, o);
        };
        over_windows(x, l, linear, out);
    } else {
        const std::vector<T> e = laid_out_without_nans(x, l);
        direct_linear_varying(e.data(), e.size(), l.w, r.slot.data(),
                              std::numeric_limits<T>::quiet_NaN(), out);
    }
    as_positive_zeros(out, l.count);
}

template <class T>
void by_direct_window_pairs(std::span<const T> x, const Layout& l, const Reads& r,
                            real_t<T>* out) {
    if (r.slot.empty()) {
        const std::int32_t slot = r.place - 1;
        const double g = r.weight;
        const auto linear = [&](const T* v, std::size_t size, real_t<T>* o) {
            slide(v, size, l.w, [=](std::size_t k, const auto& read) {
                o[k] = between(read(slot), read(slot + 1), g);
            });
        };
        over_windows(x, l, linear, out);
    } else {
        const std::vector<T> e = laid_out_without_nans(x, l);
        const std::int32_t* slot = r.slot.data();
        const double* g = r.weights.data();
        slide<false>(e.data(), e.size(), l.w, [=](std::size_t k, const auto& read) {
            const std::int32_t s = slot[k];
            out[k] = s < 0 ? missing<T> : between(read(s), read(s + (g[k] > 0)), g[k]);
        });
    }
    if constexpr (is_floating<T>) as_positive_zeros(out, l.count);
}

#define QUORVEL_DIRECT(T)                                                                  \
    template void direct_linear<T>(const T*, std::size_t, std::int32_t, std::int32_t, T*); \
    template void direct_linear<T>(const T*, std::size_t, std::int32_t, std::int32_t, T*,  \
                                   median::Isa);                                           \
    template void direct_linear_varying<T>(const T*, std::size_t, std::int32_t,            \
                                           const std::int32_t*, T, T*);                    \
    template void by_direct_window<T>(std::span<const T>, const Layout&, const Reads&, T*);    \
    template void by_direct_window_pairs<T>(std::span<const T>, const Layout&, const Reads&,   \
                                            real_t<T>*);
QUORVEL_DIRECT(double)
QUORVEL_DIRECT(float)
QUORVEL_DIRECT(std::int32_t)
QUORVEL_DIRECT(std::int64_t)
#undef QUORVEL_DIRECT

}  // namespace quorvel::values
