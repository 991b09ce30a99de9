// The genome scans behind the C ABI, as Python, R and a dask driver call them: the grouped scan
// against the C++ one, the dask route (the run ranked once, each group scanned from its slice
// of the ranks, q on the driver) with the same bits, and the regions with their capacity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quorvel.hpp"
#include "quorvel_checked.h"

namespace {

// Scans a small seeded run of three groups through the C ABI and holds the results against the C++
// layer or a second route through the ABI. A run owns the data and input_of only points into it;
// scan_groups asks for the grid first, so that columns can be sized before the scan fills them.
// The scan gives no q: the first test computes it afterwards from all the groups' p_two together.
// The last two tests leave the run aside and check regions and anchors on hand-made intervals.
struct run {
    std::vector<double> positions, scores, lengths;
    std::vector<std::int64_t> offsets{0};
};

// Each position lies in its own bin, k * 40 to k * 40 + 39, so positions rise strictly within a
// group and stay below its length of n * 40. Positions and scores draw from one generator in turn,
// so changing how either is drawn changes both.
run random_run(std::uint64_t seed) {
    std::mt19937_64 draw(seed);
    run r;
    for (std::int64_t n : {150, 90, 240}) {
        for (std::int64_t k = 0; k < n; ++k) {
            r.positions.push_back(static_cast<double>(k * 40 + static_cast<std::int64_t>(draw() % 40)));
            r.scores.push_back(std::normal_distribution<double>(0, 1)(draw));
        }
        // Starting from 0, offsets becomes 0, 150, 240, 480: group g is [offsets[g], offsets[g +
        // 1]).
        r.offsets.push_back(static_cast<std::int64_t>(r.positions.size()));
        r.lengths.push_back(static_cast<double>(n * 40));
    }
    return r;
}

// The input borrows, so r and the value behind step must outlive it. Fields not set here stay zero
// or null, among them ranks and population, which the slice test fills in itself.
quorvel_group_input input_of(const run& r, const double* step, std::int32_t scope) {
    quorvel_group_input in{};
    in.positions = r.positions.data();
    in.scores = r.scores.data();
    in.n = static_cast<std::int64_t>(r.positions.size());
    in.offsets = r.offsets.data();
    in.groups = static_cast<std::int64_t>(r.lengths.size());
    in.lengths = r.lengths.data();
    in.width = 800;
    in.step = step;
    in.seed = QUORVEL_DEFAULT_SEED;
    in.rank_scope = scope;
    in.threads = 2;
    return in;
}

// One entry per window of the whole run, except first, which has one more than the groups, and
// start and end, which have one per group.
struct columns {
    std::vector<double> lo, hi, p_upper, p_lower, p_two, score;
    std::vector<std::int64_t> features, first;
    std::vector<std::int32_t> status;
    std::vector<double> start, end;
};

// The grid call, given null arrays, reports only the total number of windows, and the buffers must
// match it because no lengths are passed to the scan. Failures are recorded with EXPECT, since
// ASSERT needs a function that returns void.
columns scan_groups(const quorvel_group_input& in) {
    quorvel_error error{};
    std::int64_t total = 0;
    EXPECT_EQ(quorvel_group_grid(&in, nullptr, nullptr, nullptr, &total, &error), QUORVEL_OK)
        << error.message;
    columns c;
    const auto t = static_cast<std::size_t>(total);
    c.lo.resize(t), c.hi.resize(t), c.p_upper.resize(t), c.p_lower.resize(t), c.p_two.resize(t);
    c.score.resize(t), c.features.resize(t), c.status.resize(t);
    c.first.resize(static_cast<std::size_t>(in.groups) + 1);
    c.start.resize(static_cast<std::size_t>(in.groups));
    c.end.resize(static_cast<std::size_t>(in.groups));
    quorvel_group_output out{};
    out.windows.lo = c.lo.data();
    out.windows.hi = c.hi.data();
    out.windows.p_upper = c.p_upper.data();
    out.windows.p_lower = c.p_lower.data();
    out.windows.features = c.features.data();
    out.windows.status = c.status.data();
    out.p_two = c.p_two.data();
    out.median_score = c.score.data();
    out.first_window = c.first.data();
    out.group_start = c.start.data();
    out.group_end = c.end.data();
    EXPECT_EQ(quorvel_scan_groups(&in, &out, &error), QUORVEL_OK) << error.message;
    return c;
}

// Two NaNs count as equal, which == alone would deny. The size check guards the indexing of b; its
// ASSERT leaves only this helper, and the calling test goes on.
void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_TRUE(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k]))) << k;
}

