// The genome scans of the checked interface: the adjustment against a plain reading of its
// definition (ties and untested windows included), the threshold it implies, regions on small
// hand-made grids, the step rule, the median score against a plain sort, the ranks of the whole
// run against a scan that holds the run, and the same bits from blocks and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel.hpp"

namespace quorvel {
namespace {

// Tests p-value adjustment, thresholds, step and anchor arithmetic, region merging and scans over
// several groups of features, mostly by comparing results with slow direct computations or with
// values worked by hand. Small builders feed the tests: hit and miss make windows for
// find_regions, while random_run and request_of make the input of rank_groups, scan_group and
// scan_groups. A scan ranks the features first and then tests windows against those ranks, so
// tests that call scan_group directly pass it the output of rank_groups. NaN stands for an
// untested window throughout, and is checked with isnan because it never equals itself.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// BH and BY as the textbook writes them: for each p, the smallest over every p' >= p of
// min(1, factor p' / rank(p')), rank counted among the tested p-values.
std::vector<double> plain_step_up(const std::vector<double>& p, bool by) {
    std::vector<double> tested;
    for (double v : p)
        if (!std::isnan(v)) tested.push_back(v);
    // Sorting makes index j + 1 the rank of tested[j], which the division below depends on.
    std::sort(tested.begin(), tested.end());
    const double m = static_cast<double>(tested.size());
    double c = 0;
    // The harmonic sum 1 + 1/2 + ... + 1/m, which only BY multiplies in; for two tested values it
    // is 1.5.
    for (std::size_t i = 1; i <= tested.size(); ++i) c += 1.0 / static_cast<double>(i);
    const double factor = by ? m * c : m;
    // Entries start as NaN and untested ones are skipped below, so they keep it and stay out of m.
    std::vector<double> q(p.size(), nan);
    for (std::size_t k = 0; k < p.size(); ++k) {
        if (std::isnan(p[k])) continue;
        // Starting at 1 supplies the cap of the definition, so no separate clamp is needed.
        double best = 1;
        // Tied values all satisfy >=, and the last copy has the largest rank and so the smallest
        // ratio, which gives equal p-values one q. With four copies of 0.02 among five tested
        // values, that is 5 * 0.02 / 4 = 0.025.
        for (std::size_t j = 0; j < tested.size(); ++j)
            if (tested[j] >= p[k])
                best = std::min(best, factor * tested[j] / static_cast<double>(j + 1));
        q[k] = best;
    }
    return q;
}

TEST(Adjust, AgreesWithThePlainDefinitionTiesAndUntestedIncluded) {
    const std::vector<std::vector<double>> cases = {
        {0.01, 0.04, 0.03, 0.2, 0.5},
        {0.02, 0.02, 0.02, nan, 0.9, 0.02},   // ties and an untested window
        {nan, nan},                           // nothing tested
        {0.0, 1.0, 0.5, 0.5, 1e-300},
    };
    std::mt19937_64 draw(7);
    std::vector<double> random(500);
    // The fixed seed makes the 500 values repeatable from run to run on one standard library.
    for (double& v : random) v = std::uniform_real_distribution<double>(0, 1)(draw);
    // Each ninth value is copied from half its index, in ascending order, so copies are copied
    // again: indices 4, 9, 18, 36, 72, 144 and 288 end up equal, a longer tie than a pair.
    for (std::size_t k = 0; k < random.size(); k += 9) random[k] = random[k / 2];  // ties
    // The untested windows go in after the ties; the other way round, the copying step could
    // overwrite a NaN or spread it.
    for (std::size_t k = 0; k < random.size(); k += 37) random[k] = nan;
    std::vector<std::vector<double>> all = cases;
    all.push_back(random);
    for (const auto& p : all) {
        for (bool by : {false, true}) {
            const std::vector<double> got = adjust_p(p, by ? p_adjustment::by : p_adjustment::bh);
            const std::vector<double> want = plain_step_up(p, by);
            for (std::size_t k = 0; k < p.size(); ++k) {
                if (std::isnan(want[k])) {
                    EXPECT_TRUE(std::isnan(got[k]));
                } else {
                    // Since want is at most 1, the tolerance is an absolute 1e-15. It leaves room
                    // for the same formula being multiplied and divided in another order.
                    EXPECT_NEAR(got[k], want[k], 1e-15 * std::max(1.0, want[k])) << k;
                }
            }
        }
        // Bonferroni multiplies by the number of tested windows, not by p.size(): the case with
        // one NaN among six entries has m = 5.
        const double m = static_cast<double>(
            std::count_if(p.begin(), p.end(), [](double v) { return !std::isnan(v); }));
        const std::vector<double> bonf = adjust_p(p, p_adjustment::bonferroni);
        const std::vector<double> none = adjust_p(p, p_adjustment::none);
        for (std::size_t k = 0; k < p.size(); ++k) {
            if (std::isnan(p[k])) {
                EXPECT_TRUE(std::isnan(bonf[k]) && std::isnan(none[k]));
                continue;
            }
            // One product and one cap leave no room for a different rounding, so these are
            // compared exactly, unlike the step-up results above.
            EXPECT_EQ(bonf[k], std::min(1.0, m * p[k]));
            EXPECT_EQ(none[k], p[k]);
        }
    }
}

TEST(Adjust, TheSameBitsWhateverTheOrderOfTheWindows) {
    std::vector<double> p(2000);
    std::mt19937_64 draw(3);
    // The fourth power crowds the values towards zero, as 0.5 becomes 0.0625, so that many
    // q-values stay below the cap of 1 and differ from each other.
    for (double& v : p) v = std::pow(std::uniform_real_distribution<double>(0, 1)(draw), 4);
    std::vector<std::size_t> order(p.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), draw);
    std::vector<double> shuffled(p.size());
    // Entry k of the shuffled list is window order[k] of the original, so its q must be looked up
    // at q[order[k]] below.
    for (std::size_t k = 0; k < p.size(); ++k) shuffled[k] = p[order[k]];
    const std::vector<double> q = adjust_p(p, p_adjustment::bh);
    const std::vector<double> qs = adjust_p(shuffled, p_adjustment::bh);
    // Exact equality is intended: a sum or product accumulated in input order could differ in the
    // last bit and would fail here.
    for (std::size_t k = 0; k < p.size(); ++k) EXPECT_EQ(qs[k], q[order[k]]);
}

TEST(Adjust, RefusesWhatIsNoPValue) {
    // One bad entry beside a valid 0.1 must refuse the whole list. NaN is absent from these values
    // because it is accepted as untested.
    for (double bad : {-0.1, 1.5, std::numeric_limits<double>::infinity()}) {
        const std::vector<double> p = {0.1, bad};
        EXPECT_THROW((void)adjust_p(p, p_adjustment::bh), argument_error);
    }
    EXPECT_THROW((void)p_adjustment_named("holm"), argument_error);
    EXPECT_EQ(p_adjustment_named("by"), p_adjustment::by);
}

TEST(Threshold, IsTheLargestPWhoseQReachesTheLevel) {
    const std::vector<double> p = {0.001, 0.2, 0.01, nan, 0.04};
    // With m = 4 the q-values come from 4 * 0.001 / 1, 4 * 0.01 / 2, 4 * 0.04 / 3 and 4 * 0.2 / 4.
    const std::vector<double> q = adjust_p(p, p_adjustment::bh);  // 0.004, 0.2, 0.02, -, 0.053
    // The threshold is a p-value from the list, not the level: at 0.06 the q of 0.053 still
    // passes, so its p of 0.04 is returned. At 0.05 it fails, and the next smaller p, 0.01, takes
    // its place.
    EXPECT_EQ(adjusted_threshold(p, q, p_adjustment::bh, 0.06), 0.04);
    EXPECT_EQ(adjusted_threshold(p, q, p_adjustment::bh, 0.05), 0.01);
    EXPECT_EQ(adjusted_threshold(p, q, p_adjustment::bh, 0.01), 0.001);
    // Nothing significant: the p the smallest would have needed.
    const std::vector<double> weak = {0.5, 0.6};
    // Both q-values are 0.6, since 2 * 0.6 / 2 is below 2 * 0.5 / 1, so neither reaches 0.05.
    const std::vector<double> qw = adjust_p(weak, p_adjustment::bh);
    // The smallest of two p-values has rank 1 and would need 2 * p <= 0.05, hence 0.025.
    EXPECT_EQ(adjusted_threshold(weak, qw, p_adjustment::bh, 0.05), 0.025);
    // Without adjustment the q-values are the p-values themselves, so one list serves as both and
    // the level comes back unchanged.
    EXPECT_EQ(adjusted_threshold(weak, weak, p_adjustment::none, 0.05), 0.05);
    // BY divides further by the harmonic sum 1 + 1/2. The q-values passed in are those of BH,
    // which is enough here because they too lie above the level.
    EXPECT_DOUBLE_EQ(adjusted_threshold(weak, qw, p_adjustment::by, 0.05), 0.05 / (2 * 1.5));
}

TEST(TwoSided, DoublesTheSmallerTailUpToOne) {
    EXPECT_EQ(two_sided_p(0.01, 0.995), 0.02);
    // Twice the smaller tail would be 1.2, so the cap applies.
    EXPECT_EQ(two_sided_p(0.7, 0.6), 1.0);
    EXPECT_TRUE(std::isnan(two_sided_p(nan, 0.1)));
}

TEST(Step, WindowsAreTheRoundedLengthOverTheStep) {
    struct row {
        double length, step;
        std::int32_t windows;
    };
    // The rows cover rounding up (2489.56 to 2490), rounding down (467.1 to 467), an exact half
    // going up (1000 / 400 = 2.5 to 3) and the minimum of one window when the step exceeds the
    // length (100 / 1000).
    for (const row& r : {row{248956422, 100000, 2490}, row{46709983, 100000, 467},
                         row{1000, 300, 3}, row{1000, 400, 3}, row{100, 1000, 1},
                         row{1000, 1, 1000}}) {
        EXPECT_EQ(windows_for_step(r.length, r.step), r.windows) << r.length << " / " << r.step;
    }
    // The quotient 1e15 does not fit the 32-bit window count, so it must be refused rather than
    // converted.
    EXPECT_THROW((void)windows_for_step(1e12, 1e-3), argument_error);
    EXPECT_THROW((void)windows_for_step(100, 0), argument_error);
}

// ---- BED anchors ----------------------------------------------------------------------------

TEST(Anchor, AFeatureStandsOnItsFirstLastOrMiddleBase) {
    struct row {
        double start, end, mid, first, last;
    };
    // The end is exclusive, so the last base is end - 1 and the middle is (start + end - 1) / 2:
    // 10 to 20 gives 14.5, a half that must not be rounded away, and 10 to 21 gives 15. A feature
    // of one base has all three anchors on that base.
    for (const row& r : {row{0, 1, 0, 0, 0}, row{10, 20, 14.5, 10, 19}, row{10, 21, 15, 10, 20},
                         row{248956421, 248956422, 248956421, 248956421, 248956421}}) {
        EXPECT_EQ(anchored_position(r.start, r.end, bed_anchor::mid), r.mid) << r.start;
        EXPECT_EQ(anchored_position(r.start, r.end, bed_anchor::start), r.first) << r.start;
        EXPECT_EQ(anchored_position(r.start, r.end, bed_anchor::end), r.last) << r.start;
    }
    // Each anchor's name must parse back to the same anchor, so name_of and bed_anchor_named have
    // to change together.
    for (bed_anchor a : {bed_anchor::mid, bed_anchor::start, bed_anchor::end})
        EXPECT_EQ(bed_anchor_named(name_of(a)), a);
    EXPECT_THROW((void)bed_anchor_named("centre"), argument_error);
}

TEST(Anchor, OnlyWholeOrderedCoordinatesAreAnInterval) {
    // In order: an empty interval, a reversed one, a fraction at either end, a negative start and
    // a NaN at either end.
    for (const auto& [start, end] : std::vector<std::pair<double, double>>{
             {5, 5}, {6, 5}, {2.5, 4}, {2, 4.5}, {-1, 3}, {nan, 3}, {0, nan}}) {
        EXPECT_THROW((void)anchored_position(start, end, bed_anchor::mid), argument_error)
            << start << ", " << end;
    }
    try {
        (void)anchored_position(100000000, 100000000, bed_anchor::mid);
        FAIL();
    } catch (const argument_error& e) {  // coordinates as a genome writes them
        // Default stream formatting keeps six significant digits and would print 1e+08, so the
        // exact text guards the coordinate format as well as the wording.
        EXPECT_STREQ(e.what(),
                     "a BED interval needs whole coordinates 0 <= start < end: 100000000, 100000000");
    }
}

TEST(Anchor, ARefusedFeatureIsNamedAndNoPositionWritten) {
    // Only the third feature, 7 to 7, is invalid. Valid ones stand before it, so code that wrote
    // as it checked would already have changed two entries.
    std::vector<double> start = {0, 10, 7, 3}, end = {2, 20, 7, 4};
    const std::vector<double> before = start;
    try {
        // The output is the start array itself, so a partial write would destroy the caller's
        // input; all features have to be checked before the first one is written.
        anchored_positions(start, end, bed_anchor::end, start);
        FAIL();
    } catch (const argument_error& e) {
        EXPECT_STREQ(e.what(), "a BED interval needs whole coordinates 0 <= start < end: "
                               "start[2] = 7, end[2] = 7");
        ASSERT_GE(e.references().size(), 2u);
        // The error also carries the argument name and the zero-based index as data, so a caller
        // need not parse the message.
        EXPECT_EQ(e.references()[0].name, "start");
        EXPECT_EQ(e.references()[0].index, 2);
    }
    EXPECT_EQ(start, before);
    // Widening the third feature to 7 to 9 makes the call valid, with last base 8.
    end[2] = 9;
    anchored_positions(start, end, bed_anchor::end, start);  // in place
    EXPECT_EQ(start, (std::vector<double>{1, 19, 8, 3}));
}

// ---- Regions --------------------------------------------------------------------------------

region_window hit(double lo, double hi, plot_class dir = plot_class::high, double q = 0.01) {
    // The fields are lo, hi, p, q, direction and feature count. With p at half of q and q at 0.01,
    // the window is significant at the level of 0.05 that lines_of uses.
    return {lo, hi, q / 2, q, dir, 10};
}

// A q of 0.9 keeps the window out of any region at that level, whatever its direction.
region_window miss(double lo, double hi) { return {lo, hi, 0.5, 0.9, plot_class::low, 10}; }

// The part of a region_line that the merging tests compare; p, q, score and features are checked
// separately in their own test.
struct line {
    std::int64_t start, end;
    bool high;
    std::int64_t windows;
};

std::vector<line> lines_of(const std::vector<region_window>& w, double start, double end,
                           bool circular) {
    // The last field of a group is the index of its first window. The second entry is no group but
    // an end mark: its index, w.size(), closes the range of the first.
    const std::vector<region_group> groups = {
        {start, end, circular, 0}, {0, 0, false, static_cast<std::int64_t>(w.size())}};
    std::vector<line> out;
    for (const region_line& l : find_regions(w, groups, 0.05))
        out.push_back({l.start, l.end, l.high, l.windows});
    return out;
}

void expect_lines(const std::vector<line>& got, const std::vector<line>& want) {
    // A fatal check, because the loop indexes both lists by got.size(). It returns from this
    // helper only, and the calling test carries on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].start, want[k].start) << k;
        EXPECT_EQ(got[k].end, want[k].end) << k;
        EXPECT_EQ(got[k].high, want[k].high) << k;
        EXPECT_EQ(got[k].windows, want[k].windows) << k;
    }
}

