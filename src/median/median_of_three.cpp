#include "median/median_of_three.hpp"

#include <algorithm>

namespace quorvel::median {

namespace {

// The middle one of p, q, r as min/max operations, which compile without branches and, over
// a run of outputs, into vector min/max instructions.
QUORVEL_INLINE_BODY std::int32_t middle_of(std::int32_t p, std::int32_t q,
                                           std::int32_t r) noexcept {
    return std::max(std::min(p, q), std::min(std::max(p, q), r));
}

QUORVEL_INLINE_BODY void middles_body(const std::int32_t* x, std::size_t n,
                                      std::int32_t* medians) noexcept {
    for (std::size_t i = 0; i + 2 < n; ++i) medians[i] = middle_of(x[i], x[i + 1], x[i + 2]);
}

// The middle one of five: the larger of the two pair minima and the smaller of the two pair
// maxima discard the two extremes of the first four; the median of what is left and the fifth
// is the median of all five.
QUORVEL_INLINE_BODY std::int32_t middle_of_five(std::int32_t p, std::int32_t q, std::int32_t r,
                                                std::int32_t s, std::int32_t t) noexcept {
    const std::int32_t low = std::max(std::min(p, q), std::min(r, s));
    const std::int32_t high = std::min(std::max(p, q), std::max(r, s));
    return middle_of(low, high, t);
}

QUORVEL_INLINE_BODY void middles_of_five_body(const std::int32_t* x, std::size_t n,
                                              std::int32_t* medians) noexcept {
    for (std::size_t i = 0; i + 4 < n; ++i)
        medians[i] = middle_of_five(x[i], x[i + 1], x[i + 2], x[i + 3], x[i + 4]);
}

void middles_of_five_plain(const std::int32_t* x, std::size_t n, std::int32_t* medians) noexcept {
    middles_of_five_body(x, n, medians);
}

void middles_plain(const std::int32_t* x, std::size_t n, std::int32_t* medians) noexcept {
    middles_body(x, n, medians);
}

#if QUORVEL_HAS_AVX2_PATH
// The baseline has no packed 32-bit min/max (SSE4.1 brought them); AVX2 has them 8 wide.
QUORVEL_TARGET_AVX2 void middles_avx2(const std::int32_t* x, std::size_t n,
                                      std::int32_t* medians) noexcept {
    middles_body(x, n, medians);
}

QUORVEL_TARGET_AVX2 void middles_of_five_avx2(const std::int32_t* x, std::size_t n,
                                              std::int32_t* medians) noexcept {
    middles_of_five_body(x, n, medians);
}
#endif

}  // namespace

void median_of_three_using(std::span<const std::int32_t> signal, std::int32_t* medians,
                           Isa isa) noexcept {
    const std::size_t n = signal.size();
    if (n < 3) return;
#if QUORVEL_HAS_AVX2_PATH
    if (isa != Isa::plain) {
        middles_avx2(signal.data(), n, medians);
        return;
    }
#endif
    (void)isa;
    middles_plain(signal.data(), n, medians);
}

void median_of_three(std::span<const std::int32_t> signal, std::int32_t* medians) noexcept {
    median_of_three_using(signal, medians, preferred_isa());
}

void circular_median_of_three_using(std::span<const std::int32_t> signal, std::int32_t* medians,
                                    Isa isa) noexcept {
    const std::size_t n = signal.size();
    if (n < 3) return;
    const std::int32_t* x = signal.data();
    medians[0] = middle_of(x[n - 1], x[0], x[1]);
    median_of_three_using(signal, medians + 1, isa);
    medians[n - 1] = middle_of(x[n - 2], x[n - 1], x[0]);
}

void median_of_five_using(std::span<const std::int32_t> signal, std::int32_t* medians,
                          Isa isa) noexcept {
    const std::size_t n = signal.size();
    if (n < 5) return;
#if QUORVEL_HAS_AVX2_PATH
    if (isa != Isa::plain) {
        middles_of_five_avx2(signal.data(), n, medians);
        return;
    }
#endif
    (void)isa;
    middles_of_five_plain(signal.data(), n, medians);
}

void circular_median_of_five_using(std::span<const std::int32_t> signal, std::int32_t* medians,
                                   Isa isa) noexcept {
    const std::size_t n = signal.size();
    if (n < 5) return;
    const std::int32_t* x = signal.data();
    const auto at = [x, n](std::size_t k, std::size_t back) { return x[(k + n - back) % n]; };
    for (std::size_t k : {std::size_t{0}, std::size_t{1}, n - 2, n - 1})
        medians[k] = middle_of_five(at(k, 2), at(k, 1), at(k, 0), at(k + 1, 0), at(k + 2, 0));
    median_of_five_using(signal, medians + 2, isa);
}

void circular_median_of_three(std::span<const std::int32_t> signal,
                              std::int32_t* medians) noexcept {
    circular_median_of_three_using(signal, medians, preferred_isa());
}

}  // namespace quorvel::median