TEST(CheckedGenome, TheGroupedScanIsTheCoresAndItsQTheSameBits) {
    const run r = random_run(1);
    const double step = 200;
    const columns c = scan_groups(input_of(r, &step, QUORVEL_RANKS_GROUP));
    // The rank scope is left at its C++ default, which therefore has to agree with
    // QUORVEL_RANKS_GROUP above.
    quorvel::grouped_scan_request request;
    request.scan.width = 800;
    request.step = step;
    const quorvel::grouped_scan_result want = quorvel::scan_groups(
        {r.positions, r.scores, r.offsets, r.lengths}, request, quorvel::p_adjustment::bh, 0.05);
    std::vector<double> q(c.p_two.size());
    quorvel_error error{};
    ASSERT_EQ(quorvel_adjust(c.p_two.data(), static_cast<std::int64_t>(q.size()),
                             QUORVEL_ADJUST_BH, q.data(), &error),
              QUORVEL_OK);
    expect_same_bits(q, want.q);
    // A step of 200 over lengths of 6000, 3600 and 9600 gives 30, 18 and 48 windows; first holds
    // their running sum.
    EXPECT_EQ(c.first, (std::vector<std::int64_t>{0, 30, 48, 96}));
    double threshold = 0;
    ASSERT_EQ(quorvel_adjusted_threshold(c.p_two.data(), q.data(), static_cast<std::int64_t>(q.size()),
                                         QUORVEL_ADJUST_BH, 0.05, &threshold, &error),
              QUORVEL_OK);
    EXPECT_EQ(threshold, want.threshold);
}

TEST(CheckedGenome, AGroupScannedFromItsSliceOfTheRunsRanksGivesTheSameBits) {
    const run r = random_run(2);
    const double step = 200;
    quorvel_group_input whole = input_of(r, &step, QUORVEL_RANKS_ALL);
    const columns want = scan_groups(whole);
    std::vector<std::int32_t> ranks(r.positions.size());
    // A count is never -1, so the 0 expected below shows that the call wrote it.
    std::int64_t tied = -1;
    quorvel_error error{};
    ASSERT_EQ(quorvel_rank_groups(&whole, ranks.data(), &tied, &error), QUORVEL_OK) << error.message;
    EXPECT_EQ(tied, 0);
    // A worker holds group 1 alone: its features, its slice of the ranks, the run's population.
    const auto first = static_cast<std::size_t>(r.offsets[1]);
    const auto last = static_cast<std::size_t>(r.offsets[2]);
    run worker;
    worker.positions.assign(r.positions.begin() + first, r.positions.begin() + last);
    worker.scores.assign(r.scores.begin() + first, r.scores.begin() + last);
    worker.offsets = {0, static_cast<std::int64_t>(last - first)};
    worker.lengths = {r.lengths[1]};
    const std::vector<std::int32_t> slice(ranks.begin() + first, ranks.begin() + last);
    quorvel_group_input in = input_of(worker, &step, QUORVEL_RANKS_ALL);
    in.ranks = slice.data();
    // The slice holds 90 of the run's 480 ranks, which need not be 1 to 90, so the scan is told
    // how many features they were ranked among.
    in.population = static_cast<std::int64_t>(r.positions.size());
    const columns got = scan_groups(in);
    const auto w0 = static_cast<std::size_t>(want.first[1]);
    const auto w1 = static_cast<std::size_t>(want.first[2]);
    // Group 1 has windows 30 to 47 of the whole run, matching the worker's 18.
    expect_same_bits(got.p_two, {want.p_two.begin() + w0, want.p_two.begin() + w1});
    expect_same_bits(got.score, {want.score.begin() + w0, want.score.begin() + w1});
    // Ranks that repeat are refused with their index.
    std::vector<std::int32_t> twice = slice;
    twice[1] = twice[0];
    in.ranks = twice.data();
    quorvel_group_output out{};
    EXPECT_EQ(quorvel_scan_groups(&in, &out, &error), QUORVEL_INVALID_ARGUMENT);
    EXPECT_NE(std::string(error.message).find("ranks[1]"), std::string::npos) << error.message;
}

