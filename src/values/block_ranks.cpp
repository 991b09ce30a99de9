// Only the order of the values within a window matters, so the windows are taken a block at a
// time: the values that a block of outputs reads (the block and the w - 1 after it) are ranked
// among themselves and the counting table runs on those local ranks. The table then has about
// as many counters as the block has values, a few times w, so it stays in the cache, and the
// median walks a few counters a step whatever the signal (w values among a few w ranks), where
// a table over the whole signal's ranks would walk about n / w. The local ranking is the radix
// sort of word_sort.hpp, in the cache.
#include "values/block_ranks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <memory>

#include "common/cancelled.hpp"
#include "median/circular.hpp"
#include "values/layout.hpp"
#include "values/value_keys.hpp"
#include "values/window_reads.hpp"
#include "values/word_sort.hpp"

namespace quorvel::values {

namespace {

// Outputs per block: a few windows' worth, so that the values ranked twice (the w - 1 each
// block shares with the next) stay a small share and the walk stays short (about
// (outputs + w) / w counters a step); for the longest windows two windows' worth, so that a
// block's scratch stays within the last cache (bench_values, docs/benchmarks.md).
std::size_t block_outputs(std::int32_t w) {
    const auto width = static_cast<std::size_t>(w);
    return width <= 16384 ? std::max<std::size_t>(4 * width, 512) : 2 * width;
}

template <class T>
struct Blocks {
    using K = key_t<T>;

    explicit Blocks(std::size_t capacity)
        : keys(std::make_unique_for_overwrite<K[]>(capacity)),
          words(std::make_unique_for_overwrite<std::uint64_t[]>(capacity)),
          spare(std::make_unique_for_overwrite<std::uint64_t[]>(capacity)),
          rank(std::make_unique_for_overwrite<std::int32_t[]>(capacity)),
          sorted(std::make_unique_for_overwrite<T[]>(capacity)),
          counter(std::make_unique_for_overwrite<std::int32_t[]>(capacity)),
          held(std::make_unique_for_overwrite<std::uint64_t[]>(capacity / 64 + 1)) {}

    std::unique_ptr<K[]> keys;
    std::unique_ptr<std::uint64_t[]> words, spare;
    std::unique_ptr<std::int32_t[]> rank;
    std::unique_ptr<T[]> sorted;
    std::unique_ptr<std::int32_t[]> counter;
    // Bit p of held[p / 64] is set while the window holds place p (the walk by places).
    std::unique_ptr<std::uint64_t[]> held;
    word_counts count;

    // Ranks keys[0..len) among themselves into rank[], their values in order into sorted[].
    void rank_block(std::size_t len) noexcept {
        std::uint64_t* w = words.get();
        std::uint64_t* s = spare.get();
        sort_words(keys.get(), len, w, s, count);
        ranks_from_words(keys.get(), w, len, rank.get(), sorted.get());
    }

    // Places keys[0..len) among themselves into rank[] (every place held by one key), their
    // values in order into sorted[].
    void place_block(std::size_t len) noexcept {
        std::uint64_t* w = words.get();
        std::uint64_t* s = spare.get();
        sort_words(keys.get(), len, w, s, count);
        places_from_words(keys.get(), w, len, rank.get(), sorted.get());
    }

    // The held place after p, or before it; one is known to exist.
    std::int32_t held_after(std::int32_t p) const noexcept {
        auto q = static_cast<std::size_t>(p) / 64;
        std::uint64_t bits = held[q] & (~std::uint64_t{1} << (p % 64));
        while (bits == 0) bits = held[++q];
        return static_cast<std::int32_t>(64 * q) + std::countr_zero(bits);
    }
    std::int32_t held_before(std::int32_t p) const noexcept {
        auto q = static_cast<std::size_t>(p) / 64;
        std::uint64_t bits = held[q] & ((std::uint64_t{1} << (p % 64)) - 1);
        while (bits == 0) bits = held[--q];
        return static_cast<std::int32_t>(64 * q) + 63 - std::countl_zero(bits);
    }

