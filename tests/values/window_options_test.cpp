// The options of a running statistic beyond its place: interpolation between two places, the
// alignment and the edges of linear windows, windows over positions, and the rules that hold
// them together, each against the plain reference of gathering every window and sorting it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quorvel.hpp"
#include "values/window_reference.hpp"

namespace quorvel {
namespace {

using testing::reference_bounded;
using testing::reference_edges;
using testing::same_as_doubles;

// Forcing each route by name pins a wrong output to the route that gave it, while automatic also
// covers whichever choice the library makes by itself.
constexpr median_method every_method[] = {median_method::automatic, median_method::sorted,
                                          median_method::table, median_method::entry};
constexpr interpolation every_interpolation[] = {interpolation::lower, interpolation::higher,
                                                 interpolation::nearest, interpolation::midpoint,
                                                 interpolation::linear};
// In the windows over positions below, left starts a window at its sample, right ends it there,
// and center reaches half the width to both sides.
constexpr alignment every_alignment[] = {alignment::left, alignment::center, alignment::right};

// Noise with ties, both zeros, infinities and (when asked) NaNs.
std::vector<double> noise(std::size_t n, std::uint64_t seed, double nan_share = 0) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 8.0);
    std::vector<double> x(n);
    // Rounding before the division leaves multiples of 0.25 with a spread of about 2, so ties are
    // frequent and the later copy to float loses nothing.
    for (double& v : x) v = std::round(normal(rng)) / 4;
    for (std::size_t k = 0; k < n; k += 11) x[k] = -0.0;
    // The guard keeps both indices inside the signal and apart from each other. The infinities are
    // written after the negative zeros, so one may replace a zero: with n = 900, index 891 is a
    // multiple of 11.
    if (n > 40) {
        x[7] = std::numeric_limits<double>::infinity();
        x[n - 9] = -std::numeric_limits<double>::infinity();
    }
    // NaNs go in last and may land on the zeros and infinities. A share of 0.2 turns draws of 0 to
    // 199 out of 1000 into NaN; a share of 0 makes the test 0 < 0 at the lowest, so no NaN
    // appears.
    for (double& v : x)
        if (static_cast<double>(rng() % 1000) < nan_share * 1000) v = NAN;
    return x;
}

// Integer signals go through running_median_real because their windows may fall between two values
// or yield NaN, neither of which an integer output can hold. Floating types keep the ordinary
// entry point, so one comparison against doubles serves both.
template <class T>
auto outputs_of(const std::vector<T>& x, std::int32_t w, const median_options& o) {
    if constexpr (std::is_floating_point_v<T>)
        return running_median(std::span<const T>(x), w, false, o);
    else
        return running_median_real(std::span<const T>(x), w, false, o);
}

// The reference is worked out once, before a method is set, and all four methods must reproduce
// it. Taking the options by value lets the loop overwrite the method without touching the caller's
// copy, and the assertion stops at the first method that differs.
template <class T>
void check_every_method(const std::vector<T>& x, std::int32_t w, median_options o) {
    const std::vector<double> want = reference_edges(x, w, o);
    for (median_method m : every_method) {
        o.method = m;
        ASSERT_TRUE(same_as_doubles(outputs_of(x, w, o), want))
            << "n=" << x.size() << " w=" << w << " q=" << o.quantile
            << " interpolation=" << static_cast<int>(o.interpolate)
            << " edges=" << static_cast<int>(o.edges) << " align=" << static_cast<int>(o.align)
            << " min_count=" << o.min_count << " method=" << static_cast<int>(m);
    }
}

TEST(WindowOptions, InterpolationMatchesNumpysMethodsOnEveryRoute) {
    const std::vector<double> x = noise(900, 1);
    const std::vector<double> holed = noise(900, 2, 0.2);
    const std::vector<float> y(x.begin(), x.end());
    std::vector<std::int32_t> ints(900);
    std::vector<std::int64_t> wide(900);
    std::mt19937_64 rng(3);
    // The narrow integers lie in -20..19, so ties abound. The wide ones lie in -2^62..2^62 - 1:
    // most are too large for a double to hold exactly, yet the difference of any two still fits in
    // 64 bits.
    for (std::size_t k = 0; k < ints.size(); ++k) {
        ints[k] = static_cast<std::int32_t>(rng() % 40) - 20;
        wide[k] = static_cast<std::int64_t>(rng() >> 1) - (std::int64_t{1} << 62);
    }
    // The networks (w <= 16), the direct window (to 128 or 192) and the blocks beyond.
    for (std::int32_t w : {2, 3, 4, 5, 8, 15, 16, 40, 101, 250}) {
        for (interpolation i : every_interpolation) {
            // By numpy's rule the place is (w - 1) * q counted from 0. With w = 4 and q = 0.25
            // that is 0.75, so lower takes the smallest value, higher and nearest the second,
            // midpoint the mean of the two, and linear goes three quarters of the way up.
            for (double q : {0.0, 0.25, 0.5, 0.9, 1.0}) {
                median_options o;
                o.interpolate = i;
                o.quantile = q;
                check_every_method(x, w, o);
                check_every_method(y, w, o);
                check_every_method(ints, w, o);
                // At the median the place (w - 1) / 2 is either whole or exactly halfway, so the
                // wide values are interpolated at no weight other than one half.
                if (q == 0.5) check_every_method(wide, w, o);
                // This comes after the signals without NaNs, which thus run under the default
                // policy of raising; the holed signal would throw there. The options are built
                // anew in each round, so the change does not carry over.
                o.nan = nan_policy::omit;
                check_every_method(holed, w, o);
            }
        }
    }
}

