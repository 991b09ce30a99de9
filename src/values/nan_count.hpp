// The number of NaNs among values: what nan = raise refuses and nan = omit leaves out of each
// window, counted in vectors for the processor at hand.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::values {

// For float and double values.
template <class T>
std::int64_t nans_among(std::span<const T> x) noexcept;

}  // namespace quorvel::values