TEST(Regions, MergeTouchingAndOverlappingWindowsAndSplitAtGapsAndTurns) {
    const auto low = plot_class::low;
    struct grid_case {
        const char* what;
        std::vector<region_window> windows;
        std::vector<line> want;
    };
    // Starts are rounded down and ends up, so 10.5 to 40.5 becomes 10 to 41. In the turn case the
    // windows overlap but point opposite ways, so they stay two lines that share 20 to 30.
    // Clipping cuts -5 to 0 and 105 to 100.
    const std::vector<grid_case> cases = {
        {"touching", {hit(10, 20), hit(20, 30), miss(30, 40)}, {{10, 30, true, 2}}},
        {"overlapping", {hit(10.5, 30.5), hit(20.5, 40.5)}, {{10, 41, true, 2}}},
        {"gap", {hit(10, 20), miss(20, 30), hit(30, 40)}, {{10, 20, true, 1}, {30, 40, true, 1}}},
        {"turn", {hit(10, 30), hit(20, 40, low)}, {{10, 30, true, 1}, {20, 40, false, 1}}},
        {"clipped at both ends", {hit(-5, 15), miss(15, 85), hit(85, 105)},
         {{0, 15, true, 1}, {85, 100, true, 1}}},
    };
    for (const grid_case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_lines(lines_of(c.windows, 0, 100, false), c.want);
    }
}

