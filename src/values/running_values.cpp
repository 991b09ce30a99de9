// Running order statistics of values, one step at a time: check every argument, lay out the
// windows and the place each reads, choose the route (method_choice.cpp), run it. The routes
// give the same outputs: short windows straight on the values (window_networks.cpp,
// direct_window.cpp); longer ones on ranks local to blocks of the signal (block_ranks.cpp), or
// for int32 values by the module's routines on the values themselves where that costs less;
// when the caller names a method, on the whole signal's ranks by the module's sorted window or
// counting table (signal_ranks.cpp). With nan = omit and NaNs present each window reads its own
// place, from the number of its non-NaN values; NaN ranks above every number, so the a-th
// smallest of a window is its a-th smallest number whenever a is at most that number's count.
#include "values/running_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/checks.hpp"
#include "median/circular.hpp"
#include "values/block_ranks.hpp"
#include "values/direct_window.hpp"
#include "values/layout.hpp"
#include "values/method_choice.hpp"
#include "values/signal_ranks.hpp"
#include "values/value_keys.hpp"
#include "values/window_networks.hpp"

namespace quorvel::values {

using checks::element;
using checks::fail;
using checks::text;

std::int64_t output_count(std::int64_t n, std::int32_t window, bool circular) noexcept {
    if (n < 1 || window < 1 || n > std::numeric_limits<std::int32_t>::max()) return -1;
    if (circular ? window > 2 * n + 2 : window > n) return -1;
    return static_cast<std::int64_t>(
        layout_of(static_cast<std::size_t>(n), window, circular).count);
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

// ---- check ------------------------------------------------------------------------------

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

// The number of NaNs, which nan = raise refuses.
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

// Every argument, once; returns the number of NaNs (left out: nan = omit).
template <class T>
std::int64_t check_call(std::span<const T> x, std::int32_t window, bool circular,
                        const median_options& o) {
    check_options(window, o);
    check_sizes(x.size(), window, circular);
    return count_nans(x, o.nan);
}

// ---- lay out: the place each window reads ------------------------------------------------

// The place (from 1) of the statistic among m values, or 0 when the window yields nothing.
std::int32_t place_among(std::int64_t m, const median_options& o, bool omit) {
    if (m < 1 || (omit && m < o.min_count)) return 0;
    if (o.order > 0) return o.order <= m ? o.order : 0;
    return 1 + static_cast<std::int32_t>(std::floor(o.quantile * static_cast<double>(m - 1)));
}

// A window of w values yields nothing only when min_count is above w, and then none does; with
// NaNs left out, each window reads the place among its own count of numbers.
template <class T>
Reads reads_of(std::span<const T> x, const Layout& l, const median_options& o, std::int64_t nans) {
    const bool omit = is_floating<T> && o.nan == nan_policy::omit;
    Reads r{place_among(l.w, o, omit), {}};
    if (nans == 0 || r.place == 0) return r;
    r.slot.resize(l.count);
    std::int64_t in_window = 0;
    for (std::size_t p = 0; p + 1 < static_cast<std::size_t>(l.w); ++p)
        in_window += std::isnan(x[l.sample(p)]);
    for (std::size_t k = 0; k < l.count; ++k) {
        in_window += std::isnan(x[l.sample(k + static_cast<std::size_t>(l.w) - 1)]);
        r.slot[k] = place_among(l.w - in_window, o, true) - 1;
        in_window -= std::isnan(x[l.sample(k)]);
    }
    return r;
}

// ---- run ----------------------------------------------------------------------------------

template <class T>
void run(route how, std::span<const T> x, const Layout& l, const Reads& r, T* out) {
    if (r.place == 0) {  // min_count above the window
        std::fill_n(out, l.count, std::numeric_limits<T>::quiet_NaN());
        return;
    }
    switch (how) {
        case route::networks:
            return by_networks(x, l, r.place - 1, out);
        case route::direct:
            return by_direct_window(x, l, r, out);
        case route::blocks:
            return by_local_ranks(x.data(), l.n, l.w, l.circular, r.place, r.slots(), out);
        case route::sorted_on_ints:
        case route::table_on_ints:
            if constexpr (std::is_same_v<T, std::int32_t>)
                return on_the_ints(x, l, r.place, how, out);
            [[fallthrough]];  // chosen for int32 values only; others take their ranks first
        case route::sorted:
        case route::table:
        case route::entry:
            return by_signal_ranks(x, l, r, how, out);
    }
}

// Checks, lays out, chooses, runs; outputs(count) gives the array for the count outputs.
template <class T, class Outputs>
void running(std::span<const T> x, std::int32_t window, bool circular, const median_options& o,
             Outputs outputs) {
    const std::int64_t nans = check_call(x, window, circular, o);
    const Layout l = layout_of(x.size(), window, circular);
    const Reads r = reads_of(x, l, o, nans);
    const route how = choose_route(o.method, x, window, circular, nans);
    run(how, x, l, r, outputs(l.count));
}

}  // namespace

template <class T>
void running_into(std::span<const T> x, std::int32_t window, bool circular, const median_options& o,
                  T* out) {
    running(x, window, circular, o, [out](std::size_t) { return out; });
}

template <class T>
std::vector<T> running_vector(std::span<const T> x, std::int32_t window, bool circular,
                              const median_options& o) {
    std::vector<T> out;
    running(x, window, circular, o, [&out](std::size_t count) {
        out.resize(count);
        return out.data();
    });
    return out;
}

#define QUORVEL_RUNNING(T)                                                                       \
    template void running_into<T>(std::span<const T>, std::int32_t, bool, const median_options&, \
                                  T*);                                                           \
    template std::vector<T> running_vector<T>(std::span<const T>, std::int32_t, bool,            \
                                              const median_options&);
QUORVEL_RUNNING(double)
QUORVEL_RUNNING(float)
QUORVEL_RUNNING(std::int32_t)
QUORVEL_RUNNING(std::int64_t)
#undef QUORVEL_RUNNING

}  // namespace quorvel::values
