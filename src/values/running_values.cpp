// Running order statistics of values. The routes give the same outputs: short windows straight
// on the values (direct_window.cpp, window_networks.cpp); longer ones, when the route is chosen
// here, on ranks local to blocks of the signal (block_ranks.cpp), or for int32 values by the
// module's routines on the values themselves where that costs less (method_choice.cpp); when
// the caller names a method, on the whole signal's ranks (value_ranks.cpp) by the module's
// sorted window or counting table, the medians mapped back through the sorted values. With
// nan = omit and NaNs present each window reads its own order, from the number of its non-NaN
// values; NaN ranks above every number, so the a-th smallest of a window is its a-th smallest
// number whenever a is at most that number's count.
#include "values/running_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "common/checks.hpp"
#include "median/circular.hpp"
#include "median/counting_table.hpp"
#include "median/entry_points.hpp"
#include "median/sorted_window.hpp"
#include "values/block_ranks.hpp"
#include "values/direct_window.hpp"
#include "values/method_choice.hpp"
#include "values/value_keys.hpp"
#include "values/value_ranks.hpp"
#include "values/varying_order.hpp"
#include "values/window_networks.hpp"

namespace quorvel::values {

using checks::element;
using checks::fail;
using checks::text;

std::int64_t output_count(std::int64_t n, std::int32_t window, bool circular) noexcept {
    if (n < 1 || window < 1 || n > std::numeric_limits<std::int32_t>::max()) return -1;
    if (circular) return window <= 2 * n + 2 ? n : -1;
    return window <= n ? n - window + 1 : -1;
}

void check_options(std::int32_t window, const median_options& o) {
    if (window < 1) fail("window must be at least 1: window = " + text(window));
    if (o.order < 0 || o.order > window)
        fail("order must lie in 1..window = " + text(window) +
             " unless a quantile is asked for: order = " + text(o.order));
    if (o.order == 0 && !(o.quantile >= 0.0 && o.quantile <= 1.0))
        fail("quantile must lie in [0, 1]: quantile = " + text(o.quantile));
    if (o.nan != nan_policy::raise && o.nan != nan_policy::omit)
        fail("nan must be raise or omit: nan = " + text(static_cast<std::int32_t>(o.nan)));
    if (o.min_count < 1) fail("min_count must be at least 1: min_count = " + text(o.min_count));
    switch (o.method) {
        case median_method::automatic:
        case median_method::sorted:
        case median_method::table:
        case median_method::entry:
            break;
        default:
            fail("method must be automatic, sorted, table or entry: method = " +
                 text(static_cast<std::int32_t>(o.method)));
    }
}

namespace {

void check_sizes(std::size_t size, std::int32_t window, bool circular) {
    const std::int32_t n = checks::checked_count("values", size);
    if (n < 1) fail("values must not be empty");
    if (circular)
        checks::circular_window_fits(n, window);
    else
        checks::linear_window_fits(n, window);
}

}  // namespace

running_layout layout_of_running(std::int64_t n, std::int32_t window, bool circular) {
    if (n < 0) fail("n must not be negative: n = " + text(n));
    if (window < 1) fail("window must be at least 1: window = " + text(window));
    check_sizes(static_cast<std::size_t>(n), window, circular);
    return {output_count(n, window, circular), circular ? median::circular_lead(window) : 0};
}

namespace {

// The place (from 1) of the statistic among m values, or 0 when the window yields nothing.
std::int32_t place_among(std::int64_t m, const median_options& o, bool omit) {
    if (m < 1 || (omit && m < o.min_count)) return 0;
    if (o.order > 0) return o.order <= m ? o.order : 0;
    return 1 + static_cast<std::int32_t>(std::floor(o.quantile * static_cast<double>(m - 1)));
}

template <class T>
std::int64_t count_nans(std::span<const T> x, nan_policy policy) {
    if constexpr (!is_floating<T>) {
        return 0;
    } else {
        std::int64_t nans = 0;
        for (const T v : x) nans += v != v;
        if (nans > 0 && policy == nan_policy::raise)
            for (std::size_t k = 0; k < x.size(); ++k)
                if (std::isnan(x[k]))
                    fail("values must not be NaN with nan = raise: " + element("values", k) +
                         " = nan");
        return nans;
    }
}

// Position p of the extended signal (the windows laid end to end) is sample p of a linear
// signal, sample p - lead mod n of a circular one.
struct Layout {
    std::size_t n;
    std::int32_t w;
    bool circular;
    std::size_t count;   // outputs
    std::size_t length;  // positions of the extended signal: count + w - 1
    std::int64_t back;   // the circular lead

