// A sorted window of up to a few hundred values held in vector registers, for the sorted
// windows of ranks (sorted_window.cpp) and of values (values/direct_window.cpp).
//
// Slot s of a window of R vectors lies in lane s / R of vector s % R, so slot s + 1 is the same
// lane of the next vector. A slide is the branch-free rule of the sorted window's sweep: without
// `leaving`, v[i] = w[i] if w[i] < leaving, else w[i + 1]; with `entering` put in, slot i holds
// min(v[i], max(v[i - 1], entering)). Laid across the vectors, that is four vector operations a
// vector and two lane shifts in all (for the neighbours across the last and the first vector),
// where contiguous slots need two shifts or two unaligned reloads a vector, each reload waiting
// for the store before it. The slots past the window hold the largest value, which every slide
// keeps there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "median/isa.hpp"

namespace quorvel::median {

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Vectors of 32 or 64 bytes of T, and of lane numbers to pick one of their lanes by.
// The attribute does not apply to a dependent type, hence one specialisation per type and width.
template <class T, std::int32_t Bytes>
struct wide;
#define QUORVEL_WIDE(T, I, Bytes)                                                           \
    template <>                                                                             \
    struct wide<T, Bytes> {                                                                 \
        static constexpr std::int32_t lanes = Bytes / static_cast<std::int32_t>(sizeof(T)); \
        using type = T __attribute__((vector_size(Bytes)));                                 \
        using index = I __attribute__((vector_size(Bytes)));                                \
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

template <class T>
constexpr T largest_of =
    std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                         : std::numeric_limits<T>::max();
template <class T>
constexpr T smallest_of =
    std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                         : std::numeric_limits<T>::lowest();

template <class T, std::int32_t Bytes, std::int32_t R>
struct InRegisters {
    using W = wide<T, Bytes>;
    using V = typename W::type;
    static constexpr std::int32_t N = W::lanes;
    using Lanes = std::make_index_sequence<static_cast<std::size_t>(N)>;

    V c[static_cast<std::size_t>(R)];

    static constexpr Place place_of(std::int32_t s) noexcept { return {s % R, s / R}; }

    // The lane of one vector; GCC picks it by one permute, others through memory.
    static QUORVEL_INLINE_BODY T lane(V v, std::int32_t at) noexcept {
#if defined(__clang__)
        return v[at];
#else
        return __builtin_shuffle(v, typename W::index{} + at)[0];
#endif
    }

    // A function, not a lambda: at -O2 (R's builds) GCC left the lambda a call of its own, and
    // the window in memory.
    template <std::size_t... J>
    QUORVEL_INLINE_BODY T at(Place p, std::index_sequence<J...>) const noexcept {
        T value{};
        ((p.vector == static_cast<std::int32_t>(J) ? (void)(value = lane(c[J], p.lane))
                                                   : void()),
         ...);
        return value;
    }

    QUORVEL_INLINE_BODY T at(Place p) const noexcept {
        return at(p, std::make_index_sequence<static_cast<std::size_t>(R)>{});
    }

    // From the sorted window[0..w), the slots beyond it the largest value.
    QUORVEL_INLINE_BODY void fill(const T* window, std::int32_t w) noexcept {
        for (std::int32_t s = 0; s < R * N; ++s)
            c[s % R][s / R] = s < w ? window[s] : largest_of<T>;
    }

