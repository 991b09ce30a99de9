// Batcher's odd-even merge sort of 16 values, cut to w: a comparator that reaches a slot at or
// beyond w would compare against a value above every other (the padding) and change nothing,
// so it is left out, and what remains sorts any w values. Lane t of each vector holds the
// window that starts t values after the first, so one pass of the network sorts a vector's
// worth of windows. Each network length is its own instance, fully unrolled; the slot read
// comes out of the sorted vectors by index. The lower median, the slot most calls read, has
// instances of its own with the slot fixed when compiling, which take two vectors of windows
// at once around the values they share. The middle of three and of five come from min/max
// networks of their own, shorter than the sort. Compiled for AVX2 on x86 (with a single
// instance for the processors without, the network walked at run time), for the baseline
// elsewhere.
#include "values/window_networks.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <cstring>
#include <utility>

#include "median/isa.hpp"
#include "values/nan_count.hpp"
#include "values/value_keys.hpp"
#include "values/value_lanes.hpp"
#include "values/window_reads.hpp"

namespace quorvel::values {

namespace {

struct Comparator {
    std::int32_t low;
    std::int32_t high;
};

constexpr std::int32_t network_size = 16;

constexpr std::size_t comparator_count(std::int32_t w) {
    std::size_t count = 0;
    for (std::int32_t p = 1; p < network_size; p <<= 1)
        for (std::int32_t k = p; k >= 1; k >>= 1)
            for (std::int32_t j = k % p; j + k < network_size; j += 2 * k)
                for (std::int32_t i = 0; i < k; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < w) ++count;
    return count;
}

template <std::int32_t W>
constexpr std::array<Comparator, comparator_count(W)> network() {
    std::array<Comparator, comparator_count(W)> out{};
    std::size_t at = 0;
    for (std::int32_t p = 1; p < network_size; p <<= 1)
        for (std::int32_t k = p; k >= 1; k >>= 1)
            for (std::int32_t j = k % p; j + k < network_size; j += 2 * k)
                for (std::int32_t i = 0; i < k; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < W)
                        out[at++] = {i + j, i + j + k};
    return out;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

template <std::int32_t W>
inline constexpr auto comparators_of = network<W>();

template <class V>
QUORVEL_INLINE_BODY void compare_exchange(V& low, V& high) noexcept {
    const V a = low;
    const V b = high;
    low = a < b ? a : b;
    high = a < b ? b : a;
}

// Every comparator expanded at compile time, so the values stay in registers.
template <class V, std::int32_t W, std::size_t... C>
QUORVEL_INLINE_BODY void sort_network(V* v, std::index_sequence<C...>) noexcept {
    (compare_exchange(v[comparators_of<W>[C].low], v[comparators_of<W>[C].high]), ...);
}

template <class V, std::int32_t W>
QUORVEL_INLINE_BODY void sort_network(V* v) noexcept {
    sort_network<V, W>(v, std::make_index_sequence<comparator_count(W)>{});
}

// v[e] = the vector of x[e], x[e + 1], ...: element e of each lane's window.
template <class V, class T, std::size_t... E>
QUORVEL_INLINE_BODY void load_windows(V* v, const T* x, std::index_sequence<E...>) noexcept {
    (std::memcpy(&v[E], x + E, sizeof(V)), ...);
}

template <class T>
QUORVEL_INLINE_BODY T middle_of(T p, T q, T r) noexcept {
    const T lo = p < q ? p : q;
    const T hi = p < q ? q : p;
    const T m = hi < r ? hi : r;
    return lo < m ? m : lo;
}

template <class T>
QUORVEL_INLINE_BODY T middle_of_five(T p, T q, T r, T s, T t) noexcept {
    const T pq_lo = p < q ? p : q, pq_hi = p < q ? q : p;
    const T rs_lo = r < s ? r : s, rs_hi = r < s ? s : r;
    const T low = pq_lo < rs_lo ? rs_lo : pq_lo;
    const T high = pq_hi < rs_hi ? pq_hi : rs_hi;
    return middle_of(low, high, t);
}

template <class T, bool Pair>
using out_t = std::conditional_t<Pair, real_t<T>, T>;

// v with a zero as +0.0 (adding +0.0 changes nothing else), as the route promises, at the
// store: a pass of its own over the outputs cost a fifth of a call at w = 3.
template <class V>
QUORVEL_INLINE_BODY V positive_zero(V v) noexcept {
    return v + V{};
}

// Term i of the selection below: the larger of a's (K - i)-th and b's i-th (from 1), either
// one alone where the other would be the 0-th.
template <class V, std::int32_t K, std::int32_t I>
QUORVEL_INLINE_BODY V union_term(const V* a, const V* b) noexcept {
    if constexpr (I == 0)
        return a[K - 1];
    else if constexpr (I == K)
        return b[I - 1];
    else
        return a[K - I - 1] < b[I - 1] ? b[I - 1] : a[K - I - 1];
}

// The K-th smallest (from 1) of the union of sorted a[0..C) and sorted b: the least over i of
// term i, i taken from b (First <= i <= First + sizeof...(I)), since each term bounds the K-th
// from above and the split that holds the K smallest meets it.
template <class V, std::int32_t K, std::int32_t First, std::int32_t... I>
QUORVEL_INLINE_BODY V select_of_union(const V* a, const V* b,
                                      std::integer_sequence<std::int32_t, I...>) noexcept {
    V best = union_term<V, K, First>(a, b);
    const auto least = [](V p, V q) { return p < q ? p : q; };
    ((best = least(best, union_term<V, K, First + I + 1>(a, b))), ...);
    return best;
}

// 2L windows of W at once, L the lanes, for the fixed slot Slot: lane t of windows k + t and
// k + L + t shares its W - L middle values (the core), sorted once for both, and each window
// adds its own L values, sorted apart; the slot comes from the two sorted runs by min/max
// alone. About half the work of a network over each window.
template <class V, class T, std::int32_t W, std::int32_t L, std::int32_t Slot>
QUORVEL_INLINE_BODY void windows_by_shared_core(const T* x, T* out) noexcept {
    constexpr std::int32_t C = W - L;
    V core[static_cast<std::size_t>(C)];
    V left[static_cast<std::size_t>(L)];
    V right[static_cast<std::size_t>(L)];
    load_windows<V>(core, x + L, std::make_index_sequence<static_cast<std::size_t>(C)>{});
    load_windows<V>(left, x, std::make_index_sequence<static_cast<std::size_t>(L)>{});
    load_windows<V>(right, x + W, std::make_index_sequence<static_cast<std::size_t>(L)>{});
    sort_network<V, C>(core);
    sort_network<V, L>(left);
    sort_network<V, L>(right);
    constexpr std::int32_t K = Slot + 1;
    constexpr std::int32_t first = K - C > 0 ? K - C : 0;
    constexpr std::int32_t last = K < L ? K : L;
    using terms = std::make_integer_sequence<std::int32_t, last - first>;
    const V low = select_of_union<V, K, first>(core, left, terms{});
    const V high = select_of_union<V, K, first>(core, right, terms{});
    const V low_out = positive_zero(low);
    const V high_out = positive_zero(high);
    std::memcpy(out, &low_out, sizeof(V));
    std::memcpy(out + L, &high_out, sizeof(V));
}


// The outputs of a vector of windows sorted into v, lane t's to to[t]: the slot's, or between
// it and the next.
template <class T, bool Pair, class V>
QUORVEL_INLINE_BODY void put_lanes(const V* v, std::int32_t slot, double g,
                                   out_t<T, Pair>* to) noexcept {
    if constexpr (Pair) {
        constexpr auto lanes = sizeof(V) / sizeof(T);
        T lo[lanes], hi[lanes];
        std::memcpy(lo, &v[slot], sizeof(V));
        std::memcpy(hi, &v[slot + 1], sizeof(V));
        for (std::size_t i = 0; i < lanes; ++i) to[i] = between(lo[i], hi[i], g);
    } else {
        (void)g;
        const V chosen = positive_zero(v[slot]);
        std::memcpy(to, &chosen, sizeof(V));
    }
}

// The last windows of a call, fewer than a vector's worth from x[k]: one more vector pass
// (vector_of_windows) over a copy of their values, padded with the last one, whose extra
// outputs are dropped. A scalar network per instance would double what each instance compiles
// to, for a few outputs a call.
template <class T, bool Pair, class VectorOfWindows>
QUORVEL_INLINE_BODY void last_windows(const T* x, std::size_t n, std::size_t w, std::size_t k,
                                      out_t<T, Pair>* out,
                                      const VectorOfWindows& vector_of_windows) noexcept {
    constexpr auto lanes = static_cast<std::size_t>(lanes_of<T>::count);
    const std::size_t count = n - w + 1;
    if (k == count) return;
    T tail[lanes + static_cast<std::size_t>(network_size) - 1];
    const std::size_t have = n - k;
    for (std::size_t e = 0; e + 1 < lanes + w; ++e) tail[e] = x[k + (e < have ? e : have - 1)];
    out_t<T, Pair> last[lanes];
    vector_of_windows(tail, last);
    for (std::size_t i = 0; k + i < count; ++i) out[k + i] = last[i];
}

// With Fixed >= 0 the slot read is Fixed, known when compiling: the comparators that cannot reach
// it are then dead code, and one whose other output is unused is a single min or max, so the
// lower median of 15 costs about two thirds of the whole sort.
template <class T, std::int32_t W, bool Pair, std::int32_t Fixed = -1>
QUORVEL_INLINE_BODY void windows_body(const T* x, std::size_t n, std::int32_t runtime_slot,
                                      double g, out_t<T, Pair>* out) noexcept {
    const std::int32_t slot = Fixed >= 0 ? Fixed : runtime_slot;
    if constexpr (W == 3 && !Pair) {
        if (slot == 1) {
            for (std::size_t k = 0; k + 2 < n; ++k)
                out[k] = positive_zero(middle_of(x[k], x[k + 1], x[k + 2]));
            return;
        }
    }
    if constexpr (W == 5 && !Pair) {
        if (slot == 2) {
            for (std::size_t k = 0; k + 4 < n; ++k)
                out[k] = positive_zero(
                    middle_of_five(x[k], x[k + 1], x[k + 2], x[k + 3], x[k + 4]));
            return;
        }
    }
    using V = typename lanes_of<T>::type;
    constexpr auto lanes = static_cast<std::size_t>(lanes_of<T>::count);
    const std::size_t count = n - W + 1;
    std::size_t k = 0;
    // Eight lanes leave each window eight values of its own to sort, which costs more than the
    // shared core saves at these lengths (floats at w = 15: 1.4 ns a value without, 1.7 with).
    if constexpr (Fixed >= 0 && !Pair && lanes == 4 && W >= static_cast<std::int32_t>(lanes) + 2) {
        for (; k + 2 * lanes <= count; k += 2 * lanes)
            windows_by_shared_core<V, T, W, static_cast<std::int32_t>(lanes), Fixed>(x + k,
                                                                                    out + k);
    }
    const auto vector_of_windows = [&](const T* from, out_t<T, Pair>* to) {
        V v[static_cast<std::size_t>(W)];
        load_windows<V>(v, from, std::make_index_sequence<static_cast<std::size_t>(W)>{});
        sort_network<V, W>(v);
        put_lanes<T, Pair>(v, slot, g, to);
    };
    for (; k + lanes <= count; k += lanes) vector_of_windows(x + k, out + k);
    last_windows<T, Pair>(x, n, W, k, out, vector_of_windows);
}

// The network walked at run time, for any length: one instance serves them all.
template <class V>
QUORVEL_INLINE_BODY void sort_network_walked(V* v, std::int32_t w) noexcept {
    for (const Comparator c : comparators_of<network_size>)
        if (c.high < w) compare_exchange(v[c.low], v[c.high]);
}

#if QUORVEL_HAS_AVX2_PATH
// The baseline of an x86 build, for a processor without AVX2: the processors such a build
// meets have it, so the copy without is one walked instance (the unrolled ones for every
// length took half the build of this file, for a copy no test machine runs).
template <class T, bool Pair>
void windows_walked(const T* x, std::size_t n, std::int32_t w, std::int32_t slot, double g,
                    out_t<T, Pair>* out) noexcept {
    using V = typename lanes_of<T>::type;
    constexpr auto lanes = static_cast<std::size_t>(lanes_of<T>::count);
    const auto width = static_cast<std::size_t>(w);
    const std::size_t count = n - width + 1;
    const auto vector_of_windows = [&](const T* from, out_t<T, Pair>* to) {
        V v[static_cast<std::size_t>(network_size)];
        for (std::size_t e = 0; e < width; ++e) std::memcpy(&v[e], from + e, sizeof(V));
        sort_network_walked(v, w);
        put_lanes<T, Pair>(v, slot, g, to);
    };
    std::size_t k = 0;
    for (; k + lanes <= count; k += lanes) vector_of_windows(x + k, out + k);
    last_windows<T, Pair>(x, n, width, k, out, vector_of_windows);
}
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#if !QUORVEL_HAS_AVX2_PATH
template <class T, std::int32_t W, bool Pair, std::int32_t Fixed>
void windows_unrolled(const T* x, std::size_t n, std::int32_t, std::int32_t slot, double g,
                      out_t<T, Pair>* out) noexcept {
    windows_body<T, W, Pair, Fixed>(x, n, slot, g, out);
}
#else
template <class T, std::int32_t W, bool Pair, std::int32_t Fixed>
QUORVEL_TARGET_AVX2 void windows_unrolled_avx2(const T* x, std::size_t n, std::int32_t,
                                               std::int32_t slot, double g,
                                               out_t<T, Pair>* out) noexcept {
    windows_body<T, W, Pair, Fixed>(x, n, slot, g, out);
}
#endif

// The lower median's slot of a window of W, the one most calls read.
constexpr std::int32_t median_slot(std::int32_t w) { return (w - 1) / 2; }

// Windows(x, n, w, slot, g, out): the windows of w over x[0 .. n), each reading slot (and
// slot + 1 at weight g for pairs).
template <class T, bool Pair>
using Windows = void (*)(const T*, std::size_t, std::int32_t, std::int32_t, double,
                         out_t<T, Pair>*) noexcept;

// The unrolled instances for windows of 2 .. longest_network_window (AVX2 where the build has
// that copy); with Median, each reads its lower median's slot, fixed when compiling.
template <class T, bool Pair, bool Median, std::int32_t... W>
constexpr std::array<Windows<T, Pair>, sizeof...(W)> unrolled_table(
    std::integer_sequence<std::int32_t, W...>) {
#if QUORVEL_HAS_AVX2_PATH
    return {windows_unrolled_avx2<T, W + 2, Pair, Median ? median_slot(W + 2) : -1>...};
#else
    return {windows_unrolled<T, W + 2, Pair, Median ? median_slot(W + 2) : -1>...};
#endif
}

// The instance for windows of w reading slot on `isa` (available).
template <class T, bool Pair>
Windows<T, Pair> windows_for(std::int32_t w, std::int32_t slot,
                             median::Isa isa = median::preferred_isa()) {
#if QUORVEL_HAS_AVX2_PATH
    if (isa == median::Isa::plain) return windows_walked<T, Pair>;
#else
    (void)isa;
#endif
    using lengths = std::make_integer_sequence<std::int32_t, longest_network_window - 1>;
    static constexpr auto any_slot = unrolled_table<T, Pair, false>(lengths{});
    static constexpr auto median_only = unrolled_table<T, Pair, true>(lengths{});
    const bool median = !Pair && slot == median_slot(w);
    return (median ? median_only : any_slot)[static_cast<std::size_t>(w - 2)];
}

}  // namespace

template <class T>
void network_linear(const T* x, std::size_t n, std::int32_t w, std::int32_t slot, T* out,
                    median::Isa isa) {
    windows_for<T, false>(w, slot, isa)(x, n, w, slot, 0, out);
}

template <class T>
void network_linear(const T* x, std::size_t n, std::int32_t w, std::int32_t slot, T* out) {
    network_linear(x, n, w, slot, out, median::preferred_isa());
}

template <class T>
void by_networks(std::span<const T> x, const Layout& l, std::int32_t slot, T* out) {
    const auto linear = [&](const T* v, std::size_t size, T* o) {
        network_linear(v, size, l.w, slot, o);
    };
    over_windows(x, l, linear, out);
}

namespace {

// Outputs counted a piece: the piece's values, read once to count its NaNs, are still in the
// first-level cache when the network reads them (2048 doubles and their outputs: 32 KiB).
constexpr std::size_t outputs_a_piece = 2048;

// network_linear over x[0 .. n) unless a NaN turns up first; whether none did.
template <class T>
bool linear_if_numbers(Windows<T, false> windows, const T* x, std::size_t n, std::int32_t w,
                       std::int32_t slot, T* out) {
    const auto width = static_cast<std::size_t>(w);
    if (nans_among(std::span<const T>(x, width - 1)) > 0) return false;
    const std::size_t count = n - width + 1;
    for (std::size_t k = 0; k < count; k += outputs_a_piece) {
        const std::size_t size = std::min(outputs_a_piece, count - k);
        if (nans_among(std::span<const T>(x + k + width - 1, size)) > 0) return false;
        windows(x + k, size + width - 1, w, slot, 0, out + k);
    }
    return true;
}

}  // namespace

template <class T>
bool by_networks_if_numbers(std::span<const T> x, const Layout& l, std::int32_t slot, T* out) {
    const Windows<T, false> windows = windows_for<T, false>(l.w, slot);
    bool numbers = true;
    // Every value of x lies in one of the stretches over_windows hands over.
    const auto linear = [&](const T* v, std::size_t size, T* o) {
        numbers = numbers && linear_if_numbers(windows, v, size, l.w, slot, o);
    };
    over_windows(x, l, linear, out);
    return numbers;
}

template <class T>
void by_networks_pairs(std::span<const T> x, const Layout& l, std::int32_t slot, double g,
                       real_t<T>* out) {
    const Windows<T, true> windows = windows_for<T, true>(l.w, slot);
    const auto linear = [&](const T* v, std::size_t size, real_t<T>* o) {
        windows(v, size, l.w, slot, g, o);
    };
    over_windows(x, l, linear, out);
    if constexpr (is_floating<T>) as_positive_zeros(out, l.count);
}

#define QUORVEL_NETWORKS(T)                                                                 \
    template void network_linear<T>(const T*, std::size_t, std::int32_t, std::int32_t, T*); \
    template void network_linear<T>(const T*, std::size_t, std::int32_t, std::int32_t, T*,  \
                                    median::Isa);                                           \
    template void by_networks<T>(std::span<const T>, const Layout&, std::int32_t, T*);      \
    template void by_networks_pairs<T>(std::span<const T>, const Layout&, std::int32_t, double, \
                                       real_t<T>*);
QUORVEL_NETWORKS(double)
QUORVEL_NETWORKS(float)
template bool by_networks_if_numbers<double>(std::span<const double>, const Layout&, std::int32_t,
                                             double*);
template bool by_networks_if_numbers<float>(std::span<const float>, const Layout&, std::int32_t,
                                            float*);
QUORVEL_NETWORKS(std::int32_t)
QUORVEL_NETWORKS(std::int64_t)
#undef QUORVEL_NETWORKS

}  // namespace quorvel::values
