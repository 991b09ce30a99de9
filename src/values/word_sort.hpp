// The radix sort behind both rankings (the whole signal's and each block's): one 64-bit word
// per value, the high 32 bits of its key above its index, sorted by bytes from the lowest, so
// each pass moves 8 bytes a value. A byte that is the same in every word costs no pass. Keys of
// 64 bits that share their high 32 bits are then put in order by their whole keys, run by run.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "values/value_keys.hpp"

namespace quorvel::values {

inline constexpr int word_passes = 4;
inline constexpr std::size_t word_buckets = 256;
using word_counts = std::array<std::array<std::size_t, word_buckets>, word_passes>;

template <class K>
inline std::uint64_t high_of(K key) noexcept {
    if constexpr (sizeof(K) == 4)
        return std::uint64_t{key};
    else
        return key >> 32;
}

inline std::size_t index_of(std::uint64_t word) noexcept {
    return static_cast<std::size_t>(word & 0xffffffffu);
}

// Fills words[0..len) from keys[0..len) and sorts them; `words` and `spare` may be swapped on
// the way, the sorted words end in `words`.
template <class K>
void sort_words(const K* keys, std::size_t len, std::uint64_t*& words, std::uint64_t*& spare,
                word_counts& count) noexcept {
    for (auto& c : count) c.fill(0);
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint64_t high = high_of(keys[i]);
        words[i] = high << 32 | i;
        for (std::size_t p = 0; p < word_passes; ++p)
            ++count[p][static_cast<std::size_t>(high >> (8 * p)) & (word_buckets - 1)];
    }
    for (std::size_t p = 0; p < word_passes; ++p) {
        auto& offset = count[p];
        const auto shift = static_cast<unsigned>(32 + 8 * p);
        if (offset[static_cast<std::size_t>(words[0] >> shift) & (word_buckets - 1)] == len)
            continue;
        std::size_t sum = 0;
        for (std::size_t& c : offset) {
            const std::size_t here = c;
            c = sum;
            sum += here;
        }
        const std::uint64_t* const from = words;
        std::uint64_t* const to = spare;
        for (std::size_t i = 0; i < len; ++i) {
            const std::uint64_t word = from[i];
            to[offset[static_cast<std::size_t>(word >> shift) & (word_buckets - 1)]++] = word;
        }
        std::swap(words, spare);
    }
    if constexpr (sizeof(K) == 8) {
        // Ties by index, the order the passes left them in, so every place is the same
        // whatever the sort.
        const auto before = [keys](std::uint64_t p, std::uint64_t q) {
            const K a = keys[index_of(p)], b = keys[index_of(q)];
            return a < b || (a == b && p < q);
        };
        for (std::size_t first = 0; first < len;) {
            std::size_t last = first + 1;
            while (last < len && (words[last] >> 32) == (words[first] >> 32)) ++last;
            // Most runs are one word on noise, where a call of std::sort for each cost about 7%
            // of a running median's time at w = 1001; a run of two is one comparison.
            if (last - first == 2) {
                if (before(words[first + 1], words[first]))
                    std::swap(words[first], words[first + 1]);
            } else if (last - first > 2) {
                // Runs of exact ties (integers stored as doubles, say) are in order already.
                const K head = keys[index_of(words[first])];
                const bool tied =
                    std::all_of(words + first + 1, words + last,
                                [&](std::uint64_t p) { return keys[index_of(p)] == head; });
                if (!tied) std::sort(words + first, words + last, before);
            }
            first = last;
        }
    }
}

// Ranks from sorted words: rank[i] = the place of the first key equal to keys[i]; sorted[j]
// the value of the j-th smallest key (when not null).
template <class T, class K>
void ranks_from_words(const K* keys, const std::uint64_t* words, std::size_t len,
                      std::int32_t* rank, T* sorted) noexcept {
    std::int32_t r = 0;
    K before = keys[index_of(words[0])];
    for (std::size_t j = 0; j < len; ++j) {
        const std::size_t at = index_of(words[j]);
        const K key = keys[at];
        if (key != before) r = static_cast<std::int32_t>(j);
        before = key;
        rank[at] = r;
        if (sorted != nullptr) sorted[j] = value_of_key<T>(key);
    }
}

// Places from sorted words: place[i] = the place of keys[i] in the sorted order, ties in the
// order of their indices (so every place is held by one key); sorted[j] the value of the j-th
// smallest key. Keys of 32 bits are whole in their words, so only wider ones are read again.
template <class T, class K>
void places_from_words(const K* keys, const std::uint64_t* words, std::size_t len,
                       std::int32_t* place, T* sorted) noexcept {
    for (std::size_t j = 0; j < len; ++j) {
        const std::size_t at = index_of(words[j]);
        place[at] = static_cast<std::int32_t>(j);
        if constexpr (sizeof(K) == 4)
            sorted[j] = value_of_key<T>(static_cast<K>(words[j] >> 32));
        else
            sorted[j] = value_of_key<T>(keys[at]);
    }
}

}  // namespace quorvel::values