    QUORVEL_INLINE_BODY void step(T leaving, T entering) noexcept {
        const V out = V{} + leaving;
        const V in = V{} + entering;
        // v of the last vector first: it needs the first vector's old slots.
        const V v_last =
            c[R - 1] < out ? c[R - 1] : lanes_down(c[0], V{} + largest_of<T>, Lanes{});
        V v_before = lanes_up(v_last, V{} + smallest_of<T>, Lanes{});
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
// by side, as long as both fit in the registers. Measured on AVX-512 (bench_values
// route/on_values): two windows win up to 5 vectors of doubles and 8 of floats, and lose
// nothing up to 8 of either; AVX2 has half the registers.
template <std::int32_t Bytes>
constexpr std::int32_t most_vectors_of_two = Bytes == 64 ? 8 : 4;

// The slides read their samples from a Source: source.leaving(k) is the value that leaves
// after output k (window k's first sample), source.entering(k) the one that comes in.
// `emit(k, read)` writes output k, read(s) giving the window's slot s.
// The Source of a linear signal: window k is x[k .. k + width).
template <class T>
struct LinearSource {
    const T* x;
    std::size_t width;
    QUORVEL_INLINE_BODY T leaving(std::size_t k) const noexcept { return x[k]; }
    QUORVEL_INLINE_BODY T entering(std::size_t k) const noexcept { return x[k + width]; }
};

template <class T, std::int32_t Bytes, std::int32_t R, class Source, class Emit>
QUORVEL_INLINE_BODY void slide_one_body(const Source source, std::size_t count, std::int32_t w,
                                        const T* window, Emit& emit) noexcept {
    using Window = InRegisters<T, Bytes, R>;
    Window a;
    a.fill(window, w);
    const auto read_a = [&a](std::int32_t s) { return a.at(Window::place_of(s)); };
    for (std::size_t k = 0;; ++k) {
        emit(k, read_a);
        if (k + 1 == count) break;
        a.step(source.leaving(k), source.entering(k));
    }
}

// Two windows side by side: a gives outputs 0 .. half - 1, b half .. count - 1 (one more
// when count is odd); `second` is the sorted window of output half. count >= 2.
template <class T, std::int32_t Bytes, std::int32_t R, class Source, class Emit>
QUORVEL_INLINE_BODY void slide_two_body(const Source source, std::size_t count, std::int32_t w,
                                        const T* window, const T* second, Emit& emit) noexcept {
    using Window = InRegisters<T, Bytes, R>;
    const std::size_t half = count / 2;
    Window a;
    Window b;
    a.fill(window, w);
    b.fill(second, w);
    const auto read_a = [&a](std::int32_t s) { return a.at(Window::place_of(s)); };
    const auto read_b = [&b](std::int32_t s) { return b.at(Window::place_of(s)); };
    for (std::size_t k = 0;; ++k) {
        emit(k, read_a);
        emit(half + k, read_b);
        if (k + 1 == half) break;
        a.step(source.leaving(k), source.entering(k));
        b.step(source.leaving(half + k), source.entering(half + k));
    }
    if (count > 2 * half) {
        b.step(source.leaving(2 * half - 1), source.entering(2 * half - 1));
        emit(count - 1, read_b);
    }
}

template <class T, std::int32_t Bytes, std::int32_t R, class Source, class Emit>
QUORVEL_INLINE_BODY void slide_registers_body(const Source& source, std::size_t count,
                                              std::int32_t w, const T* window, const T* second,
                                              Emit& emit) noexcept {
    if constexpr (R <= most_vectors_of_two<Bytes>)
        slide_two_body<T, Bytes, R>(source, count, w, window, second, emit);
    else
        slide_one_body<T, Bytes, R>(source, count, w, window, emit);
}

#if QUORVEL_HAS_AVX2_PATH
template <class T, std::int32_t R, class Source, class Emit>
QUORVEL_TARGET_AVX2 void slide_registers_avx2(const Source& source, std::size_t count,
                                              std::int32_t w, const T* window, const T* second,
                                              Emit& emit) noexcept {
    slide_registers_body<T, 32, R>(source, count, w, window, second, emit);
}

template <class T, std::int32_t R, class Source, class Emit>
QUORVEL_TARGET_AVX512 void slide_registers_avx512(const Source& source, std::size_t count,
                                                  std::int32_t w, const T* window,
                                                  const T* second, Emit& emit) noexcept {
    slide_registers_body<T, 64, R>(source, count, w, window, second, emit);
}
#endif

// The vectors a window of w takes on `isa` (AVX2 or AVX-512), and whether two windows slide
// side by side there (slide_in_registers then wants the second window).
template <class T>
[[nodiscard]] constexpr std::int32_t vectors_for(Isa isa, std::int32_t w) noexcept {
    const std::int32_t lanes =
        (isa == Isa::avx512 ? 64 : 32) / static_cast<std::int32_t>(sizeof(T));
    return (w + lanes - 1) / lanes;
}

[[nodiscard]] constexpr bool two_windows_for(Isa isa, std::int32_t vectors) noexcept {
    return vectors <= (isa == Isa::avx512 ? most_vectors_of_two<64> : most_vectors_of_two<32>);
}

// Slides `count` >= 2 windows of w on `isa` (AVX2 or AVX-512, available), starting from the
// sorted window[0..w) of output 0 and, where two_windows_for, second[0..w) of output count / 2.
// The window must take at most Most512 vectors of 64 bytes or Most256 of 32.
template <class T, std::int32_t Most512, std::int32_t Most256, class Source, class Emit>
void slide_in_registers(Isa isa, const Source& source, std::size_t count, std::int32_t w,
                        const T* window, const T* second, Emit& emit) noexcept {
#if QUORVEL_HAS_AVX2_PATH
    using Fn = void (*)(const Source&, std::size_t, std::int32_t, const T*, const T*,
                        Emit&) noexcept;
    static constexpr auto by_avx2 = []<std::size_t... R>(std::index_sequence<R...>) {
        return std::array<Fn, sizeof...(R)>{&slide_registers_avx2<T, R + 1, Source, Emit>...};
    }(std::make_index_sequence<static_cast<std::size_t>(Most256)>{});
    static constexpr auto by_avx512 = []<std::size_t... R>(std::index_sequence<R...>) {
        return std::array<Fn, sizeof...(R)>{&slide_registers_avx512<T, R + 1, Source, Emit>...};
    }(std::make_index_sequence<static_cast<std::size_t>(Most512)>{});
    const auto at = static_cast<std::size_t>(vectors_for<T>(isa, w) - 1);
    (isa == Isa::avx512 ? by_avx512[at] : by_avx2[at])(source, count, w, window, second, emit);
#else
    (void)isa, (void)source, (void)count, (void)w, (void)window, (void)second, (void)emit;
#endif
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace quorvel::median
