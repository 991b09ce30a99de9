// bytes -> (features, range, width, windows) for both positional scans, the exports and the
// typed scans behind them. Every output pair must be a marker (1.0 and 1.0, or 2.0 and 2.0)
// or two probabilities in [0, 1]; slots past s must stay untouched; and when the input meets
// the scan's requirements (finite, non-decreasing positions inside the range, ranks in 1..N)
// both outputs must equal the plain scan's bit for bit. Outside the requirements (NaN or
// infinite positions and ranges, positions out of order or outside the range, negative or
// NaN widths, N <= 0, s <= 0, ranks outside 1..N up to the int32 extremes) only the first
// two checks apply: no crash, no sanitizer report.
//
// The closed-form companion's two scans run on every input too, under the same first two
// checks and the same export-against-typed-scan check. They share the exact scans' grid, so
// every window must carry the same marker in both, on any input. Their tails depend only on
// N, the window's count and its median, so wherever every rank lies in 1..N (permutations,
// repeats, raw ranks that happen to) each tested window's tails must be within
// cf_tolerance, relative, of the exact scans' tails; a tail that is exactly 0 must be 0.
//
// Layout: byte 0 flags, byte 1 N, byte 2 s, bytes 3-4 start, 5-6 length, 7-8 width, then
// raw doubles for whatever the flags ask to be raw, then one byte per feature position and
// two per rank.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "byte_reader.hpp"
#include "closed_form/scans.hpp"
#include "positional/circular_scan.hpp"
#include "positional/linear_scan.hpp"
#include "positional/plain_scan.hpp"
#include "quorvel.h"
#include "quorvel_closed_form.h"