TEST(WindowOptions, EdgesAndAlignmentMatchWindowsCutToTheSignal) {
    const std::vector<double> x = noise(700, 4, 0.1);
    std::vector<std::int32_t> ints(300);
    // Since 37 and 23 share no factor, every 23 samples in a row run through all of 0..22, which
    // gives a window longer than 23 certain ties.
    for (std::size_t k = 0; k < ints.size(); ++k) ints[k] = static_cast<std::int32_t>((k * 37) % 23);
    for (std::int32_t w : {1, 2, 5, 16, 60, 299, 300, 301, 1500}) {
        for (edge_rule e : {edge_rule::valid, edge_rule::partial, edge_rule::nan}) {
            // Whole windows must fit in the signal, and the integer signal has 300 samples, so 301
            // and 1500 are left to the rules that accept windows longer than the signal.
            if (e == edge_rule::valid && w > 300) continue;
            for (alignment a : every_alignment) {
                for (std::int32_t min_count : {1, 3}) {
                    // A min_count above the window is refused as an argument, so windows of 1 and
                    // 2 run with a min_count of 1 alone.
                    if (min_count > w) continue;
                    median_options o;
                    o.edges = e;
                    o.align = a;
                    o.min_count = min_count;
                    o.nan = nan_policy::omit;
                    // Odd windows read a single value and even ones the mean of two, so both kinds
                    // of read meet the cut windows, whose counts can be odd or even whatever w is.
                    o.interpolate = w % 2 ? interpolation::lower : interpolation::midpoint;
                    check_every_method(x, w, o);
                    o.nan = nan_policy::raise;
                    check_every_method(ints, w, o);
                }
            }
        }
    }
}

TEST(WindowOptions, IntegerOutputsStayIntegerWhereNoWindowCanFallBetween) {
    const std::vector<std::int32_t> x = {5, 1, 4, 2, 3};
    median_options o;
    o.edges = edge_rule::partial;
    o.align = alignment::center;
    o.interpolate = interpolation::higher;
    // The end windows are cut to two values: {5, 1} gives 5 and {2, 3} gives 3 under higher. The
    // three between are whole, such as {5, 1, 4} giving 4, so every output is one of the inputs.
    EXPECT_EQ(running_median(std::span<const std::int32_t>(x), 3, false, o),
              (std::vector<std::int32_t>{5, 4, 2, 3, 3}));
    EXPECT_FALSE(needs_real_output(o));
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the braced list could not be looped over.
    for (auto change : {+[](median_options& p) { p.interpolate = interpolation::midpoint; },
                        +[](median_options& p) { p.edges = edge_rule::nan; },
                        +[](median_options& p) { p.min_count = 2; }}) {
        // Each change starts from a fresh copy of the integer-friendly options, so it alone must
        // tip the answer. The answer rests on the options without the window or signal: with
        // min_count = 2 the cut windows here still hold two values, yet real output is required.
        median_options p = o;
        change(p);
        EXPECT_TRUE(needs_real_output(p));
        EXPECT_THROW((void)running_median(std::span<const std::int32_t>(x), 3, false, p),
                     std::invalid_argument);
        EXPECT_TRUE(same_as_doubles(running_median_real(std::span<const std::int32_t>(x), 3, false, p),
                                    testing::reference_edges(x, 3, p)));
    }
}

// Irregular positions with ties and gaps, and the windows of each by brute force.
struct irregular {
    // The two vectors run in parallel: ticks[k] is the position of values[k], and ticks may repeat
    // but do not decrease.
    std::vector<std::int64_t> ticks;
    std::vector<double> values;
};