TEST(Regions, ACircularRegionAcrossTheOriginIsOneRegionOnTwoLines) {
    // The last window reaches past the end and the first starts before the origin.
    const std::vector<region_window> w = {hit(-10, 10), miss(10, 30), miss(30, 50),
                                          miss(50, 70), hit(70, 90), hit(90, 110)};
    // The range is 0 to 100 and circular; the end mark's index 6 is the number of windows above.
    const std::vector<region_group> groups = {{0, 100, true, 0}, {0, 0, false, 6}};
    // The windows at 70 to 90, 90 to 110 and -10 to 10 form one run through the origin. Cut at 100
    // it gives two lines, and they come back by position: 0 to 10 first, then 70 to 100.
    const std::vector<region_line> got = find_regions(w, groups, 0.05);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].start, 0);
    EXPECT_EQ(got[0].end, 10);
    EXPECT_EQ(got[1].start, 70);
    EXPECT_EQ(got[1].end, 100);
    // The shared region number is what ties the two lines together again.
    EXPECT_EQ(got[0].region, got[1].region);
    // The count covers the whole region, not the line: only one of the three windows lies at the
    // start of the range.
    EXPECT_EQ(got[0].windows, 3);
    EXPECT_EQ(got[0].q, got[1].q);
    // A single window across the origin, with nothing to join, is split too.
    expect_lines(lines_of({miss(-10, 10), hit(12, 30), miss(30, 50), miss(50, 70), miss(70, 90),
                           hit(90, 110)},
                          0, 100, true),
                 {{0, 10, true, 1}, {12, 30, true, 1}, {90, 100, true, 1}});
}

