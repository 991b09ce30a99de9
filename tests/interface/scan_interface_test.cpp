// The checked C++ interface, positional scans: the same p-values as the exports on random
// inputs, the window geometry it adds (counts, medians, status) against a brute-force reading
// of the window rule, the closed-form method against the exact one, and one table of every
// precondition with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvel.h"
#include "quorvel.hpp"
#include "quorvel_closed_form.h"
#include "support/violations.hpp"

namespace quorvel {
namespace {

// ---- Positional scans -----------------------------------------------------------------------

struct worked_window {
    std::int32_t features;
    double median;  // NaN: empty
    // Compared only for a tested window. In the other rows these two numbers merely fill the
    // place.
    double p_upper, p_lower;
    window_status status;
};

// The six features of the worked example: ranks 3, 4, 1, 6, 2, 5 at 0, 10, 10, 25, 40, 59 on
// [0, 60), six windows.
const std::vector<double> example_positions = {0, 10, 10, 25, 40, 59};
// Entry k is the rank of the feature at example_positions[k]. The two vectors must stay the same
// length, and the ranks a permutation of 1..6.
const std::vector<std::int32_t> example_ranks = {3, 4, 1, 6, 2, 5};

// Compares a scan with its worked table, window by window. The ASSERT leaves this helper only, so
// after a wrong number of windows the calling test still goes on to its next scan.
void expect_windows(const std::vector<scan_window>& got, const std::vector<worked_window>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE("window " + std::to_string(k));
        EXPECT_EQ(got[k].status, want[k].status);
        EXPECT_EQ(got[k].features, want[k].features);
        // A NaN median marks an empty window and cannot be compared with ==. The others are whole
        // or half ranks, which a double holds exactly, so they need no tolerance.
        if (std::isnan(want[k].median)) EXPECT_TRUE(std::isnan(got[k].median));
        else EXPECT_EQ(got[k].median, want[k].median);
        if (want[k].status == window_status::tested) {
            // Fractions such as 13/15 have no exact double, and the two methods reach them by
            // different arithmetic, so the tails are compared within 1e-12.
            EXPECT_NEAR(got[k].p_upper, want[k].p_upper, 1e-12);
            EXPECT_NEAR(got[k].p_lower, want[k].p_lower, 1e-12);
        }
    }
}

// The worked examples have one right answer whatever the method, so each table is run through
// both.
constexpr scan_method both_methods[] = {scan_method::exact, scan_method::closed_form};

// The tails can be checked by hand. One feature of rank 3 among six: four ranks are at least 3, so
// p_upper is 4/6, and three are at most 3, so p_lower is 3/6. Two features with median 2.5 have
// rank sum 5: of the 15 pairs, 13 have a sum of at least 5 and 4 a sum of at most 5.
TEST(CheckedScan, WorkedExampleLinear) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using enum window_status;
    for (const scan_method m : both_methods) {
        SCOPED_TRACE(std::string(name_of(m)));
        // Six windows on [0, 60) have centres 5, 15, ..., 55. At width 10 they tile the range: [0,
        // 10) holds rank 3, [10, 20) holds ranks 4 and 1, and so on.
        expect_windows(scan(example_positions, example_ranks, 0, 60, 10, 6, false, m),
                       {{1, 3, 2. / 3, 1. / 2, tested},
                        {2, 2.5, 13. / 15, 4. / 15, tested},
                        {1, 6, 1. / 6, 1, tested},  // p_lower = 1 is a real p-value here
                        {0, nan, 2, 2, empty},      // the feature at 40 is on the upper edge
                        {1, 2, 5. / 6, 1. / 3, tested},
                        {1, 5, 1. / 3, 5. / 6, tested}});
        // At width 20 the same centres give overlapping windows. The first is [-5, 15) and the
        // last [45, 65); both leave the range, so they are not tested, but their features and
        // medians are still reported. The fourth, [25, 45), holds ranks 6 and 2, hence median 4.
        expect_windows(scan(example_positions, example_ranks, 0, 60, 20, 6, false, m),
                       {{3, 3, 1, 1, not_tested},  // sticks out below start
                        {2, 2.5, 13. / 15, 4. / 15, tested},
                        {1, 6, 1. / 6, 1, tested},
                        {2, 4, 2. / 5, 11. / 15, tested},
                        {1, 2, 5. / 6, 1. / 3, tested},
                        {1, 5, 1, 1, not_tested}});
        // A single window has its centre at the middle of the range. It holds all six features,
        // and six drawn from six can have just one median, so there is nothing to test.
        const std::vector<scan_window> all = scan(example_positions, example_ranks, 0, 60, 60, 1, false, m);
        EXPECT_EQ(all[0].status, not_tested);  // inside the range but holds every feature
        EXPECT_EQ(all[0].features, 6);
        EXPECT_EQ(all[0].centre, 30);
        EXPECT_EQ(all[0].lo, 0);
        EXPECT_EQ(all[0].hi, 60);
    }
}