namespace {

using quorvel::fuzzing::ByteReader;
namespace plain = quorvel::testing::plain;

enum Flag : std::uint8_t {
    raw_range = 1 << 0,     // start and end from raw bits: NaN, infinities, end < start
    raw_width = 1 << 1,     // width from raw bits
    nan_positions = 1 << 2, // some positions NaN or infinite
    unsorted = 1 << 3,      // positions left in the order the bytes give
    negative_n = 1 << 4,    // pass -N
    repeated_ranks = 1 << 5, // ranks drawn with repeats instead of a permutation
    raw_positions = 1 << 6,  // positions from raw bits (then sorted unless unsorted is set)
    raw_ranks = 1 << 7       // ranks from raw bits: any int32, outside 1..N included
};

constexpr double untouched = -12345.0;
constexpr std::int32_t max_windows = 96;

[[noreturn]] void fail(const char* what, const char* scan, std::int32_t N, std::int32_t s,
                       double width) {
    std::fprintf(stderr, "%s: %s, N = %d, s = %d, width = %a\n", scan, what, N, s, width);
    std::abort();
}

// The closed-form tails against the exact sums over every N <= 64, every count 1..N-1 and
// every median 1, 1.5, ..., N (all that this target can reach), gcc and clang alike: largest
// relative difference 7.1e-14, and the 83 328 tails that are exactly 0 are exactly 0 in both.
// The tolerance leaves a factor of 14 for other compilers and math libraries.
constexpr double cf_tolerance = 1e-12;

bool is_marker(double up, double low) {
    return (up == 1.0 && low == 1.0) || (up == 2.0 && low == 2.0);
}

bool close_to_exact(double got, double want) {
    return std::fabs(got - want) <= cf_tolerance * want;
}

bool is_probability(double p) { return p >= 0.0 && p <= 1.0; }

void check_outputs(const char* scan, const std::vector<double>& up,
                   const std::vector<double>& low, std::int32_t N, std::int32_t s,
                   double width) {
    const std::size_t written = s > 0 ? static_cast<std::size_t>(s) : 0;
    for (std::size_t k = 0; k < up.size(); ++k) {
        if (k >= written) {
            if (up[k] != untouched || low[k] != untouched)
                fail("wrote past the windows", scan, N, s, width);
            continue;
        }
        if (!is_marker(up[k], low[k]) && !(is_probability(up[k]) && is_probability(low[k])))
            fail("output neither a marker nor a probability", scan, N, s, width);
    }
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b, std::size_t count) {
    return std::memcmp(a.data(), b.data(), count * sizeof(double)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const auto flags = in.take<std::uint8_t>();
    const std::int32_t N = in.take<std::uint8_t>() % 65;
    const std::int32_t s = static_cast<std::int32_t>(in.take<std::uint8_t>() % (max_windows + 8)) - 4;

    double start = static_cast<double>(in.take<std::int16_t>()) / 16.0;
    double length = static_cast<double>(in.take<std::uint16_t>() % 4096 + 1) / 16.0;
    double width = static_cast<double>(in.take<std::int16_t>()) / 64.0;
    if (flags & raw_range) {
        start = in.take<double>();
        length = in.take<double>() - start;
    }
    if (flags & raw_width) width = in.take<double>();
    const double end = start + length;

    // Positions on a grid of 1/64 of the range, so that features fall on window edges often.
    std::vector<double> positions(static_cast<std::size_t>(N));
    for (auto& p : positions) {
        p = (flags & raw_positions)
                ? in.take<double>()
                : start + length * static_cast<double>(in.take<std::uint8_t>() % 64) / 64.0;
    }
    if (flags & nan_positions) {
        const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
        for (std::size_t t = 0; t < positions.size(); t += 1 + in.take<std::uint8_t>() % 4)
            positions[t] = odd[in.take<std::uint8_t>() % 3];
    }
    if (!(flags & unsorted)) {
        std::vector<double> sorted = positions;
        std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
        if (!(flags & nan_positions)) positions = sorted;
    }

    // Ranks: a permutation of 1..N shuffled by the bytes, or draws from 1..N with repeats.
    std::vector<std::int32_t> ranks(static_cast<std::size_t>(N));
    for (std::int32_t t = 0; t < N; ++t) ranks[static_cast<std::size_t>(t)] = t + 1;
    for (std::int32_t t = N - 1; t > 0; --t) {
        const auto j = static_cast<std::size_t>(in.take<std::uint16_t>() % static_cast<std::uint32_t>(t + 1));
        if (flags & repeated_ranks)
            ranks[static_cast<std::size_t>(t)] = ranks[j];
        else
            std::swap(ranks[static_cast<std::size_t>(t)], ranks[j]);
    }

    if (flags & raw_ranks)
        for (auto& r : ranks) r = in.take<std::int32_t>();

    const std::int32_t n_arg = (flags & negative_n) ? -N - 1 : N;
    const double range[2] = {start, end};
    // What the plain scan needs to be the reference: finite numbers, positions in order, and
    // for the circle start < end with every position on it.
    const bool ordered = std::is_sorted(positions.begin(), positions.end());
    const bool all_finite = std::isfinite(start) && std::isfinite(end) &&
                            std::all_of(positions.begin(), positions.end(),
                                        [](double p) { return std::isfinite(p); });
    const bool on_circle = start < end && std::all_of(positions.begin(), positions.end(), [&](double p) {
        return start <= p && p < end;
    });
    const bool linear_meets_requirements =
        ordered && all_finite && !(flags & (negative_n | raw_ranks));
    // Grids whose centres rounding carries past the end of the circle (ranges a few
    // subnormal units long) are compared in full too: their windows hold copies one circle on.
    const bool circular_meets_requirements = linear_meets_requirements && on_circle;
    const bool width_finite = std::isfinite(width);

    struct Scan {
        const char* name;
        void (*fn)(const int32_t*, const double*, const double*, const int32_t*, const double*,
                   const int32_t*, double*, double*);
        bool (*typed)(const quorvel::positional::Features&, const quorvel::positional::WindowGrid&,
                      double*, double*) noexcept;
        plain::Outputs (*reference)(const std::vector<std::int32_t>&, const std::vector<double>&,
                                    double, double, double, std::int32_t);
        bool compare;
    };
    const Scan scans[] = {
        {"pos_pmedian", ::pos_pmedian, quorvel::positional::pos_pmedian, plain::linear,
         linear_meets_requirements && width_finite},
        {"pos_pmedian_c", ::pos_pmedian_c, quorvel::positional::pos_pmedian_c, plain::circular,
         circular_meets_requirements && width_finite},
    };
    const std::size_t room = static_cast<std::size_t>(s > 0 ? s : 0) + 1;
    // Runs one scan through its export and its typed routine; the outputs must be markers or
    // probabilities, nothing past slot s may be written, and the two must give the same bits.
    using Export = void (*)(const int32_t*, const double*, const double*, const int32_t*,
                            const double*, const int32_t*, double*, double*);
    using Typed = bool (*)(const quorvel::positional::Features&,
                           const quorvel::positional::WindowGrid&, double*, double*) noexcept;
    auto run_checked = [&](const char* name, Export fn, Typed typed, std::vector<double>& up,
                           std::vector<double>& low) {
        up.assign(room, untouched);
        low.assign(room, untouched);
        fn(ranks.data(), positions.data(), range, &n_arg, &width, &s, up.data(), low.data());
        check_outputs(name, up, low, n_arg, s, width);

        std::vector<double> typed_up(room, untouched);
        std::vector<double> typed_low(room, untouched);
        const quorvel::positional::Features features{ranks.data(), positions.data(), n_arg};
        const quorvel::positional::WindowGrid grid{start, end, width, s};
        if (!typed(features, grid, typed_up.data(), typed_low.data()))
            fail("reported an allocation failure", name, n_arg, s, width);
        if (!same_bits(up, typed_up, room) || !same_bits(low, typed_low, room))
            fail("export and typed scan differ", name, n_arg, s, width);
    };
    std::vector<double> exact_up[2];
    std::vector<double> exact_low[2];
    std::size_t form = 0;
    for (const Scan& scan : scans) {
        std::vector<double> up;
        std::vector<double> low;
        run_checked(scan.name, scan.fn, scan.typed, up, low);

        if (scan.compare && s > 0) {
            const plain::Outputs ref = scan.reference(ranks, positions, start, end, width, s);
            const auto count = static_cast<std::size_t>(s);
            if (!same_bits(up, ref.upper, count) || !same_bits(low, ref.lower, count))
                fail("differs from the plain scan", scan.name, n_arg, s, width);
        }
        exact_up[form] = std::move(up);
        exact_low[form] = std::move(low);
        ++form;
    }

    const bool ranks_in_range = std::all_of(ranks.begin(), ranks.end(), [N](std::int32_t r) {
        return r >= 1 && r <= N;
    });
    struct ClosedFormScan {
        const char* name;
        void (*fn)(const int32_t*, const double*, const double*, const int32_t*, const double*,
                   const int32_t*, double*, double*);
        bool (*typed)(const quorvel::positional::Features&, const quorvel::positional::WindowGrid&,
                      double*, double*) noexcept;
    };
    const ClosedFormScan closed_form_scans[] = {
        {"pos_pmedian_cf", ::pos_pmedian_cf, quorvel::closed_form::pos_pmedian_cf},
        {"pos_pmedian_cf_c", ::pos_pmedian_cf_c, quorvel::closed_form::pos_pmedian_cf_c},
    };
    for (std::size_t f = 0; f < 2; ++f) {
        const ClosedFormScan& scan = closed_form_scans[f];
        std::vector<double> up;
        std::vector<double> low;
        run_checked(scan.name, scan.fn, scan.typed, up, low);

        const std::vector<double>& want_up = exact_up[f];
        const std::vector<double>& want_low = exact_low[f];
        for (std::size_t k = 0; k + 1 < room; ++k) {
            const bool marker = is_marker(up[k], low[k]);
            if (marker != is_marker(want_up[k], want_low[k]) ||
                (marker && (up[k] != want_up[k] || low[k] != want_low[k])))
                fail("marks a window differently from the exact scan", scan.name, n_arg, s, width);
            if (!marker && ranks_in_range &&
                !(close_to_exact(up[k], want_up[k]) && close_to_exact(low[k], want_low[k])))
                fail("tails not within the tolerance of the exact scan", scan.name, n_arg, s,
                     width);
        }
    }
    return 0;
}
