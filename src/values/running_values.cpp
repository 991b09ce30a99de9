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
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/cancelled.hpp"
#include "common/checks.hpp"
#include "median/circular.hpp"
#include "values/block_ranks.hpp"
#include "values/bounded_windows.hpp"
#include "values/direct_window.hpp"
#include "values/layout.hpp"
#include "values/method_choice.hpp"
#include "values/nan_count.hpp"
#include "values/signal_ranks.hpp"
#include "values/value_keys.hpp"
#include "values/window_networks.hpp"
#include "values/window_reads.hpp"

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

std::int64_t output_count(std::int64_t n, std::int32_t window, bool circular,
                          edge_rule edges) noexcept {
    if (circular || edges == edge_rule::valid) return output_count(n, window, circular);
    if (n < 1 || window < 1 || n > std::numeric_limits<std::int32_t>::max()) return -1;
    return n;
}

namespace {

// An enumeration's value as the caller gave it: a C host may pass any number.
template <class E>
std::int32_t code_of(E e) noexcept {
    return static_cast<std::int32_t>(e);
}

template <class E, std::size_t N>
std::string_view name_in(E e, const std::array<std::string_view, N>& names) noexcept {
    const std::int32_t c = code_of(e);
    return c >= 0 && static_cast<std::size_t>(c) < N ? names[static_cast<std::size_t>(c)] : "?";
}

}  // namespace

std::string_view name_of(alignment a) noexcept {
    return name_in(a, std::array<std::string_view, 3>{"left", "center", "right"});
}

std::string_view name_of(edge_rule e) noexcept {
    return name_in(e, std::array<std::string_view, 3>{"valid", "partial", "nan"});
}

std::string_view name_of(interpolation i) noexcept {
    return name_in(i, std::array<std::string_view, 5>{"lower", "higher", "nearest", "midpoint",
                                                      "linear"});
}

namespace {

template <class E>
void check_choice(std::string_view name, E e, E last, std::string_view names) {
    if (code_of(e) < 0 || code_of(e) > code_of(last))
        fail(std::string(name) + " must be " + std::string(names) + ": " + std::string(name) +
             " = " + text(code_of(e)));
}

}  // namespace

void check_statistic(const median_options& o) {
    if (o.order < 0) fail("order must be at least 1 unless a quantile is asked for: order = " + text(o.order));
    if (o.order == 0 && !(o.quantile >= 0.0 && o.quantile <= 1.0))
        fail("quantile must lie in [0, 1]: quantile = " + text(o.quantile));
    if (o.nan != nan_policy::raise && o.nan != nan_policy::omit)
        fail("nan must be raise or omit: nan = " + text(code_of(o.nan)));
    if (o.min_count < 1) fail("min_count must be at least 1: min_count = " + text(o.min_count));
    check_choice("method", o.method, median_method::entry, "automatic, sorted, table or entry");
    check_choice("align", o.align, alignment::right, "left, center or right");
    check_choice("edges", o.edges, edge_rule::nan, "valid, partial or nan");
    check_choice("interpolation", o.interpolate, interpolation::linear,
                 "lower, higher, nearest, midpoint or linear");
}

void check_options(std::int32_t window, const median_options& o) {
    if (window < 1) fail("window must be at least 1: window = " + text(window));
    if (o.order < 0 || o.order > window)
        fail("order must lie in 1..window = " + text(window) +
             " unless a quantile is asked for: order = " + text(o.order));
    check_statistic(o);
    if (o.min_count > window)
        fail("min_count must be at most window = " + text(window) +
             ": min_count = " + text(o.min_count));
}

bool outputs_real(const median_options& o) noexcept {
    if (interpolates(o)) return true;
    if (o.edges == edge_rule::nan) return true;
    return o.edges == edge_rule::partial && (o.min_count > 1 || o.order > 1);
}

std::int64_t lead_of(alignment align, std::int32_t window) noexcept {
    switch (align) {
        case alignment::center: return median::circular_lead(window);
        case alignment::right: return window - 1;
        default: return 0;
    }
}

