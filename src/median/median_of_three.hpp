// Linear running median of windows of three samples, with no scratch memory.
#pragma once

#include <cstdint>
#include <span>

#include "median/isa.hpp"

namespace quorvel::median {

// For n >= 3 writes medians[0..n-3], medians[i] being the middle one of signal[i..i+2];
// for n < 3 reads no sample and writes nothing. Values may be any int32.
void median_of_three(std::span<const std::int32_t> signal, std::int32_t* medians) noexcept;

// Circular windows of three: for n >= 3 writes medians[0..n-1], medians[k] being the middle
// one of signal[k-1], signal[k], signal[k+1] taken modulo n; for n < 3 writes nothing.
void circular_median_of_three(std::span<const std::int32_t> signal, std::int32_t* medians) noexcept;

// Windows of five, linear (n - 4 outputs) and circular (n outputs, centred), for n >= 5; for
// n < 5 they write nothing. The middle one of five is the lower median of a window of five.
void median_of_five_using(std::span<const std::int32_t> signal, std::int32_t* medians,
                          Isa isa) noexcept;
void circular_median_of_five_using(std::span<const std::int32_t> signal, std::int32_t* medians,
                                   Isa isa) noexcept;

// The same with the instruction set chosen by the caller (tests force each one).
void median_of_three_using(std::span<const std::int32_t> signal, std::int32_t* medians,
                           Isa isa) noexcept;
void circular_median_of_three_using(std::span<const std::int32_t> signal, std::int32_t* medians,
                                    Isa isa) noexcept;

}  // namespace quorvel::median