TEST(CheckedGenome, RegionsAreWrittenAsBedLinesWithinTheCapacity) {
    // Windows 0, 3 and 4 have q = 0.01, within the level of 0.05, and point high; 1 and 2 have 0.5
    // and drop out. On the circle of 100, [70, 90) and [90, 110) join and run on to 10, where
    // window 0 ends too.
    const std::vector<double> lo = {-10, 10, 30, 70, 90}, hi = {10, 30, 50, 90, 110};
    const std::vector<double> p = {0.001, 0.2, 0.3, 0.002, 0.001}, q = {0.01, 0.5, 0.5, 0.01, 0.01};
    const std::vector<std::int32_t> direction = {QUORVEL_PLOT_HIGH, QUORVEL_PLOT_LOW,
                                                 QUORVEL_PLOT_LOW, QUORVEL_PLOT_HIGH,
                                                 QUORVEL_PLOT_HIGH};
    const std::vector<std::int64_t> features = {4, 4, 4, 4, 4}, first = {0, 5};
    const double start = 0, end = 100;
    const std::int32_t circular = 1;
    const quorvel_region_input in{lo.data(), hi.data(), p.data(), q.data(), direction.data(),
                                  features.data(), 5, &start, &end, &circular, first.data(), 1, 0.05};
    std::vector<std::int64_t> s(6), e(6), region(6);
    quorvel_region_output out{};
    out.start = s.data();
    out.end = e.data();
    out.region = region.data();
    std::int64_t count = 0;
    quorvel_error error{};
    ASSERT_EQ(quorvel_regions(&in, 6, &out, &count, &error), QUORVEL_OK) << error.message;
    ASSERT_EQ(count, 2);  // one region across the origin: [70, 100) and [0, 10)
    EXPECT_EQ((std::vector<std::int64_t>{s[0], e[0], s[1], e[1]}),
              (std::vector<std::int64_t>{0, 10, 70, 100}));
    EXPECT_EQ(region[0], region[1]);
    // The two lines do not fit a capacity of 1, and the call is refused instead of cutting the
    // list short.
    EXPECT_EQ(quorvel_regions(&in, 1, &out, &count, &error), QUORVEL_INVALID_ARGUMENT);
}

TEST(CheckedGenome, BedFeaturesArePlacedByTheCoresAnchor) {
    const std::vector<double> start = {0, 10, 10}, end = {1, 20, 21};
    std::vector<double> positions(3);
    quorvel_error error{};
    // Intervals are half-open, so the last place is end - 1: [10, 20) has its middle at (10 + 19)
    // / 2 = 14.5 and its end at 19.
    for (const auto& [anchor, want] : std::vector<std::pair<std::int32_t, std::vector<double>>>{
             {QUORVEL_ANCHOR_MID, {0, 14.5, 15}},
             {QUORVEL_ANCHOR_START, {0, 10, 10}},
             {QUORVEL_ANCHOR_END, {0, 19, 20}}}) {
        ASSERT_EQ(quorvel_anchor(start.data(), end.data(), 3, anchor, positions.data(), &error),
                  QUORVEL_OK)
            << error.message;
        EXPECT_EQ(positions, want) << anchor;
    }
    // The second interval, [10, 10), is empty, and the error has to point at both of its bounds.
    const std::vector<double> bad_end = {1, 10, 21};
    EXPECT_EQ(quorvel_anchor(start.data(), bad_end.data(), 3, QUORVEL_ANCHOR_MID, positions.data(),
                             &error),
              QUORVEL_INVALID_ARGUMENT);
    ASSERT_EQ(error.references, 2);  // start[1], end[1]: hosts renumber them
    EXPECT_STREQ(error.reference[0].name, "start");
    EXPECT_EQ(error.reference[0].index, 1);
    EXPECT_STREQ(error.reference[1].name, "end");
    EXPECT_EQ(quorvel_anchor(start.data(), end.data(), 3, 3, positions.data(), &error),
              QUORVEL_INVALID_ARGUMENT);
    EXPECT_EQ(quorvel_anchor(start.data(), end.data(), 3, QUORVEL_ANCHOR_MID, nullptr, &error),
              QUORVEL_INVALID_ARGUMENT);
}

}  // namespace
