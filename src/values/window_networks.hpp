// Windows of up to 16 values by a sorting network, run on a vector of consecutive windows at
// once: the windows are independent, so nothing waits for the previous window's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "median/isa.hpp"
#include "values/layout.hpp"
#include "values/window_reads.hpp"

namespace quorvel::values {

inline constexpr std::int32_t longest_network_window = 16;

// The route: every window of the layout, each reading the slot-th smallest (from 0), for
// 2 <= w <= longest_network_window and values without NaN. Zeros come out as +0.0.
template <class T>
void by_networks(std::span<const T> x, const Layout& l, std::int32_t slot, T* out);

// The same for float and double values that may hold NaNs, counted as the windows go, a piece
// of the signal at a time just before its windows, while it is in the nearest cache: true
// when there is none, false as soon as one turns up, with the outputs so far written (the
// caller then takes the route for NaNs). Saves the call a pass over the values.
template <class T>
bool by_networks_if_numbers(std::span<const T> x, const Layout& l, std::int32_t slot, T* out);

// The same, each output between the slot-th and the next smallest at weight g of the next
// (0 < g < 1, slot + 1 < w), as window_reads.hpp says.
template <class T>
void by_networks_pairs(std::span<const T> x, const Layout& l, std::int32_t slot, double g,
                       real_t<T>* out);

// Linear: out[k] = the slot-th smallest (from 0) of x[k .. k+w-1], k = 0 .. n-w, for
// 2 <= w <= longest_network_window and w <= n. Values hold no NaN; zeros come out as +0.0.
template <class T>
void network_linear(const T* x, std::size_t n, std::int32_t w, std::int32_t slot, T* out);

// The same on the instruction set given (plain or AVX2, which must be available: AVX-512 runs
// the AVX2 copy), for the tests of each copy.
template <class T>
void network_linear(const T* x, std::size_t n, std::int32_t w, std::int32_t slot, T* out,
                    median::Isa isa);

}  // namespace quorvel::values
