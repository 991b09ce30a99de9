#include "values/value_keys.hpp"

#include <cstddef>
#include <cstdint>

#include "median/isa.hpp"

namespace quorvel::values {

namespace {

// A block's keys are a pass over its values before each sort. GCC makes vectors of this loop
// for every type with AVX2, but for the baseline not for doubles: SSE2 has no compare of
// 64-bit lanes to make a NaN's mask of.
template <class T>
QUORVEL_INLINE_BODY void keys_body(const T* x, std::size_t n, key_t<T>* keys) noexcept {
    for (std::size_t i = 0; i < n; ++i) keys[i] = key_of(x[i]);
}

template <class T>
void keys_plain(const T* x, std::size_t n, key_t<T>* keys) noexcept {
    keys_body(x, n, keys);
}

#if QUORVEL_HAS_AVX2_PATH
template <class T>
QUORVEL_TARGET_AVX2 void keys_avx2(const T* x, std::size_t n, key_t<T>* keys) noexcept {
    keys_body(x, n, keys);
}
#endif

}  // namespace

template <class T>
void keys_of(const T* x, std::size_t n, key_t<T>* keys) noexcept {
#if QUORVEL_HAS_AVX2_PATH
    if (median::preferred_isa() == median::Isa::avx2) return keys_avx2(x, n, keys);
#endif
    keys_plain(x, n, keys);
}

template void keys_of<double>(const double*, std::size_t, std::uint64_t*) noexcept;
template void keys_of<float>(const float*, std::size_t, std::uint32_t*) noexcept;
template void keys_of<std::int32_t>(const std::int32_t*, std::size_t, std::uint32_t*) noexcept;
template void keys_of<std::int64_t>(const std::int64_t*, std::size_t, std::uint64_t*) noexcept;

}  // namespace quorvel::values
