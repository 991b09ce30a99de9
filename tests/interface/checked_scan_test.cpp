// Feature ranks and the positional scan through the C ABI of QuorvelChecked: the same windows
// as the C++ layer, NaN where a number has no meaning, the outputs a caller may skip, and the
// refused calls, each a code and a message and never an exception.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel.hpp"
#include "quorvel_checked.h"

namespace {

// Drives the positional scan and the feature ranks through the C ABI, mostly on the six features
// held here. input_of points at these vectors and scan_arrays owns the buffers that output()
// points at, so a test makes both, calls quorvel_scan and then reads the arrays. Scans that
// succeed are compared with the C++ layer on the same data. Most refused ones start from a copy of
// a valid input with something changed, and their code, message and references are checked.
const std::vector<double> positions = {0, 10, 10, 25, 40, 59};
// The score 0.4 occurs three times, so the tie rule decides which of them gets rank 4, 5 or 6;
// 0.1, 0.2 and 0.3 are fixed at 1, 2 and 3.
const std::vector<double> scores = {0.3, 0.4, 0.1, 0.4, 0.2, 0.4};

// Buffers for one scan, with an entry per window, except ranks, which has one per feature.
struct scan_arrays {
    explicit scan_arrays(std::size_t windows, std::size_t n)
        : centre(windows), lo(windows), hi(windows), median(windows), p_upper(windows),
          p_lower(windows), features(windows), status(windows), ranks(n) {}
    std::vector<double> centre, lo, hi, median, p_upper, p_lower;
    std::vector<std::int64_t> features;
    std::vector<std::int32_t> status, ranks;

