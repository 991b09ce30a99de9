// bytes -> (type, signal, window, circular, options) for the running statistics of values: each
// method of the checked interface and each route of the values engine (networks, direct window,
// blocks of local ranks, the whole signal's ranks by the sorted window, the counting table and
// the entry routines, int32 values as they are) against the plain reference (sort every
// window), and the stream fed in random chunks against the whole-signal call; aborts on the
// first difference. Outputs are sized exactly, so a write past them is a sanitizer report.
// Invalid arguments reach the calls on purpose (no values, a window below 1 or longer than the
// signal, an order beyond the window, a quantile outside [0, 1] or NaN, min_count below 1,
// options outside their enums, NaN with nan = raise): each such call must throw
// std::invalid_argument, and no call may throw anything else.
//
// Layout: byte 0 type (float64, float32, int32, int64), byte 1 flags (bit 0 circular, bit 1
// nan = omit, bit 2 an order rather than a quantile, bit 3 a nan policy outside its enum, bit 4
// a method outside its enum), byte 2 value mode, byte 3 window mode, bytes 4-7 raw window,
// bytes 8-9 raw order or quantile, byte 10 min_count, bytes 11-12 n, bytes 13-16 the chunking
// seed, then the values, each from the bytes its mode reads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "byte_reader.hpp"
#include "quorvel.hpp"
#include "values/block_ranks.hpp"
#include "values/direct_window.hpp"
#include "median/isa.hpp"
#include "values/layout.hpp"
#include "values/value_keys.hpp"
#include "values/method_choice.hpp"
#include "values/signal_ranks.hpp"
#include "values/window_networks.hpp"
#include "values/window_reference.hpp"