TEST(Regions, PAndQAndScoreFollowTheirRules) {
    // Simes over 0.001, 0.004 (m = 2): min(2 * 0.001, 2 * 0.004 / 2) = 0.002.
    std::vector<region_window> w = {{0, 10, 0.004, 0.01, plot_class::high, 5},
                                    {10, 20, 0.001, 0.01, plot_class::high, 7},
                                    {40, 50, 0.03, 0.04, plot_class::low, 3}};
    const std::vector<region_group> groups = {{0, 100, false, 0}, {0, 0, false, 3}};
    // The first two windows touch and share a direction, so they merge; the third stands apart and
    // forms a region alone, with its own p of 0.03.
    const std::vector<region_line> got = find_regions(w, groups, 0.05);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[0].p, 0.002);
    EXPECT_EQ(got[0].features, 12);
    // A region's q is computed afresh from the region p-values, not taken from its windows' q:
    // with m = 2, 2 * 0.002 / 1 = 0.004.
    EXPECT_DOUBLE_EQ(got[0].q, 0.004);  // BH over 0.002 and 0.03
    EXPECT_DOUBLE_EQ(got[1].q, 0.03);
    // The score agrees with -100 log10(q) rounded: 239.8 gives 240 for q = 0.004, and 152.3 gives
    // 152 for q = 0.03.
    EXPECT_EQ(got[0].score, 240);
    EXPECT_EQ(got[1].score, 152);
}

