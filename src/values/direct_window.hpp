// Short windows straight on the values: no conversion to ranks, whose cost per value would
// outweigh what the rank routes save on a short window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "median/isa.hpp"
#include "values/layout.hpp"
#include "values/window_reads.hpp"

namespace quorvel::values {

// The longest window the direct route serves for values of type T: beyond it blocks of local
// ranks cost less on any signal, whatever the instruction set (bench_values, route/...). Below
// it the choice goes by cost (method_choice.cpp).
template <class T>
constexpr std::int32_t longest_direct_window = sizeof(T) == 8 ? 160 : 256;

// The longest window slid in registers on `isa` (AVX-512: every window of the route; AVX2, with
// half the registers and half the lanes: 32 vectors of doubles, 24 of floats); longer ones and
// the baseline's slide in memory.
template <class T>
constexpr std::int32_t longest_in_registers(median::Isa isa) noexcept {
    switch (isa) {
        case median::Isa::avx512:
            return longest_direct_window<T>;
        case median::Isa::avx2:
            return sizeof(T) == 8 ? 128 : 192;
        case median::Isa::plain:
            break;
    }
    return 0;
}

// The route: every window of the layout by the sorted window, each reading the place r says;
// NaNs (with slots) sort after every number. Zeros come out as +0.0.
template <class T>
void by_direct_window(std::span<const T> x, const Layout& l, const Reads& r, T* out);

// The same where windows read two places (r.pairs()): each output lies between the two, as
// window_reads.hpp says.
template <class T>
void by_direct_window_pairs(std::span<const T> x, const Layout& l, const Reads& r,
                            real_t<T>* out);

// Linear: out[k] = the slot-th smallest (from 0) of x[k .. k+w-1], for k = 0 .. n-w
// (1 <= w <= n, 0 <= slot < w). Values are compared by <, so they hold no NaN.
template <class T>
void direct_linear(const T* x, std::size_t n, std::int32_t w, std::int32_t slot, T* out);

// The same on the instruction set given (plain, AVX2 or AVX-512: the window in memory, in eight
// or in sixteen registers' worth of lanes), which must be available (median::isa_available).
template <class T>
void direct_linear(const T* x, std::size_t n, std::int32_t w, std::int32_t slot, T* out,
                   median::Isa isa);

// The same where the slot changes from window to window: slot[k] for window k, or -1 for a
// window whose output is `none`.
template <class T>
void direct_linear_varying(const T* x, std::size_t n, std::int32_t w, const std::int32_t* slot,
                           T none, T* out);

}  // namespace quorvel::values
