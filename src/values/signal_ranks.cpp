// The module's routines take a rank signal, and the ranks keep the order of the values, so the
// a-th smallest rank of a window is the rank of its a-th smallest value. Where each window
// reads its own place (NaNs left out; NaN ranks above every number) the varying forms of the
// sorted window and the counting table run instead (varying_order.cpp).
#include "values/signal_ranks.hpp"

#include <limits>
#include <new>
#include <vector>

#include "common/cancelled.hpp"
#include "median/counting_table.hpp"
#include "median/entry_points.hpp"
#include "median/isa.hpp"
#include "median/sorted_window.hpp"
#include "values/value_ranks.hpp"
#include "values/varying_order.hpp"
#include "values/window_reads.hpp"

namespace quorvel::values {

namespace {

using Routine = bool (*)(std::span<const std::int32_t>, std::int32_t, std::int32_t, std::int32_t*,
                         median::Isa) noexcept;

Routine routine_for(route how, bool circular) noexcept;

// The module's entry routines: their own for the median, else the method of their rule of
// lengths.
template <bool Circular>
bool entry_routine(std::span<const std::int32_t> r, std::int32_t w, std::int32_t a,
                   std::int32_t* medians, median::Isa isa) noexcept {
    if (a == median::median_place(w))
        return Circular ? median::mmedian_c(r, w, medians) : median::mmedian(r, w, medians);
    const bool sorted = median::prefers_sorted_window(static_cast<std::int32_t>(r.size()), w);
    return routine_for(sorted ? route::sorted : route::table, Circular)(r, w, a, medians, isa);
}

Routine routine_for(route how, bool circular) noexcept {
    switch (how) {
        case route::sorted:
        case route::sorted_on_ints:
            return circular ? median::sorted_order_c_using : median::sorted_order_using;
        case route::table:
        case route::table_on_ints:
            return circular ? median::table_order_c_using : median::table_order_using;
        default:
            return circular ? entry_routine<true> : entry_routine<false>;
    }
}

// The a-th smallest of every window of the layout over a rank signal.
void run_routine(std::span<const std::int32_t> signal, const Layout& l, std::int32_t a, route how,
                 std::int32_t* medians) {
    if (!routine_for(how, l.circular)(signal, l.w, a, medians, median::widest_isa()))
        throw std::bad_alloc();
    // A long sorted window that was asked to stop has left the rest of the medians unwritten.
    common::stop_if_asked();
}

// The same where window k reads slot[k] (from 0), or yields -1; with weights, next[k] the rank
// of the place after where weights[k] > 0.
void run_varying(std::vector<std::int32_t> signal, const Layout& l, const std::int32_t* slot,
                 route how, std::int32_t* medians, const double* weights = nullptr,
                 std::int32_t* next = nullptr) {
    if (l.circular)
        signal = laid_out<std::int32_t>(l, 0, l.length, [&](std::size_t s) { return signal[s]; });
    if (how == route::table)
        varying_by_table(signal.data(), signal.size(), l.w, slot, medians, weights, next);
    else
        varying_by_sorted_window(signal.data(), signal.size(), l.w, slot, medians, weights, next);
}

}  // namespace

template <class T>
void by_signal_ranks(std::span<const T> x, const Layout& l, const Reads& r, route how, T* out) {
    std::vector<T> sorted(l.n);
    std::vector<std::int32_t> medians(l.count);
    {
        std::vector<std::int32_t> ranks(l.n);
        (void)rank_into(x, ranks.data(), sorted.data());
        if (r.slot.empty())
            run_routine(ranks, l, r.place, how, medians.data());
        else
            run_varying(std::move(ranks), l, r.slot.data(), how, medians.data());
    }
    // Only windows with their own place can yield nothing; the others map back without a test.
    const T nan = std::numeric_limits<T>::quiet_NaN();
    if (r.slot.empty())
        for (std::size_t k = 0; k < l.count; ++k)
            out[k] = sorted[static_cast<std::size_t>(medians[k])];
    else
        for (std::size_t k = 0; k < l.count; ++k)
            out[k] = medians[k] < 0 ? nan : sorted[static_cast<std::size_t>(medians[k])];
}

template <class T>
void by_signal_ranks_pairs(std::span<const T> x, const Layout& l, const Reads& r, route how,
                           real_t<T>* out) {
    // The module's routines read one place a window: the varying forms read both, every window
    // given its slot and weight when all share them. The entry routines' rule of lengths picks
    // the method.
    if (how == route::entry)
        how = median::prefers_sorted_window(static_cast<std::int32_t>(l.n), l.w) ? route::sorted
                                                                                 : route::table;
    std::vector<std::int32_t> slot = r.slot;
    std::vector<double> weights = r.weights;
    if (slot.empty()) {
        slot.assign(l.count, r.place - 1);
        weights.assign(l.count, r.weight);
    }
    std::vector<T> sorted(l.n);
    std::vector<std::int32_t> medians(l.count), next(l.count);
    {
        std::vector<std::int32_t> ranks(l.n);
        (void)rank_into(x, ranks.data(), sorted.data());
        run_varying(std::move(ranks), l, slot.data(), how, medians.data(), weights.data(),
                    next.data());
    }
    for (std::size_t k = 0; k < l.count; ++k)
        out[k] = medians[k] < 0 ? missing<T>
                                : between(sorted[static_cast<std::size_t>(medians[k])],
                                          sorted[static_cast<std::size_t>(next[k])], weights[k]);
}

void on_the_ints(std::span<const std::int32_t> x, const Layout& l, std::int32_t place, route how,
                 std::int32_t* out) {
    run_routine(x, l, place, how, out);
}

#define QUORVEL_SIGNAL_PAIRS(T)                                                             \
    template void by_signal_ranks_pairs<T>(std::span<const T>, const Layout&, const Reads&, route, \
                                           real_t<T>*);
QUORVEL_SIGNAL_PAIRS(double)
QUORVEL_SIGNAL_PAIRS(float)
QUORVEL_SIGNAL_PAIRS(std::int32_t)
QUORVEL_SIGNAL_PAIRS(std::int64_t)
#undef QUORVEL_SIGNAL_PAIRS
template void by_signal_ranks<double>(std::span<const double>, const Layout&, const Reads&, route,
                                      double*);
template void by_signal_ranks<float>(std::span<const float>, const Layout&, const Reads&, route,
                                     float*);
template void by_signal_ranks<std::int32_t>(std::span<const std::int32_t>, const Layout&,
                                            const Reads&, route, std::int32_t*);
template void by_signal_ranks<std::int64_t>(std::span<const std::int64_t>, const Layout&,
                                            const Reads&, route, std::int64_t*);

}  // namespace quorvel::values