// ---- Grouped scans --------------------------------------------------------------------------

struct run {
    std::vector<double> positions, scores;
    // Group g owns the entries from offsets[g] up to but not including offsets[g + 1]. The leading
    // 0 is therefore required, and there is one more offset than there are lengths.
    std::vector<std::int64_t> offsets{0};
    std::vector<double> lengths;

    feature_groups groups() const { return {positions, scores, offsets, lengths}; }
};

run random_run(std::uint64_t seed, std::vector<std::int64_t> sizes, double length) {
    std::mt19937_64 draw(seed);
    run r;
    for (std::int64_t n : sizes) {
        std::vector<double> p(static_cast<std::size_t>(n));
        // Rounding down gives whole coordinates in 0 to length - 1, so two features of a group may
        // share a position.
        for (double& v : p) v = std::floor(std::uniform_real_distribution<double>(0, length)(draw));
        // Positions are sorted within their group before any score is drawn, so the scores need no
        // reordering to stay paired.
        std::sort(p.begin(), p.end());
        for (double v : p) {
            r.positions.push_back(v);
            r.scores.push_back(std::normal_distribution<double>(0, 1)(draw));
        }
        // Pushed once the group is complete, so the end of this group is also the start of the
        // next.
        r.offsets.push_back(static_cast<std::int64_t>(r.positions.size()));
        r.lengths.push_back(length);
    }
    return r;
}