// On a circle no window sticks out, so the first and last windows of the width-20 scan become
// tested ones.
TEST(CheckedScan, WorkedExampleCircular) {
    using enum window_status;
    for (const scan_method m : both_methods) {
        SCOPED_TRACE(std::string(name_of(m)));
        // The first window, [-5, 15), holds ranks 3, 4, 1 and the wrapped 5; sorted they are 1, 3,
        // 4, 5, so the median is 3.5. Of the 15 sets of four ranks, 5 have that median and 5 lie
        // on each side, which gives 10/15 for both tails. The middle rows equal those of the
        // linear scan, since their windows do not reach the seam.
        expect_windows(scan(example_positions, example_ranks, 0, 60, 20, 6, true, m),
                       {{4, 3.5, 2. / 3, 2. / 3, tested},  // wraps: the feature at 59 counts at -1
                        {2, 2.5, 13. / 15, 4. / 15, tested},
                        {1, 6, 1. / 6, 1, tested},
                        {2, 4, 2. / 5, 11. / 15, tested},
                        {1, 2, 5. / 6, 1. / 3, tested},
                        {2, 4, 2. / 5, 11. / 15, tested}});  // the feature at 0 counts at 60
        // A width of 70 on a circle of 60 covers each feature at least once, so no window can be
        // tested. This overload accepts such a width, whereas a scan_request refuses it.
        const std::vector<scan_window> wide = scan(example_positions, example_ranks, 0, 60, 70, 3, true, m);
        for (const scan_window& w : wide) EXPECT_EQ(w.status, not_tested);
    }
}

// Brute force: the features whose position (or, on a circle, one of its copies whole
// circumferences away) lies in [lo, hi), their median and the window's status.
struct brute_window {
    // Counts copies, not distinct features: on a circle a wide window can hold one feature more
    // than once, so this may exceed the number of positions.
    std::int64_t count;
    double median;
    window_status status;
};

// Takes lo and hi from the window the scan returned, so it checks what a window holds and how it
// is classed, not where the scan placed it. It visits every feature for each window and needs no
// sorted positions, which keeps it independent of any search the scan makes.
brute_window brute(const std::vector<double>& pos, const std::vector<std::int32_t>& ranks,
                   const scan_window& w, double start, double end, bool circular) {
    std::vector<std::int32_t> inside;
    const double length = end - start;
    for (std::size_t t = 0; t < pos.size(); ++t)
        for (const int q : circular ? std::vector<int>{-1, 0, 1, 2} : std::vector<int>{0}) {
            // On a circle of length 60, the feature at 59 has its copy for q = -1 at -1, inside
            // [-5, 15). The test is half-open: a copy on lo counts, one on hi does not. Copies up
            // to q = 2 are needed for windows whose centres run past the end.
            const double u = q * length + pos[t];
            if (w.lo <= u && u < w.hi) inside.push_back(ranks[t]);
        }
    std::sort(inside.begin(), inside.end());
    const auto c = static_cast<std::int64_t>(inside.size());
    double m = std::numeric_limits<double>::quiet_NaN();
    if (c > 0) {
        // For four ranks mid is 2, so entries 1 and 2 are averaged: 1, 3, 4, 5 gives 3.5. For
        // three ranks mid is 1, the middle entry itself.
        const auto mid = static_cast<std::size_t>(c / 2);
        m = c % 2 == 1 ? inside[mid] : (inside[mid - 1] + inside[mid]) * 0.5;
    }
    const auto n = static_cast<std::int64_t>(pos.size());
    window_status s = window_status::tested;
    // The order of these checks is part of the rule. A linear window that leaves the range is not
    // tested even when it holds nothing, and a window without features is empty before its count
    // is compared with n.
    if (!circular && !(w.lo >= start && w.hi <= end)) s = window_status::not_tested;
    else if (c == 0) s = window_status::empty;
    else if (c >= n) s = window_status::not_tested;
    return {c, m, s};
}

