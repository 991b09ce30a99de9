// The radix ranking: keys are sorted by digits of 11 bits from the lowest, each pass a
// counting scatter that keeps the order of equal digits. The digit counts of every pass come
// from one read of the values, so a pass whose digit is the same for every value (the high
// exponent bits of data of one scale, the sign of positive data) is seen to change nothing
// and skipped. The values are read once; everything after works on the keys.
#include "value_ranks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "value_keys.hpp"

namespace quorvel::values {

namespace {

constexpr int digit_bits = 11;
constexpr std::size_t buckets = std::size_t{1} << digit_bits;

// Below this many values a comparison sort is quicker than clearing the digit counts.
constexpr std::size_t smallest_radix = 512;

template <class K>
constexpr int passes_of = (static_cast<int>(sizeof(K)) * 8 + digit_bits - 1) / digit_bits;

template <class K>
inline std::size_t digit(K key, int pass) noexcept {
    return static_cast<std::size_t>(key >> (pass * digit_bits)) & (buckets - 1);
}

// Writes the ranks (and the sorted values) from keys in increasing order and the index each
// came from.
template <class T, class K>
std::int64_t ranks_from_sorted(const K* keys, const std::uint32_t* from, std::size_t n,
                               std::int32_t* ranks, T* sorted) {
    std::int32_t rank = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (j > 0 && keys[j] != keys[j - 1]) rank = static_cast<std::int32_t>(j);
        ranks[from[j]] = rank;
    }
    if (sorted != nullptr)
        for (std::size_t j = 0; j < n; ++j) sorted[j] = value_of_key<T>(keys[j]);
    std::int64_t nans = 0;
    if constexpr (is_floating<T>)
        while (nans < static_cast<std::int64_t>(n) &&
               keys[n - 1 - static_cast<std::size_t>(nans)] == std::numeric_limits<K>::max())
            ++nans;
    return nans;
}

template <class T>
std::int64_t rank_small(std::span<const T> values, std::int32_t* ranks, T* sorted) {
    using K = key_t<T>;
    const std::size_t n = values.size();
    std::vector<std::pair<K, std::uint32_t>> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = {key_of(values[i]), static_cast<std::uint32_t>(i)};
    std::sort(order.begin(), order.end());
    std::vector<K> keys(n);
    std::vector<std::uint32_t> from(n);
    for (std::size_t j = 0; j < n; ++j) {
        keys[j] = order[j].first;
        from[j] = order[j].second;
    }
    return ranks_from_sorted(keys.data(), from.data(), n, ranks, sorted);
}

template <class T>
std::int64_t rank_radix(std::span<const T> values, std::int32_t* ranks, T* sorted) {
    using K = key_t<T>;
    constexpr int passes = passes_of<K>;
    const std::size_t n = values.size();
    // make_unique_for_overwrite: the scratch is written before it is read.
    auto keys = std::make_unique_for_overwrite<K[]>(n);
    auto keys_next = std::make_unique_for_overwrite<K[]>(n);
    auto count = std::make_unique<std::array<std::size_t, buckets>[]>(passes);

    for (std::size_t i = 0; i < n; ++i) {
        const K key = key_of(values[i]);
        keys[i] = key;
        for (int p = 0; p < passes; ++p) ++count[static_cast<std::size_t>(p)][digit(key, p)];
    }

    std::unique_ptr<std::uint32_t[]> from;  // null while the keys are still in input order
    std::unique_ptr<std::uint32_t[]> from_next;
    for (int p = 0; p < passes; ++p) {
        std::array<std::size_t, buckets>& offset = count[static_cast<std::size_t>(p)];
        if (offset[digit(keys[0], p)] == n) continue;  // one digit throughout: nothing moves
        std::size_t sum = 0;
        for (std::size_t& c : offset) {
            const std::size_t here = c;
            c = sum;
            sum += here;
        }
        if (!from_next) from_next = std::make_unique_for_overwrite<std::uint32_t[]>(n);
        if (!from) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t to = offset[digit(keys[i], p)]++;
                keys_next[to] = keys[i];
                from_next[to] = static_cast<std::uint32_t>(i);
            }
            from = std::make_unique_for_overwrite<std::uint32_t[]>(n);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t to = offset[digit(keys[i], p)]++;
                keys_next[to] = keys[i];
                from_next[to] = from[i];
            }
        }
        std::swap(keys, keys_next);
        std::swap(from, from_next);
    }
    if (!from) {  // every key equal
        std::fill_n(ranks, n, 0);
        if (sorted != nullptr) std::fill_n(sorted, n, value_of_key<T>(keys[0]));
        return is_floating<T> && keys[0] == std::numeric_limits<K>::max()
                   ? static_cast<std::int64_t>(n)
                   : 0;
    }
    return ranks_from_sorted(keys.get(), from.get(), n, ranks, sorted);
}

}  // namespace

template <class T>
std::int64_t rank_into(std::span<const T> values, std::int32_t* ranks, T* sorted) {
    if (values.empty()) return 0;
    if (values.size() < smallest_radix) return rank_small(values, ranks, sorted);
    return rank_radix(values, ranks, sorted);
}

template std::int64_t rank_into<double>(std::span<const double>, std::int32_t*, double*);
template std::int64_t rank_into<float>(std::span<const float>, std::int32_t*, float*);
template std::int64_t rank_into<std::int32_t>(std::span<const std::int32_t>, std::int32_t*,
                                              std::int32_t*);
template std::int64_t rank_into<std::int64_t>(std::span<const std::int64_t>, std::int32_t*,
                                              std::int64_t*);

}  // namespace quorvel::values