    // The a-th held place (1 <= a <= the places held).
    std::int32_t held_at_count(std::int32_t a) const noexcept {
        std::size_t q = 0;
        for (int in_word; (in_word = std::popcount(held[q])) < a; ++q) a -= in_word;
        std::uint64_t bits = held[q];
        for (; a > 1; --a) bits &= bits - 1;
        return static_cast<std::int32_t>(64 * q) + std::countr_zero(bits);
    }

    // The a-th smallest by places, each held by one value, so the window is its bits alone: a
    // step moves the a-th held place m at most to the next held place or the one before. On
    // noise that way is up, down or none at random, so it is taken without a branch from the
    // bits of m's word (masks rather than conditions, so that the compiler keeps it so); only
    // where that place lies in another word does a loop look for it. Outputs as slide does.
    template <bool Pair, class O>
    void slide_places(std::size_t outputs, std::int32_t w, std::int32_t a, double g,
                      O* out) noexcept {
        const std::int32_t* const p = rank.get();
        std::uint64_t* const h = held.get();
        const auto width = static_cast<std::size_t>(w);
        std::fill_n(h, (outputs + width - 1) / 64 + 1, 0);
        for (std::size_t i = 0; i < width; ++i)
            h[static_cast<std::size_t>(p[i]) / 64] |= std::uint64_t{1} << (p[i] % 64);
        std::int32_t m = held_at_count(a);
        for (std::size_t k = 0;; ++k) {
            if constexpr (Pair) {
                const std::int32_t next = g > 0 ? held_after(m) : m;
                out[k] = between(sorted[static_cast<std::size_t>(m)],
                                 sorted[static_cast<std::size_t>(next)], g);
            } else {
                out[k] = sorted[static_cast<std::size_t>(m)];
            }
            if (k + 1 == outputs) break;
            const auto leaving = static_cast<std::uint32_t>(p[k]);
            const auto entering = static_cast<std::uint32_t>(p[k + width]);
            const auto at = static_cast<std::uint32_t>(m);
            h[leaving / 64] &= ~(std::uint64_t{1} << (leaving % 64));
            h[entering / 64] |= std::uint64_t{1} << (entering % 64);
            // The held places up to m, less a: -1, 0 or 1 (the entering place is never m).
            const int moved = static_cast<int>(entering < at) - static_cast<int>(leaving <= at);
            const std::uint64_t word = h[at / 64];
            const unsigned within = at % 64;
            const int up = moved < 0;
            // Down where a place below m entered, or where m left and one below it entered.
            const int down = moved + static_cast<int>((~word >> within) & 1) > 0;
            const std::uint64_t above = word & (~std::uint64_t{1} << within);
            const std::uint64_t below = word & ((std::uint64_t{1} << within) - 1);
            if ((up & (above == 0)) | (down & (below == 0))) [[unlikely]] {
                m = up ? held_after(m) : held_before(m);
                continue;
            }
            // The or'ed bits keep both places in m's word where they are not taken.
            const auto first = static_cast<std::int32_t>(at - within);
            const std::int32_t next = first + std::countr_zero(above | std::uint64_t{1} << 63);
            const std::int32_t previous = first + 63 - std::countl_zero(below | 1);
            m += ((next - m) & -up) + ((previous - m) & -down);
        }
    }

    // The place after m's in the window's order: m itself while its counter holds it, else the
    // next value the window holds.
    std::int32_t next_held(std::int32_t m, std::int32_t b, std::int32_t a) const noexcept {
        if (b > a) return m;
        const std::int32_t* const c = counter.get();
        do ++m;
        while (c[m] == 0);
        return m;
    }