// Ties three things together on one set of inputs: the interface's tails to those of the four C
// exports, and its status, counts and medians to the brute-force reading. Even rounds are linear
// and odd ones circular.
TEST(CheckedScan, RandomScansMatchTheExportsAndTheWindowRule) {
    // The fixed seed repeats the same scans on a given standard library. The distributions are not
    // specified bit for bit, so another library may draw different ones; the SCOPED_TRACE below
    // therefore prints the drawn sizes.
    std::mt19937_64 rng(2024);
    for (int round = 0; round < 200; ++round) {
        const bool circular = round % 2 == 1;
        const auto n = std::uniform_int_distribution<std::int32_t>(1, 40)(rng);
        const double start = std::uniform_real_distribution<double>(-50, 50)(rng);
        const double end = start + std::uniform_real_distribution<double>(1, 200)(rng);
        std::vector<double> pos(static_cast<std::size_t>(n));
        // Linear scans also get features outside the range; integers make edge hits likely.
        std::uniform_int_distribution<int> where(circular ? 0 : -10, static_cast<int>(end - start) + (circular ? -1 : 10));
        for (double& p : pos) p = start + where(rng);
        // Adding start may round a position up to end, which a circular scan refuses. Such a
        // position is moved to the largest double below end.
        if (circular) for (double& p : pos) p = std::min(p, std::nextafter(end, start));
        // Positions must be non-decreasing before the scan sees them. Ranks are shuffled
        // afterwards over the sorted positions, so rank and place are unrelated and the ranks
        // remain a permutation of 1..n.
        std::sort(pos.begin(), pos.end());
        std::vector<std::int32_t> ranks(pos.size());
        std::iota(ranks.begin(), ranks.end(), 1);
        std::shuffle(ranks.begin(), ranks.end(), rng);
        const double width = std::uniform_int_distribution<int>(0, 60)(rng);
        const auto s = std::uniform_int_distribution<std::int32_t>(1, 30)(rng);
        SCOPED_TRACE("round " + std::to_string(round) + " n=" + std::to_string(n) +
                     " circular=" + std::to_string(circular) + " width=" + std::to_string(width) +
                     " s=" + std::to_string(s));
        if (width == 0) {  // a window of no width holds nothing: refused, as scan_request does
            EXPECT_THROW(scan(pos, ranks, start, end, width, s, circular), std::invalid_argument);
            continue;
        }

        const std::vector<scan_window> got =
            scan(pos, ranks, start, end, width, s, circular, scan_method::exact);
        // The closed form is computed in this layer: the same bits as the companion's export.
        const std::vector<scan_window> closed =
            scan(pos, ranks, start, end, width, s, circular, scan_method::closed_form);
        // The exports write through bare pointers, so each buffer must already have one entry per
        // window. The closed-form buffers copy up merely to get its size.
        std::vector<double> up(static_cast<std::size_t>(s)), low(static_cast<std::size_t>(s));
        std::vector<double> cf_up(up), cf_low(up);
        // The C functions take the range as a two-element array and the scalars by address. The
        // conditional picks the circular or linear function of the same signature, so one argument
        // list serves both.
        const double range[2] = {start, end};
        (circular ? pos_pmedian_c : pos_pmedian)(ranks.data(), pos.data(), range, &n, &width, &s,
                                                 up.data(), low.data());
        (circular ? pos_pmedian_cf_c : pos_pmedian_cf)(ranks.data(), pos.data(), range, &n, &width,
                                                       &s, cf_up.data(), cf_low.data());
        ASSERT_EQ(got.size(), static_cast<std::size_t>(s));
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE("window " + std::to_string(k));
            // Exact equality, and for windows of every status. The markers that stand in place of
            // p-values must therefore also agree, and could not be NaN, which would never compare
            // equal.
            EXPECT_EQ(got[k].p_upper, up[k]);
            EXPECT_EQ(got[k].p_lower, low[k]);
            EXPECT_EQ(closed[k].p_upper, cf_up[k]);
            EXPECT_EQ(closed[k].p_lower, cf_low[k]);
            const brute_window b = brute(pos, ranks, got[k], start, end, circular);
            EXPECT_EQ(got[k].status, b.status);
            if (b.count < n) {  // a circular window with N or more is cut by the scan's bounds
                EXPECT_EQ(got[k].features, b.count);
                // An empty window's median is NaN, so it is left out of the equality check; its
                // count of 0 and its status have been compared already.
                if (b.count > 0) {
                    EXPECT_EQ(got[k].median, b.median);
                }
            }
        }
    }
}

// On ranges a few subnormal units long the centres run past the end of the circle (up to
// twice round it); every window must still hold what the window rule puts in it.
TEST(CheckedScan, CircularCentresPastTheEndHoldWhatTheRuleSays) {
    // Near zero, doubles are whole multiples of this unit, so positions, width and range ends are
    // exact here while fractions of a unit must round. For instance, 60 units divided among 100
    // windows is 0.6 of a unit, stored as 1, and 100 steps of that span far more than the circle.
    const double unit = std::numeric_limits<double>::denorm_min();
    std::mt19937_64 rng(5);
    for (int round = 0; round < 300; ++round) {
        const auto length = static_cast<std::int64_t>(1 + rng() % 60);
        const double start = static_cast<double>(rng() % 8) * unit;
        const double end = start + static_cast<double>(length) * unit;
        const auto n = static_cast<std::int32_t>(1 + rng() % 6);
        std::vector<double> pos;
        // The remainder is at most length - 1 units, so each position lies in [start, end), as a
        // circular scan requires.
        for (std::int32_t t = 0; t < n; ++t)
            pos.push_back(start + static_cast<double>(rng() % static_cast<std::uint64_t>(length)) * unit);
        std::sort(pos.begin(), pos.end());
        std::vector<std::int32_t> ranks(pos.size());
        std::iota(ranks.begin(), ranks.end(), 1);
        std::shuffle(ranks.begin(), ranks.end(), rng);
        // Between 0 and the full length, both included. A window as wide as the circle holds every
        // feature and must come back as not tested.
        const double width = static_cast<double>(rng() % static_cast<std::uint64_t>(length + 1)) * unit;
        const auto s = static_cast<std::int32_t>(1 + rng() % 100);
        if (width == 0) {
            EXPECT_THROW(scan(pos, ranks, start, end, width, s, true), std::invalid_argument);
            continue;
        }
        // Only the status and the count are checked, for each method, because this test is about
        // where windows fall on the circle and not about their tails.
        for (const scan_method m : both_methods) {
            const std::vector<scan_window> got = scan(pos, ranks, start, end, width, s, true, m);
            for (std::size_t k = 0; k < got.size(); ++k) {
                const brute_window b = brute(pos, ranks, got[k], start, end, true);
                // ASSERT rather than EXPECT: one misplaced window usually means many more, and the
                // first one names the round and window to look at.
                ASSERT_EQ(got[k].status, b.status) << "round " << round << ", window " << k;
                if (b.count < n) {
                    ASSERT_EQ(got[k].features, b.count) << "round " << round;
                }
            }
        }
    }
}

