// Values of four types turned into a rank signal in O(n), by a least-significant-digit radix
// sort of their keys.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::values {

// ranks[k] = the number of values below values[k] (equal values share the lowest rank, -0.0
// equals +0.0, NaN ranks above every number); sorted, when not null, gets the n values in
// increasing order as their keys give them back (zeros as +0.0, NaNs last as one NaN).
// Returns the number of NaNs. Throws std::bad_alloc when its scratch cannot be had.
// values.size() <= INT32_MAX.
template <class T>
std::int64_t rank_into(std::span<const T> values, std::int32_t* ranks, T* sorted);

}  // namespace quorvel::values