grouped_scan_request request_of(double width, std::int32_t windows) {
    grouped_scan_request request;
    request.scan.width = width;
    request.scan.windows = windows;
    return request;
}

TEST(GroupedScan, MedianScoreIsTheLowerMedianOfTheWindowsScores) {
    // An even and an odd group size, on a range of 10000.
    const run r = random_run(11, {200, 81}, 10000);
    for (bool circular : {false, true}) {
        grouped_scan_request request = request_of(1500, 40);
        request.scan.circular = circular;
        const grouped_scan_result got = scan_groups(r.groups(), request, p_adjustment::bh, 0.05);
        for (std::size_t g = 0; g < got.groups.size(); ++g) {
            // The windows of a group are recomputed from its own slice of the run only.
            const auto first = static_cast<std::size_t>(r.offsets[g]);
            const auto last = static_cast<std::size_t>(r.offsets[g + 1]);
            for (const scan_window& w : got.groups[g].windows) {
                std::vector<double> held;
                // On a circle a window may reach past either end, so each position is also tried
                // one lap down and one lap up: a window from -500 to 1000 holds position 9800 as
                // -200. Windows are half-open, with lo included and hi not.
                for (std::size_t k = first; k < last; ++k)
                    for (double lap : {-10000.0, 0.0, 10000.0})
                        if (r.positions[k] + lap >= w.lo && r.positions[k] + lap < w.hi &&
                            (circular || lap == 0))
                            held.push_back(r.scores[k]);
                ASSERT_EQ(static_cast<std::int64_t>(held.size()), w.features);
                if (held.empty()) {
                    // A window without features has no median, which is reported as NaN rather
                    // than 0.
                    EXPECT_TRUE(std::isnan(w.median_score));
                    continue;
                }
                std::sort(held.begin(), held.end());
                // The lower median: four scores give index 1 and five give index 2, so the result
                // is always a score that occurs.
                EXPECT_EQ(w.median_score, held[(held.size() - 1) / 2]);
                if (w.status == window_status::tested)
                    EXPECT_EQ(w.p_two, two_sided_p(w.p_upper, w.p_lower));
                else
                    EXPECT_TRUE(std::isnan(w.p_two));
            }
        }
    }
}