// The difference relative to the larger magnitude. Equal values return early, so two zeros give 0
// and not 0/0. If one side is NaN the result is NaN, which fails the caller's EXPECT_LE instead of
// slipping through.
double relative_difference(double a, double b) {
    if (a == b) return 0;
    return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

// The closed-form tails against the exact ones on the same random scans, up to a few thousand
// features: everything but the p-values is the same to the bit, and the p-values agree far
// below any threshold a user would set. The largest relative difference seen is printed; it
// comes from the exact sums, whose rounding grows with N (the worst window, N = 2930, is off
// the exact rational tail by 5.1e-11 in the exact sums and by 3e-16 in the closed form).
TEST(CheckedScan, ClosedFormAgreesWithExactOnRandomScans) {
    std::mt19937_64 rng(77);
    double largest = 0;
    // Counts the windows whose tails were really compared; the check after the loops relies on it.
    std::int64_t tested = 0;
    for (int round = 0; round < 120; ++round) {
        const bool circular = round % 2 == 1;
        // The first 60 rounds stay at up to 60 features, where windows with few or no features are
        // common; the later ones go up to 3000, where rounding in the sums has room to build up.
        const auto n = std::uniform_int_distribution<std::int32_t>(1, round < 60 ? 60 : 3000)(rng);
        const double start = std::uniform_real_distribution<double>(-1000, 1000)(rng);
        const double length = std::uniform_real_distribution<double>(10, 5000)(rng);
        const double end = start + length;
        // Integer offsets put several features at one position and some on window edges;
        // linear scans also get features outside the range.
        const int margin = circular ? 0 : 50;
        std::uniform_int_distribution<int> where(-margin, static_cast<int>(length) - 1 + margin);
        std::vector<double> pos(static_cast<std::size_t>(n));
        for (double& p : pos) p = start + where(rng);
        // Rounding in start + offset could put a position on end. The clamp keeps it within
        // [start, end), which a circular scan insists on.
        if (circular) for (double& p : pos) p = std::clamp(p, start, std::nextafter(end, start));
        std::sort(pos.begin(), pos.end());
        std::vector<std::int32_t> ranks(pos.size());
        std::iota(ranks.begin(), ranks.end(), 1);
        std::shuffle(ranks.begin(), ranks.end(), rng);
        // At most 0.6 of the length, so no window goes right round the circle, and large windows
        // with thousands of features still leave some outside to test against.
        const double width = std::uniform_real_distribution<double>(0, length * 0.6)(rng);
        const auto s = std::uniform_int_distribution<std::int32_t>(1, 40)(rng);
        SCOPED_TRACE("round " + std::to_string(round) + " n=" + std::to_string(n) +
                     " circular=" + std::to_string(circular) + " width=" + std::to_string(width) +
                     " s=" + std::to_string(s));

        const auto exact = scan(pos, ranks, start, end, width, s, circular, scan_method::exact);
        const auto closed = scan(pos, ranks, start, end, width, s, circular, scan_method::closed_form);
        ASSERT_EQ(closed.size(), exact.size());
        for (std::size_t k = 0; k < exact.size(); ++k) {
            SCOPED_TRACE("window " + std::to_string(k));
            const scan_window& e = exact[k];
            const scan_window& c = closed[k];
            EXPECT_EQ(c.status, e.status);
            EXPECT_EQ(c.features, e.features);
            EXPECT_EQ(c.centre, e.centre);
            EXPECT_EQ(c.lo, e.lo);
            EXPECT_EQ(c.hi, e.hi);
            if (std::isnan(e.median)) EXPECT_TRUE(std::isnan(c.median));
            else EXPECT_EQ(c.median, e.median);
            // An untested or empty window has fixed markers instead of p-values. They must match
            // exactly between the methods and are kept out of the relative difference and the
            // count of tested windows.
            if (e.status != window_status::tested) {  // the same markers
                EXPECT_EQ(c.p_upper, e.p_upper);
                EXPECT_EQ(c.p_lower, e.p_lower);
                continue;
            }
            ++tested;
            // Both tails go through the same check, the closed form as the value obtained and the
            // exact sum as the reference.
            for (const auto& [got, want] : {std::pair{c.p_upper, e.p_upper}, std::pair{c.p_lower, e.p_lower}}) {
                const double d = relative_difference(got, want);
                // The bound is about twice the worst error noted above, 5.1e-11, so it leaves
                // little room for either method to lose accuracy unnoticed.
                EXPECT_LE(d, 1e-10) << got << " vs " << want;
                largest = std::max(largest, d);
            }
        }
    }
    // The loops yield at most 120 * 40 = 4800 windows. Without this floor, a change that left
    // nearly all of them untested would let the comparison pass with hardly anything compared.
    EXPECT_GT(tested, 1000);
    std::printf("closed form against exact: largest relative difference %.3g over %lld tested windows\n",
                largest, static_cast<long long>(tested));
    RecordProperty("largest_relative_difference", std::to_string(largest));
}

// The scores are all different, so the ranks do not depend on the tie rule or the seed, and the
// overload for scores must agree exactly with the one given the ranks.
TEST(CheckedScan, ScoresAreRankedFirst) {
    const std::vector<double> scores = {0.3, 0.4, 0.1, 0.6, 0.2, 0.5};  // ranks 3 4 1 6 2 5
    const std::vector<scan_window> a = scan(example_positions, scores, 0, 60, 20, 6, true);
    const std::vector<scan_window> b = scan(example_positions, example_ranks, 0, 60, 20, 6, true);
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].median, b[k].median);
        EXPECT_EQ(a[k].p_upper, b[k].p_upper);
    }
    // The method reaches the scan through the scores overload too.
    const std::vector<scan_window> c = scan(example_positions, scores, 0, 60, 20, 6, true,
                                            tie_break::position, 0, scan_method::closed_form);
    const std::vector<scan_window> d = scan(example_positions, example_ranks, 0, 60, 20, 6, true,
                                            scan_method::closed_form);
    for (std::size_t k = 0; k < c.size(); ++k) EXPECT_EQ(c[k].p_upper, d[k].p_upper);
}