namespace {

// ---- check ------------------------------------------------------------------------------

void check_sizes(std::size_t size, std::int32_t window, bool circular, edge_rule edges) {
    const std::int32_t n = checks::checked_count("values", size);
    if (n < 1) fail("values must not be empty");
    if (circular)
        checks::circular_window_fits(n, window);
    else if (edges == edge_rule::valid)
        checks::linear_window_fits(n, window);
}

// Circular windows are centred on their samples and have no ends.
void check_circular(bool circular, const median_options& o) {
    if (!circular) return;
    if (o.align != alignment::left)
        fail("align must be left (the default) for a circular signal, whose windows are centred "
             "on their samples: align = " + std::string(name_of(o.align)));
    if (o.edges != edge_rule::valid)
        fail("edges must be valid (the default) for a circular signal, which has no ends: "
             "edges = " + std::string(name_of(o.edges)));
}

}  // namespace

running_layout layout_of_running(std::int64_t n, std::int32_t window, bool circular) {
    return layout_of_running(n, window, circular, median_options{});
}

running_layout layout_of_running(std::int64_t n, std::int32_t window, bool circular,
                                 const median_options& o) {
    if (n < 0) fail("n must not be negative: n = " + text(n));
    check_options(window, o);
    check_circular(circular, o);
    check_sizes(static_cast<std::size_t>(n), window, circular, o.edges);
    if (circular) return {n, median::circular_lead(window), 0};
    const std::int64_t lead = lead_of(o.align, window);
    if (o.edges == edge_rule::valid) return {n - window + 1, lead, lead};
    return {n, lead, 0};
}

