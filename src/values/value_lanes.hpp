// A vector of 32 bytes of values, the width both short-window routes work in (one AVX2
// register; the baseline build splits it in two).
#pragma once

#include <cstdint>

namespace quorvel::values {

// The attribute does not apply to a dependent type, hence one specialisation per type.
template <class T>
struct lanes_of;
#define QUORVEL_LANES(T)                                                                 \
    template <>                                                                          \
    struct lanes_of<T> {                                                                 \
        using type = T __attribute__((vector_size(32)));                                 \
        static constexpr std::int32_t count = static_cast<std::int32_t>(32 / sizeof(T)); \
    };
QUORVEL_LANES(double)
QUORVEL_LANES(float)
QUORVEL_LANES(std::int32_t)
QUORVEL_LANES(std::int64_t)
#undef QUORVEL_LANES

}  // namespace quorvel::values
