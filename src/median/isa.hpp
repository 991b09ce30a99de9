// Runtime choice of instruction set for the running medians' inner loops. The module is built
// for any x86-64; each inner loop is compiled twice, once for the baseline and once for AVX2,
// and the AVX2 copy runs only on a processor that has it. The direct window of values has an
// AVX-512 copy as well.
#pragma once

namespace quorvel::median {

enum class Isa { plain, avx2, avx512 };

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_HAS_AVX2_PATH 1
#define QUORVEL_TARGET_AVX2 __attribute__((target("avx2")))
#define QUORVEL_TARGET_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw")))
#define QUORVEL_INLINE_BODY __attribute__((always_inline)) inline
#else
#define QUORVEL_HAS_AVX2_PATH 0
#define QUORVEL_TARGET_AVX2
#define QUORVEL_TARGET_AVX512
#define QUORVEL_INLINE_BODY inline
#endif

// AVX2 when this processor has it, the baseline otherwise.
[[nodiscard]] inline Isa preferred_isa() noexcept {
#if QUORVEL_HAS_AVX2_PATH
    return __builtin_cpu_supports("avx2") ? Isa::avx2 : Isa::plain;
#else
    return Isa::plain;
#endif
}

// The widest of the three this processor has, for the loops that have an AVX-512 copy too
// (the others take preferred_isa()).
[[nodiscard]] inline Isa widest_isa() noexcept {
#if QUORVEL_HAS_AVX2_PATH
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
        return Isa::avx512;
#endif
    return preferred_isa();
}

// The instruction sets a test can force on this processor.
[[nodiscard]] inline bool isa_available(Isa isa) noexcept {
    return isa == Isa::plain || (isa == Isa::avx2 && preferred_isa() == Isa::avx2) ||
           (isa == Isa::avx512 && widest_isa() == Isa::avx512);
}

}  // namespace quorvel::median
