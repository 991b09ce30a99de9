// The routes of the module's routines: the sorted window, the counting table or the entry
// routines on the whole signal's ranks, the statistics mapped back through the sorted values;
// and, for int32 values, the sorted window or the counting table on the values as they are.
#pragma once

#include <cstdint>
#include <span>

#include "values/layout.hpp"
#include "values/method_choice.hpp"
#include "values/window_reads.hpp"

namespace quorvel::values {

// how: route::sorted, route::table or route::entry (where every window reads one place).
// Throws std::bad_alloc.
template <class T>
void by_signal_ranks(std::span<const T> x, const Layout& l, const Reads& r, route how, T* out);

// The same where windows read two places (r.pairs()), each output between them as
// window_reads.hpp says; how: route::sorted, route::table or route::entry.
template <class T>
void by_signal_ranks_pairs(std::span<const T> x, const Layout& l, const Reads& r, route how,
                           real_t<T>* out);

// how: route::sorted_on_ints, or route::table_on_ints for values in 0..n-1; every window
// reads `place` (from 1). Throws std::bad_alloc.
void on_the_ints(std::span<const std::int32_t> x, const Layout& l, std::int32_t place, route how,
                 std::int32_t* out);

}  // namespace quorvel::values
