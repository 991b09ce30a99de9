// Only the order of the values within a window matters, so the windows are taken a block at a
// time: the values that a block of outputs reads (the block and the w - 1 after it) are ranked
// among themselves and the counting table runs on those local ranks. The table then has about
// as many counters as the block has values, a few times w, so it stays in the cache, and the
// median walks a few counters a step whatever the signal (w values among a few w ranks), where
// a table over the whole signal's ranks would walk about n / w. The local ranking is a radix
// sort by bytes, in the cache, of one word per value: the high 32 bits of its key above its
// index, so each pass moves 8 bytes a value, and a byte that is the same for every value of the
// block (the sign and exponent of data of one scale) costs no pass. Values of 64 bits that
// share their high 32 bits (rare in measured data, exact ties aside) are then put in order by
// their whole keys, run by run.
#include "block_ranks.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "median/circular.hpp"
#include "value_keys.hpp"

namespace quorvel::values {

namespace {

constexpr std::size_t buckets = 256;

// Outputs per block: a few windows' worth, so that the values ranked twice (the w - 1 each
// block shares with the next) stay a small share and the walk stays short.
std::size_t block_outputs(std::int32_t w) {
    return std::max<std::size_t>(4 * static_cast<std::size_t>(w), 1024);
}

template <class T>
struct Blocks {
    using K = key_t<T>;
    // The sort runs on one word per value: the key's high 32 bits above the value's index.
    static constexpr int passes = 4;
    static constexpr bool exact_in_word = sizeof(K) == 4;

    explicit Blocks(std::size_t capacity)
        : keys(std::make_unique_for_overwrite<K[]>(capacity)),
          words(std::make_unique_for_overwrite<std::uint64_t[]>(capacity)),
          words_next(std::make_unique_for_overwrite<std::uint64_t[]>(capacity)),
          rank(std::make_unique_for_overwrite<std::int32_t[]>(capacity)),
          sorted(std::make_unique_for_overwrite<T[]>(capacity)),
          counter(std::make_unique_for_overwrite<std::int32_t[]>(capacity)) {}

    std::unique_ptr<K[]> keys;
    std::unique_ptr<std::uint64_t[]> words, words_next;
    std::unique_ptr<std::int32_t[]> rank;
    std::unique_ptr<T[]> sorted;
    std::unique_ptr<std::int32_t[]> counter;
    std::array<std::array<std::uint32_t, buckets>, passes> count;

    static std::uint64_t high_of(K key) noexcept {
        if constexpr (exact_in_word)
            return std::uint64_t{key};
        else
            return key >> 32;
    }

    // Words with the same high bits but different keys are put in key order.
    void order_within_runs(std::size_t len) noexcept {
        std::uint64_t* const w = words.get();
        const K* const k = keys.get();
        const auto key_at = [k](std::uint64_t word) { return k[word & 0xffffffffu]; };
        for (std::size_t first = 0; first < len;) {
            std::size_t last = first + 1;
            while (last < len && (w[last] >> 32) == (w[first] >> 32)) ++last;
            if (last - first > 1)
                std::sort(w + first, w + last, [&](std::uint64_t p, std::uint64_t q) {
                    return key_at(p) < key_at(q);
                });
            first = last;
        }
    }

    // Ranks keys[0..len) among themselves into rank[], their values in order into sorted[].
    void rank_block(std::size_t len) noexcept {
        for (auto& c : count) c.fill(0);
        for (std::size_t i = 0; i < len; ++i) {
            const std::uint64_t high = high_of(keys[i]);
            words[i] = high << 32 | i;
            for (int p = 0; p < passes; ++p)
                ++count[static_cast<std::size_t>(p)][static_cast<std::size_t>(high >> (8 * p)) & (buckets - 1)];
        }
        for (int p = 0; p < passes; ++p) {
            auto& offset = count[static_cast<std::size_t>(p)];
            const auto shift = 32 + 8 * p;
            if (offset[static_cast<std::size_t>(words[0] >> shift) & (buckets - 1)] == len) continue;
            std::uint32_t sum = 0;
            for (std::uint32_t& c : offset) {
                const std::uint32_t here = c;
                c = sum;
                sum += here;
            }
            const std::uint64_t* const from = words.get();
            std::uint64_t* const to = words_next.get();
            for (std::size_t i = 0; i < len; ++i) {
                const std::uint64_t word = from[i];
                to[offset[static_cast<std::size_t>(word >> shift) & (buckets - 1)]++] = word;
            }
            std::swap(words, words_next);
        }
        if constexpr (!exact_in_word) order_within_runs(len);
        const K* const k = keys.get();
        std::int32_t r = 0;
        K before = k[words[0] & 0xffffffffu];
        for (std::size_t j = 0; j < len; ++j) {
            const auto at = static_cast<std::size_t>(words[j] & 0xffffffffu);
            const K key = k[at];
            if (key != before) r = static_cast<std::int32_t>(j);
            before = key;
            rank[at] = r;
            sorted[j] = value_of_key<T>(key);
        }
    }

    // The counting table over the block's local ranks: outputs a-th smallest of each window of
    // w among rank[0..outputs + w - 1).
    void slide(std::size_t outputs, std::int32_t w, std::int32_t a, T* out) noexcept {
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
            out[k] = sorted[static_cast<std::size_t>(m)];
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
};

}  // namespace

template <class T>
void by_local_ranks(const T* x, std::size_t n, std::int32_t w, bool circular, std::int32_t a,
                    T* out) {
    const auto width = static_cast<std::size_t>(w);
    const std::size_t count = circular ? n : n - width + 1;
    const std::size_t per_block = std::min(block_outputs(w), count);
    Blocks<T> blocks(per_block + width - 1);
    const auto signal_length = static_cast<std::int32_t>(n);
    // The sample at the first position of the extended signal (the windows laid end to end).
    std::int32_t sample =
        circular ? median::wrap(-static_cast<std::int64_t>(median::median_place(w) - 1), signal_length) : 0;
    for (std::size_t start = 0; start < count; start += per_block) {
        const std::size_t outputs = std::min(per_block, count - start);
        const std::size_t len = outputs + width - 1;
        if (circular) {
            std::int32_t s = sample;
            for (std::size_t i = 0; i < len; ++i) {
                blocks.keys[i] = key_of(x[s]);
                s = median::next_position(s, signal_length);
            }
            sample = median::wrap(static_cast<std::int64_t>(sample) + static_cast<std::int64_t>(outputs), signal_length);
        } else {
            for (std::size_t i = 0; i < len; ++i) blocks.keys[i] = key_of(x[start + i]);
        }
        blocks.rank_block(len);
        blocks.slide(outputs, w, a, out + start);
    }
}

template void by_local_ranks<double>(const double*, std::size_t, std::int32_t, bool, std::int32_t, double*);
template void by_local_ranks<float>(const float*, std::size_t, std::int32_t, bool, std::int32_t, float*);
template void by_local_ranks<std::int32_t>(const std::int32_t*, std::size_t, std::int32_t, bool,
                                           std::int32_t, std::int32_t*);
template void by_local_ranks<std::int64_t>(const std::int64_t*, std::size_t, std::int32_t, bool,
                                           std::int32_t, std::int64_t*);

}  // namespace quorvel::values
