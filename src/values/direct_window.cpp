// The sorted window on the values themselves. Each slide is one branch-free pass: the window
// without `leaving` is v[i] = w[i] if w[i] < leaving, else w[i + 1]; with `entering` put in,
// slot i holds min(v[i], max(v[i - 1], entering)). Slot i needs only the old values at i - 1,
// i and i + 1.
//
// With vectors (AVX2, AVX-512) the window lives in registers, laid out across them: slot s in
// lane s / R of vector s % R, for R vectors. Slot i + 1 is then the same lane of the next
// vector, so a slide is four vector operations per vector and two lane shifts in all (for the
// neighbours across the last and the first vector), where contiguous slots would need two
// shifts or two unaligned reloads per vector, each reload waiting for the store before it. The
// slots past the window hold the largest value, which every slide keeps there. The baseline
// build and windows longer than the registers serve slide slot by slot in memory.
#include "values/direct_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "median/isa.hpp"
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

// Vectors of 32 or 64 bytes of T, and of lane numbers to pick one of their lanes by.
// The attribute does not apply to a dependent type, hence one specialisation per type and width.
template <class T, std::int32_t Bytes>
struct wide;
#define QUORVEL_WIDE(T, I, Bytes)                                                       \
    template <>                                                                         \
    struct wide<T, Bytes> {                                                             \
        static constexpr std::int32_t lanes = Bytes / static_cast<std::int32_t>(sizeof(T)); \
        using type = T __attribute__((vector_size(Bytes)));                             \
        using index = I __attribute__((vector_size(Bytes)));                            \
    };
QUORVEL_WIDE(double, std::int64_t, 32)
QUORVEL_WIDE(double, std::int64_t, 64)
QUORVEL_WIDE(std::int64_t, std::int64_t, 32)
QUORVEL_WIDE(std::int64_t, std::int64_t, 64)
QUORVEL_WIDE(float, std::int32_t, 32)
QUORVEL_WIDE(float, std::int32_t, 64)
QUORVEL_WIDE(std::int32_t, std::int32_t, 32)
QUORVEL_WIDE(std::int32_t, std::int32_t, 64)
#undef QUORVEL_WIDE

// Lane i + 1 of c in lane i, `top` in the last: the slots after c's in the next vector round.
template <class V, std::size_t... I>
QUORVEL_INLINE_BODY V lanes_down(V c, V top, std::index_sequence<I...>) noexcept {
    return __builtin_shufflevector(c, top, static_cast<int>(I + 1)...);
}

// Lane i - 1 of c in lane i, `bottom` in the first.
template <class V, std::size_t... I>
QUORVEL_INLINE_BODY V lanes_up(V c, V bottom, std::index_sequence<I...>) noexcept {
    return __builtin_shufflevector(bottom, c, static_cast<int>(sizeof...(I) + I - 1)...);
}

// Where slot s lies: its vector and its lane.
struct Place {
    std::int32_t vector;
    std::int32_t lane;
};

template <class T, std::int32_t Bytes, std::int32_t R>
struct InRegisters {
    using W = wide<T, Bytes>;
    using V = typename W::type;
    static constexpr std::int32_t N = W::lanes;
    using Lanes = std::make_index_sequence<static_cast<std::size_t>(N)>;

    V c[R];

    static constexpr Place place_of(std::int32_t s) noexcept { return {s % R, s / R}; }

    // The lane of one vector; GCC picks it by one permute, others through memory.
    static QUORVEL_INLINE_BODY T lane(V v, std::int32_t at) noexcept {
#if defined(__clang__)
        return v[at];
#else
        return __builtin_shuffle(v, typename W::index{} + at)[0];
#endif
    }

    QUORVEL_INLINE_BODY T at(Place p) const noexcept {
        T value{};
        [&]<std::size_t... J>(std::index_sequence<J...>) {
            ((p.vector == static_cast<std::int32_t>(J) ? (void)(value = lane(c[J], p.lane))
                                                       : void()),
             ...);
        }(std::make_index_sequence<static_cast<std::size_t>(R)>{});
        return value;
    }