    // Filled by position: features goes before median here, unlike in the members above. The
    // result only points into these vectors, so they must stay alive and keep their size; the two
    // zeros are start and end, which the scan writes.
    quorvel_scan_output output() {
        return {centre.data(), lo.data(), hi.data(), features.data(), median.data(),
                p_upper.data(), p_lower.data(), status.data(), ranks.data(), 0, 0};
    }
};

// Filled by position: scores are given and ranks left null, as exactly one of them may be set, and
// start is null too. end is kept as a pointer, so the caller's variable has to outlive the input.
quorvel_scan_input input_of(double width, std::int32_t windows, bool circular, const double* end) {
    return {positions.data(), scores.data(), nullptr, static_cast<std::int64_t>(positions.size()),
            nullptr, end, width, windows, circular ? 1 : 0, QUORVEL_TIES_RANDOM,
            QUORVEL_DEFAULT_SEED, QUORVEL_SCAN_CLOSED_FORM, nullptr, 0, nullptr};
}

TEST(CheckedScanAbi, WindowsAreThoseOfTheCxxLayerWithNaNWhereNothingIsMeant) {
    for (const bool circular : {false, true}) {
        SCOPED_TRACE(circular ? "circular" : "linear");
        const double end = 60;
        // Six windows over 60 lie 10 apart, so a width of 20 makes neighbours overlap and, in the
        // linear scan, takes the first one below 0.
        const quorvel_scan_input in = input_of(20, 6, circular, &end);
        scan_arrays a(6, positions.size());
        quorvel_scan_output out = a.output();
        quorvel_error error;
        ASSERT_EQ(quorvel_scan(&in, &out, &error), QUORVEL_OK) << error.message;
        // error was not initialised, so the empty message shows that a successful call clears it.
        EXPECT_EQ(error.message[0], '\0');

        quorvel::scan_request request;
        request.end = end;
        request.width = 20;
        request.windows = 6;
        request.circular = circular;
        const quorvel::scan_result want = quorvel::scan(positions, scores, request);
        EXPECT_EQ(out.start, want.start);
        EXPECT_EQ(out.end, want.end);
        EXPECT_EQ(a.ranks, want.ranks);
        // The default seed passed by input_of has to give the same ranks as seed 1.
        EXPECT_EQ(a.ranks, quorvel::feature_ranks(scores, quorvel::tie_break::random, 1));
        for (std::size_t k = 0; k < 6; ++k) {
            SCOPED_TRACE("window " + std::to_string(k));
            const quorvel::scan_window& w = want.windows[k];
            EXPECT_EQ(a.centre[k], w.centre);
            EXPECT_EQ(a.lo[k], w.lo);
            EXPECT_EQ(a.hi[k], w.hi);
            EXPECT_EQ(a.features[k], w.features);
            EXPECT_STREQ(quorvel_status_name(a.status[k]), std::string(quorvel::name_of(w.status)).c_str());
            // The p-values need a tested window, the median only a feature: a window that sticks
            // out but holds features has NaN p-values and still a median, while an empty one has
            // NaN for all three.
            if (w.status == quorvel::window_status::tested) {
                EXPECT_EQ(a.p_upper[k], w.p_upper);
                EXPECT_EQ(a.p_lower[k], w.p_lower);
            } else {
                EXPECT_TRUE(std::isnan(a.p_upper[k]) && std::isnan(a.p_lower[k]));
            }
            if (w.status == quorvel::window_status::empty) EXPECT_TRUE(std::isnan(a.median[k]));
            else EXPECT_EQ(a.median[k], w.median);
        }
        if (!circular) {
            EXPECT_EQ(a.status[0], QUORVEL_NOT_TESTED);  // sticks out below 0
        }
    }
}

TEST(CheckedScanAbi, RanksGivenOrOutputsSkipped) {
    const std::vector<std::int32_t> ranks = {3, 4, 1, 6, 2, 5};
    const double start = 0, end = 60;
    quorvel_scan_input in = input_of(10, 6, false, &end);
    in.start = &start;
    // Ranks take the place of the scores, and giving both would be refused.
    in.scores = nullptr;
    in.ranks = ranks.data();
    in.method = QUORVEL_SCAN_EXACT;
    std::vector<double> upper(6);
    // Outputs left null are skipped, and the call below passes no error struct either.
    quorvel_scan_output out{};
    out.p_upper = upper.data();
    ASSERT_EQ(quorvel_scan(&in, &out, nullptr), QUORVEL_OK);
    const std::vector<quorvel::scan_window> want =
        quorvel::scan(positions, ranks, 0, 60, 10, 6, false, quorvel::scan_method::exact);
    for (std::size_t k = 0; k < 6; ++k) {
        if (want[k].status == quorvel::window_status::tested) {
            EXPECT_EQ(upper[k], want[k].p_upper);
        }
    }
    EXPECT_TRUE(std::isnan(upper[3]));  // empty: the feature at 40 is on its upper edge
}

TEST(CheckedScanAbi, FeatureRanksFollowTheSeed) {
    // With all scores equal the ranks come from the seed alone, so the list below pins the random
    // order itself.
    const std::vector<double> tied = {1, 1, 1, 1, 1};
    std::vector<std::int32_t> ranks(5);
    ASSERT_EQ(quorvel_feature_ranks(tied.data(), 5, QUORVEL_TIES_RANDOM, QUORVEL_DEFAULT_SEED,
                                    ranks.data(), nullptr), QUORVEL_OK);
    EXPECT_EQ(ranks, (std::vector<std::int32_t>{3, 1, 4, 5, 2}));  // the same in every host
    ASSERT_EQ(quorvel_feature_ranks(tied.data(), 5, QUORVEL_TIES_POSITION, 0, ranks.data(), nullptr),
              QUORVEL_OK);
    EXPECT_EQ(ranks, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    // Having no features is valid, and both arrays may then be null.
    EXPECT_EQ(quorvel_feature_ranks(nullptr, 0, QUORVEL_TIES_RANDOM, 1, nullptr, nullptr), QUORVEL_OK);
}

TEST(CheckedScanAbi, RefusedCallsReturnACodeAndAMessage) {
    const double end = 60, nan = NAN;
    const std::vector<std::int32_t> ranks = {3, 4, 1, 6, 2, 5};
    struct refused {
        const char* what;
        quorvel_scan_input input;
        std::string message;
    };
    const quorvel_scan_input base = input_of(10, 6, false, &end);
    // Changes a copy of base, so each case departs from a valid input and none affects the next.
    // The input keeps pointers, so end and ranks have to outlive the cases.
    auto with = [&](auto change) {
        quorvel_scan_input in = base;
        change(in);
        return in;
    };
    const refused cases[] = {
        {"both scores and ranks", with([&](auto& in) { in.ranks = ranks.data(); }),
         "exactly one of scores and ranks must be given: both are"},
        {"neither", with([](auto& in) { in.scores = nullptr; }),
         "exactly one of scores and ranks must be given: neither is"},
        {"positions NULL", with([](auto& in) { in.positions = nullptr; }),
         "positions must not be NULL when n = 6"},
        {"n negative", with([](auto& in) { in.n = -1; }), "n must not be negative: n = -1"},
        {"ties", with([](auto& in) { in.ties = 5; }),
         "ties must be QUORVEL_TIES_RANDOM (0) or QUORVEL_TIES_POSITION (1): ties = 5"},
        {"method", with([](auto& in) { in.method = -2; }),
         "method must be QUORVEL_SCAN_CLOSED_FORM (0) or QUORVEL_SCAN_EXACT (1): method = -2"},
        {"width NaN", with([&](auto& in) { in.width = nan; }), "width must be finite: width = nan"},
        {"circular without end", with([](auto& in) { in.circular = 1, in.end = nullptr; }),
         "end or length must be given for a circular scan: the circle's length cannot be taken "
         "from the positions"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.what);
        scan_arrays a(6, 6);
        quorvel_scan_output out = a.output();
        quorvel_error error;
        EXPECT_EQ(quorvel_scan(&c.input, &out, &error), QUORVEL_INVALID_ARGUMENT);
        EXPECT_EQ(std::string(error.message), c.message);
    }
    quorvel_error error;
    quorvel_scan_output out{};
    {
        // Where the message names an argument: its name, its index and the bytes it takes.
        const std::vector<double> unsorted = {0, 4, 3.5};
        const std::vector<double> three = {1, 2, 3};
        quorvel_scan_input in = base;
        in.positions = unsorted.data();
        in.scores = three.data();
        in.n = 3;
        scan_arrays a(6, 3);
        quorvel_scan_output o = a.output();
        ASSERT_EQ(quorvel_scan(&in, &o, &error), QUORVEL_INVALID_ARGUMENT);
        EXPECT_STREQ(error.name, "positions");
        EXPECT_EQ(error.index, 2);
        ASSERT_EQ(error.references, 4);  // positions, positions[2], positions[1], sort
        const std::string message = error.message;
        // offset and length select a piece of the message itself, so a host can replace an
        // argument's name without parsing the text.
        const auto text_of = [&](const quorvel_reference& r) {
            return message.substr(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length));
        };
        EXPECT_EQ(text_of(error.reference[1]), "positions[2]");
        EXPECT_EQ(error.reference[2].index, 1);
        EXPECT_EQ(text_of(error.reference[3]), "sort");
        EXPECT_EQ(error.reference[3].index, -1);
        // An argument named as a whole has no index.
        in.positions = nullptr;
        // With n = 0 the null positions and scores are not what is reported; the missing end of
        // the circle is.
        in.n = 0;
        in.scores = nullptr;
        in.end = nullptr;
        in.circular = 1;
        in.length = nullptr;
        ASSERT_EQ(quorvel_scan(&in, &o, &error), QUORVEL_INVALID_ARGUMENT);
        EXPECT_STREQ(error.name, "end");
        EXPECT_EQ(error.index, -1);
    }
    EXPECT_EQ(quorvel_scan(nullptr, &out, &error), QUORVEL_INVALID_ARGUMENT);
    EXPECT_STREQ(error.message, "input must not be NULL");
    // The error pointer may be null on a refused call too, and the code still comes back.
    EXPECT_EQ(quorvel_scan(&base, nullptr, nullptr), QUORVEL_INVALID_ARGUMENT);
    const double score_nan[] = {1, nan};
    std::int32_t r[2];
    EXPECT_EQ(quorvel_feature_ranks(score_nan, 2, QUORVEL_TIES_RANDOM, 1, r, &error),
              QUORVEL_INVALID_ARGUMENT);
    EXPECT_STREQ(error.message, "scores must be finite: scores[1] = nan");
    // A number that is no status gives null, so a host has to check before using the name as text.
    EXPECT_EQ(quorvel_status_name(3), nullptr);
}

}  // namespace
