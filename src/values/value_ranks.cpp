// The whole signal's ranks by a radix sort of the values' keys, by bytes from the lowest, a byte
// that is the same in every key costing no pass. The values are read once, into their keys.
// The scratch arrays are offered to the kernel for large pages when they are large, as the
// scatter of each pass writes to 256 places at once across them.
#include "values/value_ranks.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "values/value_keys.hpp"
#include "values/word_sort.hpp"

namespace quorvel::values {

namespace {

// Scratch of 2 MB pages where the kernel allows them; freed on every path out.
template <class U>
class Pages {
  public:
    explicit Pages(std::size_t count) {
        constexpr std::size_t page = std::size_t{2} << 20;
        const std::size_t bytes =
            (std::max<std::size_t>(count, 1) * sizeof(U) + page - 1) / page * page;
        data_ = static_cast<U*>(std::aligned_alloc(page, bytes));
        if (data_ == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes >= 4 * page) (void)madvise(data_, bytes, MADV_HUGEPAGE);
#endif
    }
    ~Pages() {
        std::free(data_);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    U* get() const noexcept {
        return data_;
    }

  private:
    U* data_ = nullptr;
};

// Keys of 64 bits: sorted whole, each pass moving the key and the index it came from, since
// over a long signal many keys share their high 32 bits.
template <class T>
void rank_wide(std::span<const T> values, std::int32_t* ranks, T* sorted, std::int64_t& nans) {
    using K = key_t<T>;
    constexpr std::size_t passes = sizeof(K);
    const std::size_t n = values.size();
    Pages<K> keys(n), keys_next(n);
    Pages<std::uint32_t> from(n), from_next(n);
    auto count = std::make_unique<std::array<std::array<std::size_t, 256>, passes>>();
    K* k = keys.get();
    K* k_next = keys_next.get();
    std::uint32_t* f = from.get();
    std::uint32_t* f_next = from_next.get();
    for (std::size_t i = 0; i < n; ++i) {
        const K key = key_of(values[i]);
        k[i] = key;
        for (std::size_t p = 0; p < passes; ++p)
            ++(*count)[p][static_cast<std::size_t>(key >> (8 * p)) & 255];
    }
    bool moved = false;
    for (std::size_t p = 0; p < passes; ++p) {
        auto& offset = (*count)[p];
        const auto shift = static_cast<unsigned>(8 * p);
        if (offset[static_cast<std::size_t>(k[0] >> shift) & 255] == n) continue;
        std::size_t sum = 0;
        for (std::size_t& c : offset) {
            const std::size_t here = c;
            c = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t to = offset[static_cast<std::size_t>(k[i] >> shift) & 255]++;
            k_next[to] = k[i];
            f_next[to] = moved ? f[i] : static_cast<std::uint32_t>(i);
        }
        moved = true;
        std::swap(k, k_next);
        std::swap(f, f_next);
    }
    std::int32_t r = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (j > 0 && k[j] != k[j - 1]) r = static_cast<std::int32_t>(j);
        ranks[moved ? f[j] : j] = r;
    }
    if (sorted != nullptr)
        for (std::size_t j = 0; j < n; ++j) sorted[j] = value_of_key<T>(k[j]);
    if constexpr (is_floating<T>)
        while (nans < static_cast<std::int64_t>(n) &&
               k[n - 1 - static_cast<std::size_t>(nans)] == std::numeric_limits<K>::max())
            ++nans;
}

// Keys of 32 bits: one word per value holds the key and its index.
template <class T>
void rank_narrow(std::span<const T> values, std::int32_t* ranks, T* sorted, std::int64_t& nans) {
    using K = key_t<T>;
    const std::size_t n = values.size();
    Pages<K> keys(n);
    Pages<std::uint64_t> words(n), spare(n);
    K* const k = keys.get();
    keys_of(values.data(), n, k);
    auto count = std::make_unique<word_counts>();
    std::uint64_t* w = words.get();
    std::uint64_t* s = spare.get();
    sort_words(k, n, w, s, *count);
    ranks_from_words(k, w, n, ranks, sorted);
    if constexpr (is_floating<T>)
        while (nans < static_cast<std::int64_t>(n) &&
               (w[n - 1 - static_cast<std::size_t>(nans)] >> 32) == std::numeric_limits<K>::max())
            ++nans;
}

}  // namespace

template <class T>
std::int64_t rank_into(std::span<const T> values, std::int32_t* ranks, T* sorted) {
    std::int64_t nans = 0;
    if (values.empty()) return 0;
    if constexpr (sizeof(key_t<T>) == 8)
        rank_wide(values, ranks, sorted, nans);
    else
        rank_narrow(values, ranks, sorted, nans);
    return nans;
}

template std::int64_t rank_into<double>(std::span<const double>, std::int32_t*, double*);
template std::int64_t rank_into<float>(std::span<const float>, std::int32_t*, float*);
template std::int64_t rank_into<std::int32_t>(std::span<const std::int32_t>, std::int32_t*,
                                              std::int32_t*);
template std::int64_t rank_into<std::int64_t>(std::span<const std::int64_t>, std::int32_t*,
                                              std::int64_t*);

}  // namespace quorvel::values