    // From the sorted window[0..w), the slots beyond it the largest value.
    QUORVEL_INLINE_BODY void fill(const T* window, std::int32_t w) noexcept {
        const T top = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                           : std::numeric_limits<T>::max();
        for (std::int32_t s = 0; s < R * N; ++s) c[s % R][s / R] = s < w ? window[s] : top;
    }

    QUORVEL_INLINE_BODY void step(T leaving, T entering) noexcept {
        const T top = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                           : std::numeric_limits<T>::max();
        const T bottom = std::numeric_limits<T>::has_infinity
                             ? -std::numeric_limits<T>::infinity()
                             : std::numeric_limits<T>::lowest();
        const V out = V{} + leaving;
        const V in = V{} + entering;
        // v of the last vector first: it needs the first vector's old slots.
        const V v_last = c[R - 1] < out ? c[R - 1] : lanes_down(c[0], V{} + top, Lanes{});
        V v_before = lanes_up(v_last, V{} + bottom, Lanes{});
#pragma GCC unroll 64
        for (std::int32_t r = 0; r + 1 < R; ++r) {
            const V v = c[r] < out ? c[r] : c[r + 1];
            const V floor = v_before > in ? v_before : in;
            c[r] = v < floor ? v : floor;
            v_before = v;
        }
        const V floor = v_before > in ? v_before : in;
        c[R - 1] = v_last < floor ? v_last : floor;
    }
};

// A step waits for the one before it, so a window of few vectors leaves the processor idle
// most of a step: two windows, over the first and the second half of the outputs, slide side
// by side, as long as both fit in the registers.
// Measured on AVX-512 (bench_values route/on_values): two windows win up to 5 vectors of
// doubles and 8 of floats, and lose nothing up to 8 of either; AVX2 has half the registers.
template <std::int32_t Bytes>
constexpr std::int32_t most_vectors_of_two = Bytes == 64 ? 8 : 4;

template <class T, std::int32_t Bytes, std::int32_t R, class Emit>
QUORVEL_INLINE_BODY void slide_one_body(const T* x, std::size_t n, std::int32_t w,
                                        const T* window, Emit& emit) noexcept {
    using Window = InRegisters<T, Bytes, R>;
    const auto width = static_cast<std::size_t>(w);
    const std::size_t count = n - width + 1;
    Window a;
    a.fill(window, w);
    const auto read_a = [&a](std::int32_t s) { return a.at(Window::place_of(s)); };
    for (std::size_t k = 0;; ++k) {
        emit(k, read_a);
        if (k + 1 == count) break;
        a.step(x[k], x[k + width]);
    }
}

// Two windows side by side: a gives outputs 0 .. half - 1, b half .. count - 1 (one more
// when count is odd); `second` is the sorted window of output half. count >= 2.
template <class T, std::int32_t Bytes, std::int32_t R, class Emit>
QUORVEL_INLINE_BODY void slide_two_body(const T* x, std::size_t n, std::int32_t w,
                                        const T* window, const T* second, Emit& emit) noexcept {
    using Window = InRegisters<T, Bytes, R>;
    const auto width = static_cast<std::size_t>(w);
    const std::size_t count = n - width + 1;
    const std::size_t half = count / 2;
    Window a;
    Window b;
    a.fill(window, w);
    b.fill(second, w);
    const auto read_a = [&a](std::int32_t s) { return a.at(Window::place_of(s)); };
    const auto read_b = [&b](std::int32_t s) { return b.at(Window::place_of(s)); };
    const T* const y = x + half;
    for (std::size_t k = 0;; ++k) {
        emit(k, read_a);
        emit(half + k, read_b);
        if (k + 1 == half) break;
        a.step(x[k], x[k + width]);
        b.step(y[k], y[k + width]);
    }
    if (count > 2 * half) {
        b.step(y[half - 1], y[half - 1 + width]);
        emit(count - 1, read_b);
    }
}

