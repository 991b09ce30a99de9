// Runtime choice of instruction set for the running medians' inner loops. The module is built
// for any x86-64; each inner loop is compiled twice, once for the baseline and once for AVX2,
// and the AVX2 copy runs only on a processor that has it.
#pragma once

namespace quorvel::median {

enum class Isa { plain, avx2 };

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_HAS_AVX2_PATH 1
#define QUORVEL_TARGET_AVX2 __attribute__((target("avx2")))
#define QUORVEL_INLINE_BODY __attribute__((always_inline)) inline
#else
#define QUORVEL_HAS_AVX2_PATH 0
#define QUORVEL_TARGET_AVX2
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

// The instruction sets a test can force on this processor.
[[nodiscard]] inline bool isa_available(Isa isa) noexcept {
    return isa == Isa::plain || preferred_isa() == Isa::avx2;
}

}  // namespace quorvel::median
