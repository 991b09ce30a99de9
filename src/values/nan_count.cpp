#include "values/nan_count.hpp"

#include <cstddef>

#include "median/isa.hpp"

namespace quorvel::values {

namespace {

// The short windows' call is a pass or two over the values, and this count cost as much as
// the medians until it ran in vectors, which GCC makes of these loops for AVX2 (a compare and
// a subtract a vector) but not for the baseline; four sums apart, so that each vector's add
// need not wait for the one before (0.14 -> 0.08 ns a value).
template <class T>
QUORVEL_INLINE_BODY std::int64_t nans_body(const T* x, std::size_t n) noexcept {
    std::int64_t part[4] = {};
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16)
        for (std::size_t i = 0; i < 16; ++i) part[i / 4] += x[k + i] != x[k + i];
    for (; k < n; ++k) part[0] += x[k] != x[k];
    return part[0] + part[1] + part[2] + part[3];
}

template <class T>
std::int64_t nans_plain(const T* x, std::size_t n) noexcept {
    return nans_body(x, n);
}

#if QUORVEL_HAS_AVX2_PATH
template <class T>
QUORVEL_TARGET_AVX2 std::int64_t nans_avx2(const T* x, std::size_t n) noexcept {
    return nans_body(x, n);
}
#endif

}  // namespace

template <class T>
std::int64_t nans_among(std::span<const T> x) noexcept {
#if QUORVEL_HAS_AVX2_PATH
    if (median::preferred_isa() == median::Isa::avx2) return nans_avx2(x.data(), x.size());
#endif
    return nans_plain(x.data(), x.size());
}

template std::int64_t nans_among<double>(std::span<const double>) noexcept;
template std::int64_t nans_among<float>(std::span<const float>) noexcept;

}  // namespace quorvel::values