template <class T, std::int32_t Bytes, std::int32_t R, class Emit>
QUORVEL_INLINE_BODY void slide_registers_body(const T* x, std::size_t n, std::int32_t w,
                                              const T* window, const T* second,
                                              Emit& emit) noexcept {
    if constexpr (R <= most_vectors_of_two<Bytes>)
        slide_two_body<T, Bytes, R>(x, n, w, window, second, emit);
    else
        slide_one_body<T, Bytes, R>(x, n, w, window, emit);
}

#if QUORVEL_HAS_AVX2_PATH
template <class T, std::int32_t R, class Emit>
QUORVEL_TARGET_AVX2 void slide_registers_avx2(const T* x, std::size_t n, std::int32_t w,
                                              const T* window, const T* second,
                                              Emit& emit) noexcept {
    slide_registers_body<T, 32, R>(x, n, w, window, second, emit);
}

template <class T, std::int32_t R, class Emit>
QUORVEL_TARGET_AVX512 void slide_registers_avx512(const T* x, std::size_t n, std::int32_t w,
                                                  const T* window, const T* second,
                                                  Emit& emit) noexcept {
    slide_registers_body<T, 64, R>(x, n, w, window, second, emit);
}

// Vectors of Bytes the route's longest window takes: the most a window is given in registers.
template <class T, std::int32_t Bytes>
constexpr std::int32_t most_vectors =
    (longest_direct_window<T> + wide<T, Bytes>::lanes - 1) / wide<T, Bytes>::lanes;

// Slides a window of w in ceil(w / lanes) vectors; false when it needs more than most_vectors.
template <class T, class Emit>
bool slide_in_registers(median::Isa isa, const T* x, std::size_t n, std::int32_t w,
                        const T* window, Emit& emit) {
    using Fn = void (*)(const T*, std::size_t, std::int32_t, const T*, const T*, Emit&) noexcept;
    const bool wide_512 = isa == median::Isa::avx512;
    const std::int32_t lanes = (wide_512 ? 64 : 32) / static_cast<std::int32_t>(sizeof(T));
    const std::int32_t vectors = (w + lanes - 1) / lanes;
    if (vectors > (wide_512 ? most_vectors<T, 64> : most_vectors<T, 32>)) return false;
    static constexpr auto by_avx2 = []<std::size_t... R>(std::index_sequence<R...>) {
        return std::array<Fn, sizeof...(R)>{&slide_registers_avx2<T, R + 1, Emit>...};
    }(std::make_index_sequence<most_vectors<T, 32>>{});
    static constexpr auto by_avx512 = []<std::size_t... R>(std::index_sequence<R...>) {
        return std::array<Fn, sizeof...(R)>{&slide_registers_avx512<T, R + 1, Emit>...};
    }(std::make_index_sequence<most_vectors<T, 64>>{});
    const auto at = static_cast<std::size_t>(vectors - 1);
    const std::size_t count = n - static_cast<std::size_t>(w) + 1;
    if (count < 2) return false;  // the sweep in memory, for the one window
    std::vector<T> second;
    if (vectors <= (wide_512 ? most_vectors_of_two<64> : most_vectors_of_two<32>)) {
        const T* const from = x + count / 2;
        second.assign(from, from + w);
        std::sort(second.begin(), second.end());
    }
    (wide_512 ? by_avx512[at] : by_avx2[at])(x, n, w, window, second.data(), emit);
    return true;
}
#endif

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
template <class T, class Emit>
void slide(const T* x, std::size_t n, std::int32_t w, Emit emit,
           median::Isa isa = median::widest_isa()) {
    std::vector<T> window(x, x + w);
    std::sort(window.begin(), window.end());
#if QUORVEL_HAS_AVX2_PATH
    if (isa != Isa::plain) {
        if (slide_in_registers(isa, x, n, w, window.data(), emit)) return;
        slide_avx2(x, n, w, window.data(), emit);
        return;
    }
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
    slide(x, n, w, [=](std::size_t k, const auto& read) {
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
        slide(e.data(), e.size(), l.w, [=](std::size_t k, const auto& read) {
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