namespace {

using quorvel::median_method;
using quorvel::median_options;
using quorvel::nan_policy;
using quorvel::fuzzing::ByteReader;
namespace qm = quorvel::median;
namespace qv = quorvel::values;

constexpr std::int32_t max_n = 300;
// The reference sorts every window: count * w of this much or less is checked against it; the
// routes of longer calls are checked against each other.
constexpr std::int64_t reference_budget = 60'000;

struct Call {
    std::int32_t w;
    bool circular;
    median_options o;
};

[[noreturn]] void fail(const char* what, const char* route, std::size_t n, const Call& c) {
    std::fprintf(stderr,
                 "%s: %s, n = %zu, w = %d, circular = %d, order = %d, quantile = %g, nan = %d, "
                 "min_count = %d, method = %d\n",
                 route, what, n, c.w, c.circular ? 1 : 0, c.o.order, c.o.quantile,
                 static_cast<int>(c.o.nan), c.o.min_count, static_cast<int>(c.o.method));
    std::abort();
}

template <class T>
T special(std::uint8_t pick) {
    using L = std::numeric_limits<T>;
    if constexpr (std::is_floating_point_v<T>) {
        const T table[] = {L::quiet_NaN(), L::infinity(), -L::infinity(),  T(0),  -T(0),
                           L::max(),       L::lowest(),   L::denorm_min(), T(1),  T(-1),
                           L::min(),       T(0.5),        L::epsilon(),    T(-2), T(3)};
        return table[pick % (sizeof table / sizeof table[0])];
    } else {
        const T table[] = {L::max(), L::min(), T(0), T(-1), T(1), L::max() - 1, L::min() + 1};
        return table[pick % (sizeof table / sizeof table[0])];
    }
}

// Ties, extremes and NaNs, the raw bits of T, a rank signal (0..n-1), or a mixture.
template <class T>
T value_for(std::uint8_t mode, ByteReader& in, std::size_t n) {
    switch (mode % 5) {
        case 0:
            return static_cast<T>(in.take<std::uint8_t>() % 9) - static_cast<T>(4);
        case 1:
            return special<T>(in.take<std::uint8_t>());
        case 2:
            return in.take<T>();
        case 3:
            return static_cast<T>(in.take<std::uint16_t>() % n);
        default: {
            const auto b = in.take<std::uint8_t>();
            return b < 48 ? special<T>(b) : static_cast<T>(b % 5);
        }
    }
}

// Short windows, the routes' bounds, windows up to the signal's length and beyond, any int32.
std::int32_t window_for(std::uint8_t mode, std::int32_t raw, std::int64_t n) {
    const auto r = static_cast<std::uint32_t>(raw);
    const auto span = static_cast<std::uint64_t>(n);
    switch (mode % 6) {
        case 0:
            return static_cast<std::int32_t>(r % 20) + 1;
        case 1: {
            const std::int32_t bounds[] = {1, 2, 3, 4, 5, 15, 16, 17, 127, 128, 129, 191, 192, 193};
            return bounds[r % 14];
        }
        case 2:
            return static_cast<std::int32_t>(r % (span + 1)) + 1;
        case 3:
            return static_cast<std::int32_t>(n + 1 + static_cast<std::int64_t>(r % (span + 3)));
        case 4:
            return raw;
        default:
            return static_cast<std::int32_t>(r % (2 * span + 5)) - 1;
    }
}

median_options options_for(std::uint8_t flags, std::uint16_t raw, std::uint8_t min_count,
                           std::int32_t w) {
    median_options o;
    o.nan = (flags & 2) ? nan_policy::omit : nan_policy::raise;
    if (flags & 4) {
        const std::int64_t orders = std::max<std::int64_t>(w, 0) + 3;
        o.order = static_cast<std::int32_t>(raw % orders - 1);  // -1 .. w + 1
    } else {
        const double specials[] = {std::nan(""), -0.01, 1.01, -0.0, 1.0, 0.0};
        o.quantile = raw % 64 < 6 ? specials[raw % 64] : raw / 65535.0;
    }
    o.min_count = min_count < 224 ? min_count % 6 : min_count - 200;
    if (flags & 8) o.nan = static_cast<nan_policy>(2 + raw % 3);
    if (flags & 16) o.method = static_cast<median_method>(4 + raw % 3);
    return o;
}

template <class T>
bool is_nan(T v) {
    if constexpr (std::is_floating_point_v<T>)
        return std::isnan(v);
    else
        return false;
}

// Whether the call must be refused, from the documented rules alone.
template <class T>
bool valid(const std::vector<T>& x, const Call& c) {
    const auto n = static_cast<std::int64_t>(x.size());
    const median_options& o = c.o;
    const bool whole = c.circular || o.edges == quorvel::edge_rule::valid;
    if (n < 1 || c.w < 1 || (whole && c.w > (c.circular ? 2 * n + 2 : n))) return false;
    if (o.order < 0 || o.order > c.w) return false;
    if (o.min_count > c.w) return false;
    if (o.order == 0 && !(o.quantile >= 0.0 && o.quantile <= 1.0)) return false;
    if (o.nan != nan_policy::raise && o.nan != nan_policy::omit) return false;
    if (o.min_count < 1) return false;
    if (static_cast<int>(o.method) < 0 || static_cast<int>(o.method) > 3) return false;
    if (o.nan == nan_policy::raise)
        for (const T v : x)
            if (is_nan(v)) return false;
    return true;
}

// The place (from 1) a window of m numbers reads, 0 for none: the rule of the options.
std::int32_t place_among(std::int64_t m, const median_options& o, bool omit) {
    if (m < 1 || (omit && m < o.min_count)) return 0;
    if (o.order > 0) return o.order <= m ? o.order : 0;
    return 1 + static_cast<std::int32_t>(std::floor(o.quantile * static_cast<double>(m - 1)));
}

template <class T>
qv::Reads reads_for(const std::vector<T>& x, const qv::Layout& l, const median_options& o) {
    const bool omit = std::is_floating_point_v<T> && o.nan == nan_policy::omit;
    qv::Reads r{place_among(l.w, o, omit), {}};
    bool any_nan = false;
    for (const T v : x) any_nan = any_nan || is_nan(v);
    if (!any_nan || r.place == 0) return r;
    for (std::size_t k = 0; k < l.count; ++k) {
        std::int64_t numbers = 0;
        for (std::size_t p = k; p < k + static_cast<std::size_t>(l.w); ++p)
            numbers += !is_nan(x[l.sample(p)]);
        r.slot.push_back(place_among(numbers, o, true) - 1);
    }
    return r;
}

template <class T>
void expect_same(const std::vector<T>& got, const std::vector<T>& want, const char* route,
                 std::size_t n, const Call& c) {
    if (!quorvel::testing::same_values(got, want)) fail("differs", route, n, c);
}

// Runs call() and returns its outputs, or fails unless it throws std::invalid_argument exactly
// when the call is invalid.
template <class T, class Fn>
std::vector<T> outputs_of(Fn call, bool ok, const char* route, std::size_t n, const Call& c) {
    try {
        std::vector<T> out = call();
        if (!ok) fail("accepted an invalid call", route, n, c);
        return out;
    } catch (const std::invalid_argument&) {
        if (ok) fail("refused a valid call", route, n, c);
    } catch (...) {
        fail("threw other than std::invalid_argument", route, n, c);
    }
    return {};
}

// The routes that median_method::automatic chooses among, each called as the dispatch calls it
// wherever it applies (the methods named by the caller take the whole signal's ranks).
template <class T>
void check_routes(std::span<const T> x, const Call& c, const qv::Reads& r,
                  const std::vector<T>& want) {
    const qv::Layout l = qv::layout_of(x.size(), c.w, c.circular);
    const auto check = [&](const char* route, auto run) {
        std::vector<T> out(l.count);
        run(out.data());
        expect_same(out, want, route, x.size(), c);
    };
    const bool fixed = r.slot.empty();
    if (fixed && c.w >= 2 && c.w <= qv::longest_network_window)
        check("networks", [&](T* out) { qv::by_networks(x, l, r.place - 1, out); });
    // The networks counting NaNs as they go: they must tell a NaN anywhere, and give the
    // route's outputs where there is none.
    if constexpr (std::is_floating_point_v<T>) {
        if (r.weight == 0 && c.w >= 2 && c.w <= qv::longest_network_window) {
            const char* route = "networks counting NaNs";
            std::vector<T> out(l.count);
            const bool numbers = qv::by_networks_if_numbers(x, l, r.place - 1, out.data());
            if (numbers != std::none_of(x.begin(), x.end(), [](T v) { return v != v; }))
                fail("told NaNs wrong", route, x.size(), c);
            if (numbers) expect_same(out, want, route, x.size(), c);
        }
    }
    check("direct window", [&](T* out) { qv::by_direct_window(x, l, r, out); });
    if (fixed)
        for (qm::Isa isa : {qm::Isa::plain, qm::Isa::avx2, qm::Isa::avx512}) {
            if (!qm::isa_available(isa)) continue;
            check("direct window, each instruction set", [&](T* out) {
                const auto linear = [&](const T* v, std::size_t size, T* o) {
                    qv::direct_linear(v, size, l.w, r.place - 1, o, isa);
                };
                qv::over_windows(x, l, linear, out);
                qv::as_positive_zeros(out, l.count);
            });
        }
    check("blocks", [&](T* out) {
        qv::by_local_ranks(x.data(), l.n, l.w, l.circular, r.place, r.slots(), out);
    });
    // The blocks' two walks of one place, each forced (the call above chooses block by block).
    if (fixed) {
        check("blocks by counters", [&](T* out) {
            qv::by_local_ranks(x.data(), l.n, l.w, l.circular, r.place, nullptr, out,
                               qv::block_walk::counters);
        });
        check("blocks by places", [&](T* out) {
            qv::by_local_ranks(x.data(), l.n, l.w, l.circular, r.place, nullptr, out,
                               qv::block_walk::places);
        });
    }
    if constexpr (std::is_same_v<T, std::int32_t>) {
        check("sorted on the ints",
              [&](T* out) { qv::on_the_ints(x, l, r.place, qv::route::sorted_on_ints, out); });
        bool ranks = true;
        for (const T v : x) ranks = ranks && v >= 0 && static_cast<std::size_t>(v) < x.size();
        if (ranks)
            check("table on the ints",
                  [&](T* out) { qv::on_the_ints(x, l, r.place, qv::route::table_on_ints, out); });
    }
}

// The stream, fed in chunks of sizes drawn from the seed, against the whole-signal call.
template <class T>
void check_stream(const std::vector<T>& x, const Call& c, bool ok, const std::vector<T>& whole,
                  std::uint32_t seed) {
    const char* route = "stream";
    bool options_ok = true;
    try {
        quorvel::running_median_stream<T> probe(c.w, c.o);
    } catch (const std::invalid_argument&) {
        options_ok = false;
    } catch (...) {
        fail("threw other than std::invalid_argument", route, x.size(), c);
    }
    if (!options_ok) {
        if (ok) fail("refused valid options", route, x.size(), c);
        return;
    }
    const std::vector<T> got = outputs_of<T>(
        [&] {
            quorvel::running_median_stream<T> stream(c.w, c.o);
            std::vector<T> out;
            std::uint32_t s = seed | 1;
            const std::size_t sizes[] = {1, static_cast<std::size_t>(c.w),
                                         2 * static_cast<std::size_t>(c.w) + 1, x.size() + 1};
            for (std::size_t at = 0; at < x.size();) {
                s ^= s << 13, s ^= s >> 17, s ^= s << 5;
                const std::size_t size = std::min(s % (sizes[(s >> 24) % 4] + 1), x.size() - at);
                const std::span<const T> part =
                    stream.update(std::span<const T>(x).subspan(at, size));
                if (part.size() > size)
                    fail("returned more outputs than values", route, x.size(), c);
                out.insert(out.end(), part.begin(), part.end());
                at += size;
            }
            stream.finish();
            if (stream.values_seen() != static_cast<std::int64_t>(x.size()))
                fail("counted the values wrong", route, x.size(), c);
            return out;
        },
        ok, route, x.size(), c);
    if (ok) expect_same(got, whole, route, x.size(), c);
}

// The overloads without options: the defaults' rules and results.
template <class T>
void check_plain_overloads(const std::vector<T>& x, const Call& c) {
    Call plain{c.w, c.circular, median_options{}};
    if constexpr (std::is_same_v<T, double>) {
        const bool ok = valid(x, plain);
        const auto got = outputs_of<T>(
            [&] { return quorvel::running_median(std::span<const double>(x), c.w, c.circular); },
            ok, "values without options", x.size(), plain);
        if (ok)
            expect_same(got, quorvel::testing::reference_statistic(x, c.w, c.circular, plain.o),
                        "values without options", x.size(), plain);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        bool ok = valid(x, plain);
        for (const T v : x) ok = ok && v >= 0 && static_cast<std::size_t>(v) < x.size();
        const auto got = outputs_of<T>(
            [&] {
                return quorvel::running_median(std::span<const std::int32_t>(x), c.w, c.circular);
            },
            ok, "ranks", x.size(), plain);
        if (ok)
            expect_same(got, quorvel::testing::reference_statistic(x, c.w, c.circular, plain.o),
                        "ranks", x.size(), plain);
    }
}

// The options of linear windows (align, edges, interpolation), drawn from the seed, against
// the plain reference of cutting every window to the signal.
template <class T>
void check_window_options(const std::vector<T>& x, Call c, std::uint32_t seed) {
    if (c.circular || x.empty() || c.w < 1 ||
        static_cast<std::int64_t>(x.size()) * c.w > reference_budget)
        return;
    c.o.edges = static_cast<quorvel::edge_rule>(seed % 3);
    c.o.align = static_cast<quorvel::alignment>((seed >> 2) % 3);
    c.o.interpolate = static_cast<quorvel::interpolation>((seed >> 4) % 5);
    const bool ok = valid(x, c);
    const char* route = "window options";
    const auto got = outputs_of<quorvel::real_output_t<T>>(
        [&] {
            if constexpr (std::is_floating_point_v<T>)
                return quorvel::running_median(std::span<const T>(x), c.w, false, c.o);
            else
                return quorvel::running_median_real(std::span<const T>(x), c.w, false, c.o);
        },
        ok, route, x.size(), c);
    if (ok && !quorvel::testing::same_as_doubles(got, quorvel::testing::reference_edges(x, c.w, c.o)))
        fail("differs", route, x.size(), c);
}

// What the bytes before the values say.
struct Header {
    std::uint8_t flags;
    std::uint8_t value_mode;
    std::uint8_t window_mode;
    std::int32_t raw_w;
    std::uint16_t raw_order;
    std::uint8_t raw_min_count;
    std::size_t n;
    std::uint32_t seed;
};

template <class T>
void check_all(ByteReader& in, const Header& h) {
    const std::size_t n = h.n;
    std::vector<T> x(n);
    for (T& v : x) v = value_for<T>(h.value_mode, in, n > 0 ? n : 1);
    const std::int32_t w = window_for(h.window_mode, h.raw_w, static_cast<std::int64_t>(n));
    Call c{w, (h.flags & 1) != 0, options_for(h.flags, h.raw_order, h.raw_min_count, w)};
    const bool ok = valid(x, c);

    const auto outputs =
        static_cast<std::int64_t>(c.circular || !ok ? n : n - static_cast<std::size_t>(w) + 1);
    const bool affordable = ok && outputs * w <= reference_budget;
    std::vector<T> want;
    if (affordable) want = quorvel::testing::reference_statistic(x, w, c.circular, c.o);
    const median_method asked = c.o.method;
    const median_method methods[] = {median_method::automatic, median_method::sorted,
                                     median_method::table, median_method::entry};
    for (const median_method m : methods) {
        // A method outside its enum is asked once, as given.
        if (static_cast<int>(asked) > 3 && m != median_method::automatic) break;
        Call each = c;
        if (static_cast<int>(asked) <= 3) each.o.method = m;
        const std::vector<T> got = outputs_of<T>(
            [&] { return quorvel::running_median(std::span<const T>(x), w, c.circular, each.o); },
            ok, "running_median", n, each);
        if (!ok) continue;
        if (want.empty()) want = got;  // the reference's stand-in: every method must agree
        expect_same(got, want, "running_median", n, each);
    }
    if (ok) {
        const qv::Layout l = qv::layout_of(n, w, c.circular);
        const qv::Reads r = reads_for(x, l, c.o);
        if (r.place > 0) check_routes(std::span<const T>(x), c, r, want);
    }
    if (!c.circular) check_stream(x, c, ok, want, h.seed);
    check_plain_overloads(x, c);
    check_window_options(x, c, h.seed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const auto type = in.take<std::uint8_t>();
    Header h{};
    h.flags = in.take<std::uint8_t>();
    h.value_mode = in.take<std::uint8_t>();
    h.window_mode = in.take<std::uint8_t>();
    h.raw_w = in.take<std::int32_t>();
    h.raw_order = in.take<std::uint16_t>();
    h.raw_min_count = in.take<std::uint8_t>();
    h.n = static_cast<std::size_t>(in.take<std::uint16_t>() % (max_n + 1));
    h.seed = in.take<std::uint32_t>();
    switch (type % 4) {
        case 0:
            check_all<double>(in, h);
            break;
        case 1:
            check_all<float>(in, h);
            break;
        case 2:
            check_all<std::int32_t>(in, h);
            break;
        default:
            check_all<std::int64_t>(in, h);
            break;
    }
    return 0;
}