// ---- Scans as the user layers ask for them -------------------------------------------------

scan_request request_of(double width, std::int32_t windows, std::optional<double> start = {},
                        std::optional<double> end = {}, bool circular = false) {
    // Ties, seed, method, length and sort keep the struct's own defaults. A test that needs
    // another value sets it on the returned copy.
    scan_request r;
    r.start = start;
    r.end = end;
    r.width = width;
    r.windows = windows;
    r.circular = circular;
    return r;
}

TEST(ScanRequest, DefaultsAreRandomTiesFromTheFixedSeedAndTheClosedForm) {
    const scan_request request = request_of(20, 6);
    EXPECT_EQ(request.ties, tie_break::random);
    EXPECT_EQ(request.seed, default_seed);
    EXPECT_EQ(request.method, scan_method::closed_form);
    // Two groups of three equal scores: ranks 1 to 3 are shared out among the 1s and 4 to 6 among
    // the 2s, so the tie rule and the seed both influence the result.
    const std::vector<double> scores = {1, 1, 2, 2, 2, 1};
    const scan_result r = scan(example_positions, scores, request);
    // The seed is written out as 1 here, while the check above compares with the constant.
    // Changing the constant would thus be noticed through the ranks it gives.
    EXPECT_EQ(r.ranks, feature_ranks(scores, tie_break::random, 1));
    // Built from the ranks and range that the request resolved, so this compares the scan itself
    // and leaves the default range to its own test.
    const std::vector<scan_window> want =
        scan(example_positions, r.ranks, r.start, r.end, 20, 6, false, scan_method::closed_form);
    ASSERT_EQ(r.windows.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(r.windows[k].p_upper, want[k].p_upper);
    // The overloads without a request share the defaults.
    const std::vector<scan_window> plain = scan(example_positions, scores, r.start, r.end, 20, 6, false);
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(plain[k].p_upper, want[k].p_upper);
}

TEST(ScanRequest, DefaultRangeCoversEveryFeature) {
    struct range_case {
        const char* what;
        std::vector<double> positions;
        bool circular;
        std::optional<double> start, end;
        double want_start, want_end;
    };
    // One fractional position is enough to change the rule for the end: with 10.5 present it is
    // the next double after 10.5, not 11.5. At 1e300 adding 1 changes nothing, so p + 1 would
    // leave an empty range, and the next double is expected instead.
    const range_case cases[] = {
        // A whole-number position is a base [p, p + 1): the last one is covered in full.
        {"whole numbers", {3, 10, 10, 41}, false, {}, {}, 3, 42},
        {"any fraction: just past the largest", {3, 10, 10.5}, false, {}, {},
         3, std::nextafter(10.5, 11.0)},
        {"start given", {3, 10}, false, -5.0, {}, -5, 11},
        {"end given", {3, 10}, false, {}, 20.0, 3, 20},
        {"huge whole numbers", {1e300}, false, {}, {}, 1e300, std::nextafter(1e300, 2e300)},
        {"circular: from 0", {3, 10}, true, {}, 12.0, 0, 12},
        {"circular, start given", {3, 10}, true, 2.0, 12.0, 2, 12},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Scores 1, 2, 3, ... have no ties, and only the resolved range is checked, so their
        // values do not matter beyond being valid.
        std::vector<double> scores(c.positions.size());
        std::iota(scores.begin(), scores.end(), 1.0);
        const scan_result r = scan(c.positions, scores,
                                   request_of(0.5, 4, c.start, c.end, c.circular));
        EXPECT_EQ(r.start, c.want_start);
        EXPECT_EQ(r.end, c.want_end);
    }
    // One feature is scanned: the one window of the default range holds it.
    const scan_result one = scan(std::vector<double>{7}, std::vector<double>{0.3},
                                 request_of(1, 1));
    // The range is [7, 8) and the window fills it. Its only feature has rank 1, hence the median
    // of 1.
    EXPECT_EQ(one.windows[0].features, 1);
    EXPECT_EQ(one.windows[0].median, 1);
}

// With no positions to take a range from, both ends have to be given. Five windows of width 2 tile
// [0, 10), so none leaves the range in the linear case and each must be empty, not untested.
TEST(ScanRequest, NoFeaturesWithAGivenRangeGiveEmptyWindows) {
    for (const bool circular : {false, true}) {
        SCOPED_TRACE(circular ? "circular" : "linear");
        const scan_result r = scan(std::vector<double>{}, std::vector<double>{},
                                   request_of(2, 5, 0.0, 10.0, circular));
        ASSERT_EQ(r.windows.size(), 5u);
        for (const scan_window& w : r.windows) {
            EXPECT_EQ(w.status, window_status::empty);
            EXPECT_EQ(w.features, 0);
            EXPECT_TRUE(std::isnan(w.median));
        }
    }
}

TEST(ScanRequest, LengthGivesTheRangeFromStart) {
    const std::vector<double> example_scores = {3, 4, 1, 6, 2, 5};
    for (const bool circular : {false, true}) {
        SCOPED_TRACE(circular ? "circular" : "linear");
        // The range is left open here and set through length alone, since a length together with
        // an end is refused.
        scan_request r = request_of(20, 6, {}, {}, circular);
        r.length = 60;
        const scan_result from_zero = scan(example_positions, example_scores, r);
        EXPECT_EQ(from_zero.start, 0);
        EXPECT_EQ(from_zero.end, 60);
        const scan_result given = scan(example_positions, example_scores,
                                       request_of(20, 6, 0.0, 60.0, circular));
        for (std::size_t k = 0; k < given.windows.size(); ++k)
            EXPECT_EQ(from_zero.windows[k].p_upper, given.windows[k].p_upper);
    }
    scan_request r = request_of(20, 6);
    // With a start of -10 the end becomes -10 + 60 = 50. The feature at 59 then lies outside,
    // which a linear scan allows.
    r.start = -10;
    r.length = 60;
    const scan_result moved = scan(example_positions, example_scores, r);
    EXPECT_EQ(moved.start, -10);
    EXPECT_EQ(moved.end, 50);
}

TEST(ScanRequest, SortIsStableByPositionAndGivesTheRanksInTheOrderGiven) {
    // Rows out of order, two of them at 10 with equal scores: ties by position rank the one
    // given first lower, as in the sorted table.
    const std::vector<double> positions = {25, 10, 59, 0, 10, 40};
    const std::vector<double> scores = {6, 1, 5, 3, 1, 2};
    const std::vector<double> sorted_positions = {0, 10, 10, 25, 40, 59};
    const std::vector<double> sorted_scores = {3, 1, 1, 6, 2, 5};
    scan_request r = request_of(20, 6, 0.0, 60.0, true);
    // Ranking ties by position involves no random draw, so the expected ranks below can be worked
    // out by hand.
    r.ties = tie_break::position;
    const scan_result presorted = scan(sorted_positions, sorted_scores, r);
    // The same request is used again with sort as the one difference, so any mismatch comes from
    // the sorting.
    r.sort = true;
    const scan_result sorted = scan(positions, scores, r);
    ASSERT_EQ(sorted.windows.size(), presorted.windows.size());
    for (std::size_t k = 0; k < sorted.windows.size(); ++k) {
        EXPECT_EQ(sorted.windows[k].median, presorted.windows[k].median);
        EXPECT_EQ(sorted.windows[k].p_upper, presorted.windows[k].p_upper);
    }
    // In sorted order the scores are 3, 1, 1, 6, 2, 5, which rank as 4, 1, 2, 6, 3, 5. Put back in
    // the order given, the row at 25 comes first with rank 6 and the two rows at 10 keep ranks 1
    // and 2.
    EXPECT_EQ(presorted.ranks, (std::vector<std::int32_t>{4, 1, 2, 6, 3, 5}));
    EXPECT_EQ(sorted.ranks, (std::vector<std::int32_t>{6, 1, 5, 4, 2, 3}));
}

// An argument_error carries the names and indices in its message as data, so that another layer
// can reword it in its own terms. FAIL catches a call that does not throw.
TEST(CheckedInterface, ErrorsSayWhereTheyNameAnArgument) {
    try {
        scan(std::vector<double>{0, 4, 3.5}, std::vector<double>{1, 2, 3}, request_of(1, 2));
        FAIL() << "no exception";
    } catch (const argument_error& e) {
        EXPECT_EQ(e.argument(), "positions");
        EXPECT_EQ(e.index(), 2);
        ASSERT_EQ(e.references().size(), 4u);  // positions, positions[2], positions[1], sort
        // Index 2 is the offending position, counted from 0; an index of -1 means that the
        // reference is to the argument as a whole.
        EXPECT_EQ(e.references()[1].index, 2);
        EXPECT_EQ(e.references()[3].name, "sort");
        EXPECT_EQ(e.references()[3].index, -1);
        // The callback supplies the text for each reference and the rest of the message stays as
        // it is. Here positions becomes pos, other names get a leading --, and indices count from
        // 1, so positions[2] turns into pos[3].
        const std::string shown = e.rewritten([](const argument_reference& r) {
            return (r.name == "positions" ? std::string("pos") : "--" + r.name) +
                   (r.index >= 0 ? "[" + std::to_string(r.index + 1) + "]" : "");
        });
        EXPECT_EQ(shown,
                  "pos must be non-decreasing: pos[3] = 3.5 < pos[2] = 4 (or ask for --sort, "
                  "which sorts them by position)");
    }
    // A message about an argument as a whole has no index.
    try {
        running_median(std::vector<double>{}, 1, false);
        FAIL() << "no exception";
    } catch (const argument_error& e) {
        EXPECT_EQ(e.argument(), "values");
        EXPECT_EQ(e.index(), -1);
    }
}

// ---- Preconditions --------------------------------------------------------------------------

using testing::violation;

TEST(CheckedInterface, EveryScanPreconditionThrowsNamingArgumentIndexAndValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using I = std::vector<std::int32_t>;
    using D = std::vector<double>;
    // Valid input for the range 0 to 60. Most rows change one argument of it, so that the rule
    // named is the one that refuses the call.
    const D pos = {0, 10, 10, 25, 40, 59};
    const I rk = {3, 4, 1, 6, 2, 5};
    // The lambdas capture copies, so they do not depend on the locals' lifetime. In the row for a
    // range that is too long both ends are finite, but their difference of 2e308 exceeds the
    // largest double. In the row with end 59 the last feature lies exactly on the end, which is
    // excluded.
    const violation cases[] = {
        {"lengths differ", [=] { scan(pos, I{1, 2}, 0, 60, 10, 6, false); },
         "ranks must have one entry per position: 2 ranks, 6 positions"},
        {"positions decreasing", [=] { scan(D{0, 4, 3.5}, I{1, 2, 3}, 0, 60, 10, 6, false); },
         "positions must be non-decreasing: positions[2] = 3.5 < positions[1] = 4"},
        {"position NaN", [=] { scan(D{0, nan}, I{1, 2}, 0, 60, 10, 6, false); },
         "positions must be finite: positions[1] = nan"},
        {"start NaN", [=] { scan(pos, rk, nan, 60, 10, 6, false); }, "start must be finite: start = nan"},
        {"end infinite", [=] { scan(pos, rk, 0, inf, 10, 6, true); }, "end must be finite: end = inf"},
        {"start not below end", [=] { scan(pos, rk, 60, 60, 10, 6, false); },
         "start must be less than end: start = 60, end = 60"},
        {"range too long", [=] { scan(D{}, I{}, -1e308, 1e308, 10, 6, false); },
         "end - start must be finite: start = -1e+308, end = 1e+308"},
        // The same rule as scan_request's: a window of no width holds nothing.
        {"negative width", [=] { scan(pos, rk, 0, 60, -1, 6, false); },
         "width must be greater than 0 (a window of no width holds nothing): width = -1"},
        {"width 0", [=] { scan(pos, rk, 0, 60, 0, 6, false); },
         "width must be greater than 0 (a window of no width holds nothing): width = 0"},
        {"width 0 on scores", [=] { scan(pos, D{3, 4, 1, 6, 2, 5}, 0, 60, 0, 6, true); },
         "width must be greater than 0 (a window of no width holds nothing): width = 0"},
        {"width NaN", [=] { scan(pos, rk, 0, 60, nan, 6, false); }, "width must be finite: width = nan"},
        {"no windows", [=] { scan(pos, rk, 0, 60, 10, 0, false); }, "windows must be at least 1: windows = 0"},
        {"rank outside 1..N", [=] { scan(pos, I{3, 4, 1, 7, 2, 5}, 0, 60, 10, 6, false); },
         "ranks must be a permutation of 1..6: ranks[3] = 7 is outside 1..6"},
        {"rank repeated", [=] { scan(pos, I{3, 4, 1, 6, 3, 5}, 0, 60, 10, 6, false); },
         "ranks must be a permutation of 1..6: ranks[4] = 3 repeats ranks[0]"},
        {"circular position at end", [=] { scan(pos, rk, 0, 59, 10, 6, true); },
         "positions must lie in [start, end) = [0, 59) for a circular scan: positions[5] = 59"},
        {"circular position below start", [=] { scan(pos, rk, 1, 60, 10, 6, true); },
         "positions must lie in [start, end) = [1, 60) for a circular scan: positions[0] = 0"},
        {"scores short", [=] { scan(pos, D{1, 2}, 0, 60, 10, 6, false); },
         "scores must have one entry per position: 2 scores, 6 positions"},
        {"score infinite", [=] { scan(pos, D{1, 2, 3, inf, 5, 6}, 0, 60, 10, 6, false); },
         "scores must be finite: scores[3] = inf"},
        {"unknown method", [=] { scan(pos, rk, 0, 60, 10, 6, false, static_cast<scan_method>(7)); },
         "method must be exact or closed_form: method = 7"},
    };
    testing::expect_each_refused(cases);
}

TEST(CheckedInterface, EveryScanRequestPreconditionThrowsNamingArgumentAndValue) {
    using D = std::vector<double>;
    const D pos = {0, 10, 10, 25, 40, 59};
    const D sc = {3, 4, 1, 6, 2, 5};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fixes six windows and leaves start open, so a row states just the width, the circle and the
    // end it is about.
    const auto request = [](double width, bool circular, std::optional<double> end) {
        return request_of(width, 6, {}, end, circular);
    };
    // Takes the request by value and returns the changed copy, so it can wrap another helper's
    // result inside a row; sorted below works the same way.
    const auto with_length = [](scan_request r, double length) {
        r.length = length;
        return r;
    };
    const auto sorted = [](scan_request r) {
        r.sort = true;
        return r;
    };
    // With sort on, an index must refer to the order given: 30, 70, 10 sorts to 10, 30, 70, yet
    // the message names positions[1] for 70. In the row with a start of 60 the default end is 59 +
    // 1 = 60, so the range is empty although only one end was given.
    const violation cases[] = {
        {"width 0", [=] { scan(pos, sc, request(0, false, 60.0)); },
         "width must be greater than 0 (a window of no width holds nothing): width = 0"},
        {"width negative", [=] { scan(pos, sc, request(-1, true, 60.0)); },
         "width must be greater than 0 (a window of no width holds nothing): width = -1"},
        {"circular without end", [=] { scan(pos, sc, request(10, true, {})); },
         "end or length must be given for a circular scan: the circle's length cannot be taken "
         "from the positions"},
        {"length and end", [=] { scan(pos, sc, with_length(request(10, false, 60.0), 60)); },
         "length must not be given with end: both give the end of the range"},
        {"length 0", [=] { scan(pos, sc, with_length(request(10, true, {}), 0)); },
         "length must be greater than 0: length = 0"},
        {"length NaN", [=] { scan(pos, sc, with_length(request(10, true, {}), nan)); },
         "length must be finite: length = nan"},
        {"circle of a length too short", [=] { scan(pos, sc, with_length(request(10, true, {}), 59)); },
         "positions must lie in [start, end) = [0, 59) for a circular scan: positions[5] = 59"},
        {"unsorted without sort", [=] { scan(D{0, 4, 3.5}, D{1, 2, 3}, request(1, false, {})); },
         "positions must be non-decreasing: positions[2] = 3.5 < positions[1] = 4 (or ask for "
         "sort, which sorts them by position)"},
        {"sorted, a position off the circle names its index as given",
         [=] { scan(D{30, 70, 10}, D{1, 2, 3}, sorted(request(10, true, 60.0))); },
         "positions must lie in [start, end) = [0, 60) for a circular scan: positions[1] = 70"},
        {"sorted, a score not finite names its index as given",
         [=] { scan(D{30, 20, 10}, D{1, 2, nan}, sorted(request(10, false, 60.0))); },
         "scores must be finite: scores[2] = nan"},
        {"circular window wider than the circle", [=] { scan(pos, sc, request(61, true, 60.0)); },
         "width must not exceed the circle's length end - start = 60 for a circular scan: "
         "width = 61"},
        {"circular position past the end", [=] { scan(pos, sc, request(10, true, 59.0)); },
         "positions must lie in [start, end) = [0, 59) for a circular scan: positions[5] = 59"},
        {"no features, no range", [] { scan(D{}, D{}, request_of(1, 1)); },
         "start must be given for a scan of no features: the range cannot be taken from the "
         "positions"},
        {"no features, no end", [] { scan(D{}, D{}, request_of(1, 1, 0.0)); },
         "end must be given for a scan of no features: the range cannot be taken from the "
         "positions"},
        {"start past the default end", [=] { scan(pos, sc, request_of(1, 1, 60.0)); },
         "start must be less than end: start = 60, end = 60"},
        {"scores short", [=] { scan(pos, D{1, 2}, request(10, false, {})); },
         "scores must have one entry per position: 2 scores, 6 positions"},
        {"no windows", [=] { scan(pos, sc, request_of(1, 0)); },
         "windows must be at least 1: windows = 0"},
    };
    testing::expect_each_refused(cases);
}

}  // namespace
}  // namespace quorvel