TEST(GroupedScan, RanksOfTheWholeRunGiveTheTailsOfADrawFromIt) {
    const run r = random_run(5, {60, 140}, 1000);
    // Windows that barely overlap take a selection each; those that overlap four times or more
    // slide a tree of the held ranks: both give a draw from the run.
    for (const auto& [width, windows] : {std::pair{200.0, 5}, std::pair{400.0, 20}}) {
    // On a range of 1000, five windows of 200 lie 200 apart, while twenty windows of 400 lie 50
    // apart and overlap eightfold, so the two pairs reach both ways of working.
    grouped_scan_request request = request_of(width, windows);
    // Ranks now run from 1 to 200 over both groups together instead of starting again in each
    // group.
    request.ranks = rank_scope::all;
    const ranked_groups ranked = rank_groups(r.groups(), request);
    ASSERT_EQ(ranked.population, 200);
    const group_scan got = scan_group(r.groups(), ranked, request, 0);
    // The same window inside a run that holds it and the other 200 - count features apart.
    for (const scan_window& w : got.windows) {
        // An untested window has no p-values to compare.
        if (w.status != window_status::tested) continue;
        std::vector<double> pos;
        std::vector<std::int32_t> ranks;
        std::vector<bool> held(200, false);
        // Group 0 owns the first 60 features, so its indices are also indices into the whole run.
        for (std::int64_t k = 0; k < 60; ++k) {
            const double p = r.positions[static_cast<std::size_t>(k)];
            if (p >= w.lo && p < w.hi) {
                // The held features all go to 0.5 and the others to 2.5, far enough apart that the
                // first of three unit windows over 0 to 3 holds exactly the held ones.
                pos.push_back(0.5);
                ranks.push_back(ranked.ranks[static_cast<std::size_t>(k)]);
                // Ranks start at 1 and the flags at 0, hence the shift.
                held[static_cast<std::size_t>(ranks.back() - 1)] = true;
            }
        }
        for (std::int32_t rank = 1; rank <= 200; ++rank)
            if (!held[static_cast<std::size_t>(rank - 1)]) {
                // Appended after the held features, which also keeps the positions in ascending
                // order.
                pos.push_back(2.5);
                ranks.push_back(rank);
            }
        const std::vector<scan_window> whole = scan(pos, ranks, 0, 3, 1, 3, false);
        EXPECT_EQ(whole[0].features, w.features);
        EXPECT_EQ(whole[0].median, w.median);
        // Both ways must give the same bits, so the tails are compared exactly.
        EXPECT_EQ(whole[0].p_upper, w.p_upper);
        EXPECT_EQ(whole[0].p_lower, w.p_lower);
    }
    }
    // With the group's own ranks, a group is scanned as scan() scans it alone.
    grouped_scan_request request = request_of(200, 5);
    const group_scan own = scan_group(r.groups(), rank_groups(r.groups(), request), request, 1);
    scan_request alone = request.scan;
    // A grouped scan takes the length from the group; a scan on its own has to be told it.
    alone.length = 1000;
    // Group 1 starts at entry 60, right after the features of group 0.
    const std::vector<double> pos(r.positions.begin() + 60, r.positions.end());
    const std::vector<double> sc(r.scores.begin() + 60, r.scores.end());
    const scan_result want = scan(pos, sc, alone);
    ASSERT_EQ(own.windows.size(), want.windows.size());
    for (std::size_t k = 0; k < own.windows.size(); ++k) {
        EXPECT_EQ(own.windows[k].p_upper, want.windows[k].p_upper);
        EXPECT_EQ(own.windows[k].median_score, want.windows[k].median_score);
    }
}

