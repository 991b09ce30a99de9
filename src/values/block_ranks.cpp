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
          counter(std::make_unique_for_overwrite<std::int32_t[]>(capacity)) {}

    std::unique_ptr<K[]> keys;
    std::unique_ptr<std::uint64_t[]> words, spare;
    std::unique_ptr<std::int32_t[]> rank;
    std::unique_ptr<T[]> sorted;
    std::unique_ptr<std::int32_t[]> counter;
    word_counts count;

    // Ranks keys[0..len) among themselves into rank[], their values in order into sorted[].
    void rank_block(std::size_t len) noexcept {
        std::uint64_t* w = words.get();
        std::uint64_t* s = spare.get();
        sort_words(keys.get(), len, w, s, count);
        ranks_from_words(keys.get(), w, len, rank.get(), sorted.get());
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

template <bool Pair, class T, class O>
void by_blocks(const T* x, std::size_t n, std::int32_t w, bool circular, std::int32_t a, double g,
               const std::int32_t* slot, const double* weights, O* out) {
    const Layout l = layout_of(n, w, circular);
    const auto width = static_cast<std::size_t>(w);
    // Local ranks count in int32: a block reads at most INT32_MAX values.
    const std::size_t most =
        static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - width + 1;
    const std::size_t per_block = std::min({block_outputs(w), l.count, most});
    Blocks<T> blocks(per_block + width - 1);
    const auto signal_length = static_cast<std::int32_t>(n);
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
            for (std::size_t i = 0; i < len; ++i) blocks.keys[i] = key_of(x[start + i]);
        }
        blocks.rank_block(len);
        if (slot == nullptr)
            blocks.template slide<Pair>(outputs, w, a, g, out + start);
        else
            blocks.template slide_varying<Pair>(outputs, w, slot + start,
                                                Pair ? weights + start : nullptr, out + start);
    }
}

}  // namespace

template <class T>
void by_local_ranks(const T* x, std::size_t n, std::int32_t w, bool circular, std::int32_t a,
                    const std::int32_t* slot, T* out) {
    by_blocks<false>(x, n, w, circular, a, 0.0, slot, nullptr, out);
}

template <class T>
void by_local_ranks_pairs(const T* x, std::size_t n, std::int32_t w, bool circular,
                          const Reads& r, real_t<T>* out) {
    by_blocks<true>(x, n, w, circular, r.place, r.weight, r.slots(),
                    r.weights.empty() ? nullptr : r.weights.data(), out);
}

template void by_local_ranks<double>(const double*, std::size_t, std::int32_t, bool, std::int32_t,
                                     const std::int32_t*, double*);
template void by_local_ranks<float>(const float*, std::size_t, std::int32_t, bool, std::int32_t,
                                    const std::int32_t*, float*);
template void by_local_ranks<std::int32_t>(const std::int32_t*, std::size_t, std::int32_t, bool,
                                           std::int32_t, const std::int32_t*, std::int32_t*);
template void by_local_ranks<std::int64_t>(const std::int64_t*, std::size_t, std::int32_t, bool,
                                           std::int32_t, const std::int32_t*, std::int64_t*);
#define QUORVEL_BLOCK_PAIRS(T)                                                                \
    template void by_local_ranks_pairs<T>(const T*, std::size_t, std::int32_t, bool, const Reads&, \
                                          real_t<T>*);
QUORVEL_BLOCK_PAIRS(double)
QUORVEL_BLOCK_PAIRS(float)
QUORVEL_BLOCK_PAIRS(std::int32_t)
QUORVEL_BLOCK_PAIRS(std::int64_t)
#undef QUORVEL_BLOCK_PAIRS

}  // namespace quorvel::values