    std::size_t sample(std::size_t p) const noexcept {
        if (!circular) return p;
        return static_cast<std::size_t>(
            median::wrap(static_cast<std::int64_t>(p) - back, static_cast<std::int32_t>(n)));
    }
};

Layout layout_of(std::size_t n, std::int32_t w, bool circular) {
    const std::size_t count = circular ? n : n - static_cast<std::size_t>(w) + 1;
    return {n,
            w,
            circular,
            count,
            count + static_cast<std::size_t>(w) - 1,
            median::circular_lead(w)};
}

template <class T, class Make>
std::vector<T> extended(const Layout& l, Make make) {
    std::vector<T> e(l.length);
    for (std::size_t p = 0; p < l.length; ++p) e[p] = make(l.sample(p));
    return e;
}

// ---- windows where every value counts: one order for every window -----------------------

template <class T>
void direct_fixed(std::span<const T> x, const Layout& l, std::int32_t slot, T* out) {
    const std::int32_t w = l.w;
    const auto width = static_cast<std::size_t>(w);
    if (!l.circular) {
        direct_linear(x.data(), l.n, w, slot, out);
        return;
    }
    if (l.n < 2 * width) {
        const std::vector<T> e = extended<T>(l, [&](std::size_t s) { return x[s]; });
        direct_linear(e.data(), e.size(), w, slot, out);
        return;
    }
    // The windows that lie inside the signal run on it; only those that wrap get a copy.
    const auto head = static_cast<std::size_t>(l.back);  // outputs before the inside ones
    const std::size_t tail = width - 1 - head;           // outputs after them
    if (head > 0) {
        std::vector<T> e(head + width - 1);
        for (std::size_t p = 0; p < e.size(); ++p) e[p] = x[l.sample(p)];
        direct_linear(e.data(), e.size(), w, slot, out);
    }
    direct_linear(x.data(), l.n, w, slot, out + head);
    if (tail > 0) {
        const std::size_t first = l.n - tail;
        std::vector<T> e(tail + width - 1);
        for (std::size_t p = 0; p < e.size(); ++p) e[p] = x[l.sample(first + p)];
        direct_linear(e.data(), e.size(), w, slot, out + first);
    }
}

using Routine = bool (*)(std::span<const std::int32_t>, std::int32_t, std::int32_t, std::int32_t*,
                         median::Isa) noexcept;

bool entry_linear(std::span<const std::int32_t> r, std::int32_t w, std::int32_t a,
                  std::int32_t* medians, median::Isa isa) noexcept {
    if (a == median::median_place(w)) return median::mmedian(r, w, medians);
    const auto n = static_cast<std::int32_t>(r.size());
    return median::prefers_sorted_window(n, w) ? median::sorted_order_using(r, w, a, medians, isa)
                                               : median::table_order_using(r, w, a, medians, isa);
}

bool entry_circular(std::span<const std::int32_t> r, std::int32_t w, std::int32_t a,
                    std::int32_t* medians, median::Isa isa) noexcept {
    if (a == median::median_place(w)) return median::mmedian_c(r, w, medians);
    const auto n = static_cast<std::int32_t>(r.size());
    return median::prefers_sorted_window(n, w) ? median::sorted_order_c_using(r, w, a, medians, isa)
                                               : median::table_order_c_using(r, w, a, medians, isa);
}

Routine routine_for(route r, bool circular) {
    switch (r) {
        case route::sorted:
            return circular ? median::sorted_order_c_using : median::sorted_order_using;
        case route::table:
            return circular ? median::table_order_c_using : median::table_order_using;
        default:
            return circular ? entry_circular : entry_linear;
    }
}

template <class T>
void by_ranks_fixed(std::span<const T> x, const Layout& l, std::int32_t a, route how, T* out) {
    std::vector<T> sorted(l.n);
    std::vector<std::int32_t> medians(l.count);
    {
        std::vector<std::int32_t> ranks(l.n);
        (void)rank_into(x, ranks.data(), sorted.data());
        if (!routine_for(how, l.circular)(ranks, l.w, a, medians.data(), median::preferred_isa()))
            throw std::bad_alloc();
    }
    for (std::size_t k = 0; k < l.count; ++k) out[k] = sorted[static_cast<std::size_t>(medians[k])];
}

// ---- windows with NaNs left out: an order for each window --------------------------------

template <class T>
std::vector<std::int32_t> slots_of(std::span<const T> x, const Layout& l, const median_options& o) {
    std::vector<std::int32_t> slot(l.count);
    std::int64_t nans = 0;
    for (std::size_t p = 0; p + 1 < static_cast<std::size_t>(l.w); ++p)
        nans += std::isnan(x[l.sample(p)]);
    for (std::size_t k = 0; k < l.count; ++k) {
        nans += std::isnan(x[l.sample(k + static_cast<std::size_t>(l.w) - 1)]);
        slot[k] = place_among(l.w - nans, o, true) - 1;
        nans -= std::isnan(x[l.sample(k)]);
    }
    return slot;
}

template <class T>
void direct_varying(std::span<const T> x, const Layout& l, const std::int32_t* slot, T* out) {
    // NaN as +infinity: it sorts after every number, which is all the slots need.
    const T inf = std::numeric_limits<T>::infinity();
    const std::vector<T> e =
        extended<T>(l, [&](std::size_t s) { return std::isnan(x[s]) ? inf : x[s]; });
    direct_linear_varying(e.data(), e.size(), l.w, slot, std::numeric_limits<T>::quiet_NaN(), out);
}

template <class T>
void by_ranks_varying(std::span<const T> x, const Layout& l, const std::int32_t* slot, route how,
                      T* out) {
    std::vector<T> sorted(l.n);
    std::vector<std::int32_t> medians(l.count);
    {
        std::vector<std::int32_t> ranks(l.n);
        (void)rank_into(x, ranks.data(), sorted.data());
        if (how == route::entry)  // the module's fixed rule
            how = median::prefers_sorted_window(static_cast<std::int32_t>(l.n), l.w) ? route::sorted
                                                                                     : route::table;
        const std::vector<std::int32_t> e =
            l.circular ? extended<std::int32_t>(l, [&](std::size_t s) { return ranks[s]; })
                       : std::move(ranks);
        if (how == route::table)
            varying_by_table(e.data(), e.size(), l.w, slot, medians.data());
        else
            varying_by_sorted_window(e.data(), e.size(), l.w, slot, medians.data());
    }
    const T nan = std::numeric_limits<T>::quiet_NaN();
    for (std::size_t k = 0; k < l.count; ++k)
        out[k] = medians[k] < 0 ? nan : sorted[static_cast<std::size_t>(medians[k])];
}

// int32 values need no ranks for the module's routines: they run on the values where that is
// cheaper than blocks of local ranks. True when they did.
template <class T>
bool on_the_values(std::span<const T> x, const Layout& l, std::int32_t a, T* out) {
    if constexpr (!std::is_same_v<T, std::int32_t>) {
        (void)x, (void)l, (void)a, (void)out;
        return false;
    } else {
        const route how = choose_for_ints(x, l.w, l.circular, median::is_rank_signal(x));
        if (how == route::blocks) return false;
        if (!routine_for(how, l.circular)(x, l.w, a, out, median::preferred_isa()))
            throw std::bad_alloc();
        return true;
    }
}

route route_of(median_method m) {
    switch (m) {
        case median_method::sorted:
            return route::sorted;
        case median_method::table:
            return route::table;
        case median_method::entry:
            return route::entry;
        default:
            return route::automatic;
    }
}

}  // namespace

template <class T>
void running_into(std::span<const T> x, std::int32_t window, bool circular, const median_options& o,
                  T* out) {
    check_options(window, o);
    check_sizes(x.size(), window, circular);
    const bool omit = is_floating<T> && o.nan == nan_policy::omit;
    const std::int64_t nans = count_nans(x, o.nan);
    const Layout l = layout_of(x.size(), window, circular);
    const route how = route_of(o.method);
    const bool direct = how == route::automatic && window <= longest_direct_window<T> &&
                        (window <= longest_network_window || prefers_direct(x, window));

    if (nans == 0) {
        const std::int32_t a = place_among(window, o, omit);
        if (a == 0) {  // min_count above the window: no window has enough values
            std::fill_n(out, l.count, std::numeric_limits<T>::quiet_NaN());
            return;
        }
        if (direct)
            direct_fixed(x, l, a - 1, out);
        else if (how != route::automatic)
            by_ranks_fixed(x, l, a, how, out);
        else if (!on_the_values(x, l, a, out))
            by_local_ranks(x.data(), l.n, window, circular, a, nullptr, out);
    } else {
        const std::vector<std::int32_t> slot = slots_of(x, l, o);
        if (direct)
            direct_varying(x, l, slot.data(), out);
        else if (how == route::automatic)
            by_local_ranks(x.data(), l.n, window, circular, 0, slot.data(), out);
        else
            by_ranks_varying(x, l, slot.data(), how, out);
    }
    if constexpr (is_floating<T>)
        for (std::size_t k = 0; k < l.count; ++k) out[k] += T{0};  // a zero as +0.0 on every route
}

template void running_into<double>(std::span<const double>, std::int32_t, bool,
                                   const median_options&, double*);
template void running_into<float>(std::span<const float>, std::int32_t, bool, const median_options&,
                                  float*);
template void running_into<std::int32_t>(std::span<const std::int32_t>, std::int32_t, bool,
                                         const median_options&, std::int32_t*);
template void running_into<std::int64_t>(std::span<const std::int64_t>, std::int32_t, bool,
                                         const median_options&, std::int64_t*);

}  // namespace quorvel::values