TEST(GroupedScan, BlocksAndThreadsGiveTheBitsOfOneWholeScan) {
    const run r = random_run(9, {300, 10, 250, 400, 1}, 50000);
    for (scan_method method : {scan_method::closed_form, scan_method::exact}) {
        // The window count stays 0 because the step decides it: 50000 / 1000 gives 50 windows in
        // each group.
        grouped_scan_request request = request_of(4000, 0);
        request.step = 1000;
        request.scan.method = method;
        const grouped_scan_result one = scan_groups(r.groups(), request, p_adjustment::bh, 0.05);
        request.threads = 4;
        const grouped_scan_result four = scan_groups(r.groups(), request, p_adjustment::bh, 0.05);
        // Five groups of 50 windows; the group with a single feature still contributes its 50.
        ASSERT_EQ(one.q.size(), 250u);
        // Untested windows have NaN on both sides, which == would report as different.
        for (std::size_t k = 0; k < one.q.size(); ++k)
            EXPECT_TRUE(one.q[k] == four.q[k] || (std::isnan(one.q[k]) && std::isnan(four.q[k])));
        const ranked_groups ranked = rank_groups(r.groups(), request);
        std::vector<scan_window> blocks;
        // Group 3 is scanned in blocks of at most 7 windows, which does not divide 50, so a short
        // block is included.
        scan_group_blocks(r.groups(), ranked, request, 3, 7,
                          [&](std::int64_t first, std::span<const scan_window> w) {
                              // Each block must start where the previous one ended, without gap,
                              // overlap or reordering. The callback appends to blocks without a
                              // lock, so it also relies on being called one block at a time.
                              EXPECT_EQ(first, static_cast<std::int64_t>(blocks.size()));
                              EXPECT_LE(w.size(), 7u);
                              blocks.insert(blocks.end(), w.begin(), w.end());
                          });
        const std::vector<scan_window>& whole = one.groups[3].windows;
        ASSERT_EQ(blocks.size(), whole.size());
        for (std::size_t k = 0; k < whole.size(); ++k) {
            EXPECT_EQ(blocks[k].p_upper, whole[k].p_upper);
            EXPECT_EQ(blocks[k].p_lower, whole[k].p_lower);
            EXPECT_EQ(blocks[k].median, whole[k].median);
        }
    }
}

TEST(GroupedScan, RefusesAFeatureBeyondItsGroupsLengthNamingIt) {
    run r = random_run(2, {5, 5}, 100);
    // Entries 5 to 9 belong to group 1, so entry 9 is its last feature. It is placed exactly on
    // the new length, the first position outside the half-open range.
    r.lengths[1] = 50;
    r.positions[9] = 50;
    try {
        (void)rank_groups(r.groups(), request_of(10, 4));
        FAIL() << "no error";
    } catch (const argument_error& e) {
        // The index in the message counts through the whole run, not within the group.
        EXPECT_EQ(std::string(e.what()),
                  "groups[1]: positions[9] = 50 lies at or beyond the group's length 50 (its "
                  "range is [0, 50))");
    }
    // A window count and a step both fix the grid, so a request that sets both is refused.
    grouped_scan_request both = request_of(10, 4);
    both.step = 10;
    EXPECT_THROW((void)rank_groups(random_run(2, {5}, 100).groups(), both), argument_error);
}

TEST(GroupedScan, NotesCountTiesOnceAndNameGroupsWithNoTestedWindow) {
    run r = random_run(4, {50, 3}, 1000);
    // All ten lie in group 0, which has 50 features.
    for (std::size_t k = 0; k < 10; ++k) r.scores[k] = 1.0;
    const grouped_scan_result got =
        scan_groups(r.groups(), request_of(1000, 1), p_adjustment::bh, 0.05);
    // The note counts tied features, not tied pairs, of which ten equal scores would make 45.
    EXPECT_EQ(got.notes.tied, 10);
    // One window as wide as the range holds every feature of each group: nothing is tested.
    EXPECT_EQ(got.notes.untested_groups, (std::vector<std::int64_t>{0, 1}));
}

}  // namespace
}  // namespace quorvel