    // Output k from the table's place m (the a-th smallest), or between it and the next.
    template <bool Pair, class O>
    void put(O* out, std::size_t k, std::int32_t m, std::int32_t b, std::int32_t a,
             double g) const noexcept {
        if constexpr (Pair) {
            const std::int32_t next = g > 0 ? next_held(m, b, a) : m;
            out[k] = between(sorted[static_cast<std::size_t>(m)],
                             sorted[static_cast<std::size_t>(next)], g);
        } else {
            out[k] = sorted[static_cast<std::size_t>(m)];
        }
    }

    // The counting table over the block's local ranks: outputs the a-th smallest of each window of
    // w among rank[0..outputs + w - 1) (with Pair, between it and the next at weight g).
    template <bool Pair, class O>
    void slide(std::size_t outputs, std::int32_t w, std::int32_t a, double g, O* out) noexcept {
        const std::int32_t* const r = rank.get();
        std::int32_t* const c = counter.get();
        const auto width = static_cast<std::size_t>(w);
        std::fill_n(c, outputs + width - 1, 0);
        for (std::size_t i = 0; i < width; ++i) ++c[r[i]];
        // b = c[0] + ... + c[m]; between steps b >= a and b - c[m] < a.
        std::int32_t m = -1;
        std::int32_t b = 0;
        while (b < a) b += c[++m];
        for (std::size_t k = 0;; ++k) {
            put<Pair>(out, k, m, b, a, g);
            if (k + 1 == outputs) break;
            const std::int32_t leaving = r[k];
            const std::int32_t entering = r[k + width];
            b += (entering <= m) - (leaving <= m);
            --c[leaving];
            ++c[entering];
            while (b < a) b += c[++m];
            while (b - c[m] >= a) b -= c[m--];
        }
    }