namespace {

// The number of NaNs, which nan = raise refuses.
template <class T>
std::int64_t count_nans(std::span<const T> x, nan_policy policy) {
    if constexpr (!is_floating<T>) {
        return 0;
    } else {
        const std::int64_t nans = nans_among(x);
        if (nans > 0 && policy == nan_policy::raise)
            for (std::size_t k = 0; k < x.size(); ++k)
                if (std::isnan(x[k]))
                    fail("values must not be NaN with nan = raise: " + element("values", k) +
                         " = nan");
        return nans;
    }
}

// Every argument but the values, once.
void check_arguments(std::size_t size, std::int32_t window, bool circular,
                     const median_options& o) {
    check_options(window, o);
    check_circular(circular, o);
    check_sizes(size, window, circular, o.edges);
}

// ---- lay out: the place each window reads ------------------------------------------------

// Every window of w values reads one place; with NaNs left out, each window reads the place
// among its own count of numbers.
template <class T>
Reads reads_of(std::span<const T> x, const Layout& l, const median_options& o, std::int64_t nans) {
    const Read whole = read_among(l.w, o);
    Reads r{whole.slot + 1, {}, whole.weight, {}};
    if (nans == 0 || r.place == 0) return r;
    r.slot.resize(l.count);
    const bool pairs = interpolates(o);
    if (pairs) r.weights.resize(l.count);
    std::int64_t in_window = 0;
    for (std::size_t p = 0; p + 1 < static_cast<std::size_t>(l.w); ++p)
        in_window += std::isnan(x[l.sample(p)]);
    for (std::size_t k = 0; k < l.count; ++k) {
        in_window += std::isnan(x[l.sample(k + static_cast<std::size_t>(l.w) - 1)]);
        const Read read = read_among(l.w - in_window, o);
        r.slot[k] = read.slot;
        if (pairs) r.weights[k] = read.weight;
        in_window -= std::isnan(x[l.sample(k)]);
    }
    return r;
}

// ---- run ----------------------------------------------------------------------------------

template <class T>
void run(route how, std::span<const T> x, const Layout& l, const Reads& r, T* out) {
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

// Where windows read two places (the routes on the module's int32 routines are not chosen).
template <class T>
void run_pairs(route how, std::span<const T> x, const Layout& l, const Reads& r, real_t<T>* out) {
    switch (how) {
        case route::networks:
            return by_networks_pairs(x, l, r.place - 1, r.weight, out);
        case route::direct:
            return by_direct_window_pairs(x, l, r, out);
        case route::blocks:
            return by_local_ranks_pairs(x.data(), l.n, l.w, l.circular, r, out);
        default:
            return by_signal_ranks_pairs(x, l, r, how, out);
    }
}

// Every whole window of the layout into out, of type T or real_t<T>.
template <class T, class O>
void whole_windows(std::span<const T> x, const Layout& l, const median_options& o,
                   std::int64_t nans, O* out) {
    const Reads r = reads_of(x, l, o, nans);
    const route how = choose_route(o.method, x, l.w, l.circular, nans, r.pairs());
    if (r.pairs()) {
        if constexpr (std::is_same_v<O, real_t<T>>) return run_pairs(how, x, l, r, out);
    } else if constexpr (std::is_same_v<O, T>) {
        return run(how, x, l, r, out);
    } else {
        std::vector<T> held(l.count);
        run(how, x, l, r, held.data());
        std::copy(held.begin(), held.end(), out);
        return;
    }
    throw std::logic_error("running statistic: two places read into integer outputs");
}

// Whether a checked call goes by the networks with the NaNs counted on the way
// (by_networks_if_numbers) rather than in a pass of its own first: floating values into outputs
// of their type, whole windows only, and the route the call takes without NaNs is the networks
// reading one place in every window. A NaN met on the way sends the call back to the start.
template <class T, class O>
bool counts_nans_on_the_way(std::span<const T> x, std::int32_t w, bool circular,
                            const median_options& o) {
    if constexpr (!is_floating<T> || !std::is_same_v<O, T>) {
        return false;
    } else {
        if (!circular && o.edges != edge_rule::valid) return false;
        if (w > longest_network_window) return false;  // spares choose_route its sampling
        const Read whole = read_among(w, o);
        if (whole.slot < 0 || whole.weight > 0) return false;
        return choose_route(o.method, x, w, circular, 0, false) == route::networks;
    }
}

// The networks' run of a call that counts_nans_on_the_way: whether it met no NaN.
template <class T, class O>
bool ran_without_nans(std::span<const T> x, std::int32_t w, bool circular,
                      const median_options& o, O* out) {
    if constexpr (std::is_same_v<O, T> && is_floating<T>)
        return by_networks_if_numbers(x, layout_of(x.size(), w, circular), read_among(w, o).slot,
                                      out);
    else
        return false;
}

// All outputs of a checked call: the whole windows by the routes, the windows cut at the ends
// of a linear signal (edges partial or nan) by the bounded windows.
template <class T, class O>
void compute(std::span<const T> x, std::int32_t w, bool circular, const median_options& o,
             std::int64_t nans, O* out) {
    const std::size_t n = x.size();
    if (circular || o.edges == edge_rule::valid) {
        whole_windows(x, layout_of(n, w, circular), o, nans, out);
        return;
    }
    const std::int64_t lead = lead_of(o.align, w);
    const auto shift = static_cast<std::size_t>(lead);
    const auto width = static_cast<std::size_t>(w);
    const std::size_t inside = width <= n ? n - width + 1 : 0;
    if (inside > 0) whole_windows(x, layout_of(n, w, false), o, nans, out + shift);
    const auto cut = [&](std::size_t first, std::size_t count) {
        if (count == 0) return;
        if constexpr (std::is_floating_point_v<O>) {
            if (o.edges == edge_rule::nan) {
                std::fill_n(out + first, count, std::numeric_limits<O>::quiet_NaN());
                return;
            }
        }
        cut_windows bounds(n, w, lead, first);
        by_bounds<T, O>(x, o, count, bounds, out + first);
    };
    if (inside == 0) {
        cut(0, n);
    } else {
        cut(0, shift);
        cut(shift + inside, n - shift - inside);
    }
}

// Checks, lays out, chooses, runs; outputs(count) gives the array for the count outputs.
template <class T, class O, class Outputs>
void running(std::span<const T> x, std::int32_t window, bool circular, const median_options& o,
             Outputs outputs) {
    check_arguments(x.size(), window, circular, o);
    const bool on_the_way = counts_nans_on_the_way<T, O>(x, window, circular, o);
    const std::int64_t first_nans = on_the_way ? 0 : count_nans(x, o.nan);
    if constexpr (!std::is_floating_point_v<O>) {
        if (outputs_real(o))
            fail(std::string(interpolates(o) ? "interpolation" : "edges") +
                 " must give whole values for integer outputs: interpolation = " +
                 std::string(name_of(o.interpolate)) + ", edges = " +
                 std::string(name_of(o.edges)) +
                 " (integer values take running_median_real, whose outputs are double)");
    }
    const common::StopScope stop(common::flag_of(o.cancel));
    common::stop_if_asked();
    const auto count = static_cast<std::size_t>(output_count(
        static_cast<std::int64_t>(x.size()), window, circular, o.edges));
    O* const out = outputs(count);
    // NaNs met on the way are counted then (nan = raise names the first), and the call made
    // again from the start by the route for them.
    if (!on_the_way || !ran_without_nans<T, O>(x, window, circular, o, out))
        compute<T, O>(x, window, circular, o, on_the_way ? count_nans(x, o.nan) : first_nans, out);
    // The routes that do not read the flag themselves (the short windows' networks, the
    // module's rank kernels) end before it is answered.
    common::stop_if_asked();
}

}  // namespace

template <class T>
void running_into(std::span<const T> x, std::int32_t window, bool circular, const median_options& o,
                  T* out) {
    running<T, T>(x, window, circular, o, [out](std::size_t) { return out; });
}

template <class T>
void running_real_into(std::span<const T> x, std::int32_t window, bool circular,
                       const median_options& o, real_t<T>* out) {
    running<T, real_t<T>>(x, window, circular, o, [out](std::size_t) { return out; });
}

template <class T>
std::vector<T> running_vector(std::span<const T> x, std::int32_t window, bool circular,
                              const median_options& o) {
    std::vector<T> out;
    running<T, T>(x, window, circular, o, [&out](std::size_t count) {
        out.resize(count);
        return out.data();
    });
    return out;
}

template <class T>
std::vector<real_t<T>> running_real_vector(std::span<const T> x, std::int32_t window,
                                           bool circular, const median_options& o) {
    std::vector<real_t<T>> out;
    running<T, real_t<T>>(x, window, circular, o, [&out](std::size_t count) {
        out.resize(count);
        return out.data();
    });
    return out;
}

void check_by_positions(std::size_t n, const median_options& o) {
    check_statistic(o);
    if (o.edges == edge_rule::nan)
        fail("edges must be valid or partial for windows over positions, which are cut to the "
             "signal by nature: edges = nan");
    if (checks::checked_count("values", n) < 1) fail("values must not be empty");
}

template <class T, class P>
void running_by_into(std::span<const T> x, const position_window<P>& window,
                     const median_options& o, real_t<T>* out) {
    check_by_positions(x.size(), o);
    check_positions(x.size(), window);
    (void)count_nans(x, o.nan);
    const common::StopScope stop(common::flag_of(o.cancel));
    position_bounds<P> bounds(window, o.align);
    by_bounds<T, real_t<T>>(x, o, x.size(), bounds, out);
}

#define QUORVEL_RUNNING(T)                                                                       \
    template void running_into<T>(std::span<const T>, std::int32_t, bool, const median_options&, \
                                  T*);                                                           \
    template void running_real_into<T>(std::span<const T>, std::int32_t, bool,                   \
                                       const median_options&, real_t<T>*);                       \
    template std::vector<T> running_vector<T>(std::span<const T>, std::int32_t, bool,            \
                                              const median_options&);                            \
    template std::vector<real_t<T>> running_real_vector<T>(std::span<const T>, std::int32_t,     \
                                                           bool, const median_options&);         \
    template void running_by_into<T, double>(std::span<const T>, const position_window<double>&, \
                                             const median_options&, real_t<T>*);                 \
    template void running_by_into<T, std::int64_t>(                                              \
        std::span<const T>, const position_window<std::int64_t>&, const median_options&,         \
        real_t<T>*);
QUORVEL_RUNNING(double)
QUORVEL_RUNNING(float)
QUORVEL_RUNNING(std::int32_t)
QUORVEL_RUNNING(std::int64_t)
#undef QUORVEL_RUNNING

}  // namespace quorvel::values
