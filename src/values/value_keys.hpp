// Unsigned integer keys that order values as the values order: equal values get equal keys
// (-0.0 and +0.0 included), and NaN gets the largest key, above +infinity, so that a window
// read by keys holds its NaNs after every number. Keys turn back into the values they stand
// for, a zero always as +0.0.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace quorvel::values {

template <class T>
using key_t = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

template <class T>
constexpr bool is_floating = std::is_floating_point_v<T>;

template <class T>
inline key_t<T> key_of(T v) noexcept {
    using K = key_t<T>;
    constexpr K top = K{1} << (sizeof(K) * 8 - 1);
    if constexpr (is_floating<T>) {
        // Adding +0.0 turns -0.0 into +0.0 and changes no other value.
        const K bits = std::bit_cast<K>(static_cast<T>(v + T{0}));
        // Negative numbers order backwards by their bits: flip them all; others above them.
        const K key = (bits & top) ? static_cast<K>(~bits) : static_cast<K>(bits | top);
        // A select rather than a branch, so that loops of keys vectorize (keys_of).
        return std::isnan(v) ? std::numeric_limits<K>::max() : key;
    } else {
        return static_cast<K>(static_cast<K>(v) ^ top);
    }
}

// keys[i] = key_of(x[i]) for i < n, in vectors for the processor at hand.
template <class T>
void keys_of(const T* x, std::size_t n, key_t<T>* keys) noexcept;

template <class T>
inline T value_of_key(key_t<T> key) noexcept {
    using K = key_t<T>;
    constexpr K top = K{1} << (sizeof(K) * 8 - 1);
    if constexpr (is_floating<T>) {
        const K bits = (key & top) ? static_cast<K>(key & ~top) : static_cast<K>(~key);
        return std::bit_cast<T>(bits);
    } else {
        return static_cast<T>(key ^ top);
    }
}

// Outputs taken straight from the values hold their zeros as they came: each as +0.0, as the
// routes on ranks give every zero back from its key.
template <class T>
inline void as_positive_zeros(T* out, std::size_t count) noexcept {
    if constexpr (is_floating<T>)
        for (std::size_t k = 0; k < count; ++k) out[k] += T{0};
}

}  // namespace quorvel::values
