// Linear running median of windows of three samples, with no scratch memory.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::median {

// For n >= 3 writes medians[0..n-3], medians[i] being the middle one of signal[i..i+2];
// for n < 3 reads no sample and writes nothing. Values may be any int32.
void median_of_three(std::span<const std::int32_t> signal, std::int32_t* medians) noexcept;

}  // namespace quorvel::median
