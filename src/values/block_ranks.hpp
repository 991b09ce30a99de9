// The running order statistic of windows longer than the direct route serves, on ranks local
// to blocks of the signal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/layout.hpp"
#include "values/window_reads.hpp"

namespace quorvel::values {

// How a block's table finds each window's place: by the walk the last block's outputs call for
// (block_ranks.cpp), or always by one of the two, as the tests ask. Windows that read places of
// their own walk the counters.
enum class block_walk { chosen, counters, places };

// out[k] = the a-th smallest (1 <= a <= w) of window k: x[k .. k+w-1] for a linear signal
// (k = 0 .. n-w, w <= n), the window centred on sample k modulo n for a circular one
// (k = 0 .. n-1, w <= 2n + 2). With slot not null, window k reads its own place slot[k] (from
// 0; -1 yields NaN) instead; NaNs in x rank above every number, so a place below a window's
// count of numbers reads a number. Throws std::bad_alloc.
template <class T>
void by_local_ranks(const T* x, std::size_t n, std::int32_t w, bool circular, std::int32_t a,
                    const std::int32_t* slot, T* out, block_walk walk = block_walk::chosen);

// The same where windows read two places (r.pairs()), each output between them as
// window_reads.hpp says.
template <class T>
void by_local_ranks_pairs(const T* x, std::size_t n, std::int32_t w, bool circular,
                          const Reads& r, real_t<T>* out,
                          block_walk walk = block_walk::chosen);

}  // namespace quorvel::values