irregular irregular_signal(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    irregular s;
    std::int64_t t = -500;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t r = rng() % 100;
        // One draw in ten repeats the position and one in twenty jumps by 60; the rest step by 0
        // to 6, so they add some ties too. No step is negative, which keeps the positions in the
        // order the library demands.
        t += r < 10 ? 0 : r < 95 ? static_cast<std::int64_t>(rng() % 7) : 60;  // ties and gaps
        s.ticks.push_back(t);
        s.values.push_back(static_cast<double>(rng() % 50) / 2);
    }
    return s;
}

// For each sample this scans the whole signal and notes the first and the last sample inside its
// window, then hands the half-open index ranges to reference_bounded. A range is enough because
// the positions are sorted, so the samples inside a window are neighbours.
template <class P>
std::vector<double> reference_by(const std::vector<double>& x, const std::vector<P>& p, P width,
                                 closed_side closed, const median_options& o) {
    std::vector<std::size_t> lo, hi;
    const bool left_closed = closed == closed_side::left || closed == closed_side::both;
    const bool right_closed = closed == closed_side::right || closed == closed_side::both;
    for (std::size_t j = 0; j < p.size(); ++j) {
        // The window's ends, doubled so that a centred window's half width stays whole.
        const long double t = 2.0L * static_cast<long double>(p[j]);
        const long double w2 = 2.0L * static_cast<long double>(width);
        // For a position of 10 and a centred width of 3, t is 20 and w2 is 6, so the doubled
        // window runs from 17 to 23. That stands for 8.5 to 11.5 and takes whole positions 9, 10
        // and 11.
        const long double lower = o.align == alignment::left    ? t
                                  : o.align == alignment::right ? t - w2
                                                                : t - w2 / 2;
        const long double upper = lower + w2;
        // A first of p.size() marks a window in which no sample was found. This can happen when
        // the sample's own side is open: a left-aligned window then starts after its sample and
        // may end before the next one.
        std::size_t first = p.size(), last = 0;
        for (std::size_t s = 0; s < p.size(); ++s) {
            const long double v = 2.0L * static_cast<long double>(p[s]);
            // A window that ends at its sample ends there in the samples' order (and one that
            // starts there starts there).
            const bool inside =
                (o.align == alignment::left ? (left_closed ? s >= j : s > j)
                                            : (left_closed ? v >= lower : v > lower)) &&
                (o.align == alignment::right ? (right_closed ? s <= j : s < j)
                                             : (right_closed ? v <= upper : v < upper));
            if (inside) {
                first = std::min(first, s);
                last = s + 1;
            }
        }
        // An empty window becomes the range [0, 0), so that lo never exceeds hi and no sample is
        // counted.
        lo.push_back(first == p.size() ? 0 : first);
        hi.push_back(first == p.size() ? 0 : last);
    }
    return reference_bounded(x, lo, hi, o);
}

TEST(WindowOptions, WindowsOverPositionsMatchBruteForce) {
    const irregular s = irregular_signal(1500, 5);
    // These ticks are small whole numbers that doubles hold exactly, so the same reference holds
    // for both position types.
    const std::vector<double> as_double(s.ticks.begin(), s.ticks.end());
    for (std::int64_t width : {1, 4, 15, 300}) {
        for (closed_side c :
             {closed_side::right, closed_side::left, closed_side::both, closed_side::neither}) {
            for (alignment a : every_alignment) {
                median_options o;
                o.align = a;
                // Wide windows must hold three values, so sparse stretches and the signal's ends
                // can yield NaN; the narrow ones yield it only when empty.
                o.min_count = width > 10 ? 3 : 1;
                o.interpolate = interpolation::midpoint;
                const std::vector<double> want = reference_by(s.values, s.ticks, width, c, o);
                const auto got = running_median_by(std::span<const double>(s.values),
                                                   position_window<std::int64_t>{s.ticks, width, c}, o);
                ASSERT_TRUE(same_as_doubles(got, want)) << width << " " << static_cast<int>(c)
                                                        << " " << static_cast<int>(a);
                const auto by_double = running_median_by(
                    std::span<const double>(s.values),
                    position_window<double>{as_double, static_cast<double>(width), c}, o);
                ASSERT_TRUE(same_as_doubles(by_double, want));
            }
        }
    }
}

