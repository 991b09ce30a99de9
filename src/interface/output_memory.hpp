// The memory of an output vector that the interface makes for its caller. A large fresh vector
// comes from its own map of 4 KiB pages, and filling it first touches each page: one fault a
// page, which made a one-shot call at n = 1e7, w = 3 cost about four warm ones (bench_values,
// first_call/...). Asked for huge pages before the first touch, the kernel faults 2 MiB at a
// time, and the first call costs what a warm one costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace quorvel::output_memory {

// Below this, the pages are few and the advice not worth its call.
inline constexpr std::size_t least_advised_bytes = std::size_t{8} << 20;

// Asks for huge pages on the whole 2 MiB pages inside [data, data + bytes). Advice only: where
// the kernel takes none, nothing changes.
inline void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (start + bytes) & ~(huge - 1);
    if (last > first)
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// A vector of count values (zero until written), its pages advised before their first touch.
template <class O>
std::vector<O> output_vector(std::size_t count) {
    std::vector<O> out;
    out.reserve(count);
    if (count * sizeof(O) >= least_advised_bytes) advise_huge_pages(out.data(), count * sizeof(O));
    out.resize(count);
    return out;
}

}  // namespace quorvel::output_memory