    // The same where window k reads its own place slot[k] (from 0), or yields NaN for -1, with
    // Pair at weight g[k] of the next. The place changes by at most one a step, so the walk stays
    // as short.
    template <bool Pair, class O>
    void slide_varying(std::size_t outputs, std::int32_t w, const std::int32_t* slot,
                       const double* g, O* out) noexcept {
        const std::int32_t* const r = rank.get();
        std::int32_t* const c = counter.get();
        const auto width = static_cast<std::size_t>(w);
        std::fill_n(c, outputs + width - 1, 0);
        for (std::size_t i = 0; i < width; ++i) ++c[r[i]];
        std::int32_t m = -1;
        std::int32_t b = 0;  // c[0] + ... + c[m], kept exact whether or not the walk ran
        for (std::size_t k = 0; k < outputs; ++k) {
            if (k > 0) {
                const std::int32_t leaving = r[k - 1];
                const std::int32_t entering = r[k - 1 + width];
                b += (entering <= m) - (leaving <= m);
                --c[leaving];
                ++c[entering];
            }
            if (slot[k] < 0) {
                out[k] = std::numeric_limits<O>::quiet_NaN();
                continue;
            }
            const std::int32_t a = slot[k] + 1;
            while (b < a) b += c[++m];
            while (b - c[m] >= a) b -= c[m--];
            put<Pair>(out, k, m, b, a, Pair ? g[k] : 0.0);
        }
    }
};

// The way the outputs went at step k: up 1, down -1, still 0.
template <class O>
int way_of(const O* out, std::size_t k) noexcept {
    return static_cast<int>(out[k] > out[k - 1]) - static_cast<int>(out[k] < out[k - 1]);
}

// Whether the outputs' last steps turned often (up after down, say, or still after either): a
// walk of the counters takes a branch it mispredicts at each turn, the walk by places takes
// none. Measured on noise, a random walk and an ECG (docs/benchmarks.md): the counters cost
// about 2 + 17 t ns a step where a share t of the steps turn, the places about 6.
template <class O>
bool turns_often(const O* out, std::size_t count) noexcept {
    constexpr std::size_t steps = 64;
    const std::size_t first = count > steps + 2 ? count - steps : 2;
    if (count <= first) return false;
    std::size_t turns = 0;
    for (std::size_t k = first; k < count; ++k) turns += way_of(out, k) != way_of(out, k - 1);
    return static_cast<double>(turns) > 0.3 * static_cast<double>(count - first);
}

template <bool Pair, class T, class O>
void by_blocks(const T* x, std::size_t n, std::int32_t w, bool circular, std::int32_t a, double g,
               const std::int32_t* slot, const double* weights, O* out, block_walk walk) {
    const Layout l = layout_of(n, w, circular);
    const auto width = static_cast<std::size_t>(w);
    // Local ranks count in int32: a block reads at most INT32_MAX values.
    const std::size_t most =
        static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - width + 1;
    const std::size_t per_block = std::min({block_outputs(w), l.count, most});
    Blocks<T> blocks(per_block + width - 1);
    const auto signal_length = static_cast<std::int32_t>(n);
    // The first block walks the counters unless told otherwise; each block's outputs choose
    // the walk of the next.
    bool by_places = walk == block_walk::places;
    for (std::size_t start = 0; start < l.count; start += per_block) {
        common::stop_if_asked();
        const std::size_t outputs = std::min(per_block, l.count - start);
        const std::size_t len = outputs + width - 1;
        if (circular) {
            auto s = static_cast<std::int32_t>(l.sample(start));
            for (std::size_t i = 0; i < len; ++i) {
                blocks.keys[i] = key_of(x[s]);
                s = median::next_position(s, signal_length);
            }
        } else {
            keys_of(x + start, len, blocks.keys.get());
        }
        if (slot != nullptr) {
            blocks.rank_block(len);
            blocks.template slide_varying<Pair>(outputs, w, slot + start,
                                                Pair ? weights + start : nullptr, out + start);
        } else if (by_places) {
            blocks.place_block(len);
            blocks.template slide_places<Pair>(outputs, w, a, g, out + start);
        } else {
            blocks.rank_block(len);
            blocks.template slide<Pair>(outputs, w, a, g, out + start);
        }
        if (walk == block_walk::chosen) by_places = turns_often(out + start, outputs);
    }
}

}  // namespace

template <class T>
void by_local_ranks(const T* x, std::size_t n, std::int32_t w, bool circular, std::int32_t a,
                    const std::int32_t* slot, T* out, block_walk walk) {
    by_blocks<false>(x, n, w, circular, a, 0.0, slot, nullptr, out, walk);
}

template <class T>
void by_local_ranks_pairs(const T* x, std::size_t n, std::int32_t w, bool circular,
                          const Reads& r, real_t<T>* out, block_walk walk) {
    by_blocks<true>(x, n, w, circular, r.place, r.weight, r.slots(),
                    r.weights.empty() ? nullptr : r.weights.data(), out, walk);
}

template void by_local_ranks<double>(const double*, std::size_t, std::int32_t, bool, std::int32_t,
                                     const std::int32_t*, double*, block_walk);
template void by_local_ranks<float>(const float*, std::size_t, std::int32_t, bool, std::int32_t,
                                    const std::int32_t*, float*, block_walk);
template void by_local_ranks<std::int32_t>(const std::int32_t*, std::size_t, std::int32_t, bool,
                                           std::int32_t, const std::int32_t*, std::int32_t*,
                                           block_walk);
template void by_local_ranks<std::int64_t>(const std::int64_t*, std::size_t, std::int32_t, bool,
                                           std::int32_t, const std::int32_t*, std::int64_t*,
                                           block_walk);
#define QUORVEL_BLOCK_PAIRS(T)                                                                \
    template void by_local_ranks_pairs<T>(const T*, std::size_t, std::int32_t, bool, const Reads&, \
                                          real_t<T>*, block_walk);
QUORVEL_BLOCK_PAIRS(double)
QUORVEL_BLOCK_PAIRS(float)
QUORVEL_BLOCK_PAIRS(std::int32_t)
QUORVEL_BLOCK_PAIRS(std::int64_t)
#undef QUORVEL_BLOCK_PAIRS

}  // namespace quorvel::values