TEST(WindowOptions, TicksBeyondDoublesStayExact) {
    // Nanoseconds since 1970 are beyond 2^53: a window of 1 ns still tells them apart.
    const std::int64_t base = 1'700'000'000'000'000'000;
    // Near 1.7e18 neighbouring doubles are 256 apart, so all five ticks would become the same
    // number if converted, and every window would then see five ties.
    const std::vector<std::int64_t> t = {base, base + 1, base + 2, base + 2, base + 5};
    const std::vector<std::int32_t> v = {1, 2, 3, 4, 5};
    median_options o;
    o.interpolate = interpolation::linear;
    o.align = alignment::right;
    // By default the right end is closed and the left open. Sample 2 therefore reads {2, 3} and
    // gives 2.5, its tie at sample 3 reads {2, 3, 4} and gives 3, and the last, alone after the
    // gap, gives 5.
    EXPECT_EQ(running_median_by(std::span<const std::int32_t>(v), position_window<std::int64_t>{t, 2}, o),
              (std::vector<double>{1, 1.5, 2.5, 3, 5}));  // the tie after sample 2 is not in its window
    o.align = alignment::center;
    // A width of 3 reaches 1.5 ticks each way, a half that whole ticks cannot hold. Sample 0 reads
    // {1, 2}, sample 1 the first four values, and both ties read {2, 3, 4}, since a centred window
    // goes by position and not by sample order.
    EXPECT_EQ(running_median_by(std::span<const std::int32_t>(v),
                                position_window<std::int64_t>{t, 3, closed_side::both}, o),
              (std::vector<double>{1.5, 2.5, 3, 3, 5}));
}

// Returns the text of an invalid_argument, or a fixed phrase when the call succeeds, so a missing
// error shows up as a text mismatch. Exceptions of other types pass through and fail the test.
std::string message_of(auto call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no exception";
}

TEST(WindowOptions, RulesThatHoldTheOptionsTogetherAreNamed) {
    const std::vector<double> x = {1, 2, 3};
    const std::vector<std::int32_t> ints = {1, 2, 3};
    const auto call = [&](std::int32_t w, bool circular, median_options o) {
        return message_of([&] { (void)running_median(std::span<const double>(x), w, circular, o); });
    };
    median_options o;
    o.min_count = 4;
    // One text must come back from four ways in: linear and raising, circular with NaNs left out,
    // integer values, and the stream's constructor, which refuses before any value is fed.
    const std::string too_many = "min_count must be at most window = 3: min_count = 4";
    EXPECT_EQ(call(3, false, o), too_many);
    o.nan = nan_policy::omit;
    EXPECT_EQ(call(3, true, o), too_many);
    EXPECT_EQ(message_of([&] {
                  (void)running_median(std::span<const std::int32_t>(ints), 3, false, o);
              }),
              too_many);
    EXPECT_EQ(message_of([&] { running_median_stream<float> s(3, o); }), too_many);
    median_options centred;
    centred.align = alignment::center;
    EXPECT_EQ(call(3, true, centred),
              "align must be left (the default) for a circular signal, whose windows are "
              "centred on their samples: align = center");
    median_options partial;
    partial.edges = edge_rule::partial;
    EXPECT_EQ(call(3, true, partial),
              "edges must be valid (the default) for a circular signal, which has no ends: "
              "edges = partial");
    // Comparing two letters is enough to recognise the "no exception" phrase. With valid edges the
    // same window of 5 over 3 samples would be refused.
    EXPECT_EQ(call(5, false, partial).substr(0, 2), "no");  // a long window is cut to the signal
    median_options between;
    between.interpolate = interpolation::linear;
    EXPECT_EQ(message_of([&] {
                  (void)running_median(std::span<const std::int32_t>(ints), 2, false, between);
              }),
              "interpolation must give whole values for integer outputs: interpolation = linear, "
              "edges = valid (integer values take running_median_real, whose outputs are double)");
    median_options bad;
    // The cast makes a value that matches no enumerator, so the message has to print the number in
    // place of a name.
    bad.interpolate = static_cast<interpolation>(7);
    EXPECT_EQ(call(2, false, bad),
              "interpolation must be lower, higher, nearest, midpoint or linear: "
              "interpolation = 7");
    // Two neighbouring pairs are out of order here, and the message must name the first of them.
    const std::vector<std::int64_t> backwards = {3, 2, 1};
    EXPECT_EQ(message_of([&] {
                  (void)running_median_by(std::span<const double>(x),
                                        position_window<std::int64_t>{backwards, 2}, {});
              }),
              "positions must be non-decreasing: positions[1] = 2 < positions[0] = 3");
    const std::vector<double> p = {0, 1, 2};
    EXPECT_EQ(message_of([&] {
                  (void)running_median_by(std::span<const double>(x), position_window<double>{p, 0.0},
                                        {});
              }),
              "width must be finite and above 0: width = 0");
    // Partial is accepted for these windows, so nan is the one edge rule refused.
    median_options nan_edges;
    nan_edges.edges = edge_rule::nan;
    EXPECT_EQ(message_of([&] {
                  (void)running_median_by(std::span<const double>(x), position_window<double>{p, 1.0},
                                        nan_edges);
              }),
              "edges must be valid or partial for windows over positions, which are cut to the "
              "signal by nature: edges = nan");
}

}  // namespace
}  // namespace quorvel
