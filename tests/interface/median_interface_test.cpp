// The checked C++ interface, running medians and ranks: the same results as the exports and
// the plain reference on random inputs, and one table of every precondition with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel.h"
#include "quorvel.hpp"
#include "support/generators.hpp"
#include "support/reference.hpp"
#include "support/violations.hpp"

namespace quorvel {
namespace {

// ---- Running medians ------------------------------------------------------------------------

TEST(CheckedRunningMedian, MatchesTheExportsAndTheReference) {
    // Sizes and widths are crossed so that windows of one, of even and odd width, and wider than
    // the signal all occur for the different shapes.
    for (const testing::Shape shape : testing::all_shapes)
        for (const std::int32_t n : {1, 2, 7, 64, 1500})
            for (const std::int32_t w : {1, 2, 3, 4, 5, 17, 200, 1600}) {
                SCOPED_TRACE(std::string(testing::name_of(shape)) + " n=" + std::to_string(n) +
                             " w=" + std::to_string(w));
                // The seed depends on n and w only, so a failing combination named by the trace
                // can be rebuilt alone: n = 64 and w = 3 use seed 469.
                const std::vector<std::int32_t> x = testing::make_signal(shape, n, 7u * static_cast<unsigned>(n + w));
                // A linear window must fit inside the signal, so a wider one has to throw instead
                // of returning an empty result.
                if (w <= n)
                    EXPECT_EQ(running_median(x, w, false), testing::reference_linear(x, w));
                else
                    EXPECT_THROW(running_median(x, w, false), std::invalid_argument);
                // A circular window may wrap, up to 2n + 2: for n = 7 that is 16, so 17 is left
                // out here, while w = 1600 on n = 1500 is refused as linear but runs as circular.
                if (w <= 2 * n + 2) {
                    std::vector<std::int32_t> direct(x.size());
                    // The export takes n and w by pointer and fills a buffer supplied by the
                    // caller, here with one entry per input value.
                    mmedian_c(x.data(), &n, &w, direct.data());
                    EXPECT_EQ(running_median(x, w, true), direct);
                    EXPECT_EQ(running_median(x, w, true), testing::reference_circular(x, w));
                }
            }
}

TEST(CheckedRunningMedian, ValuesMapBackToTheLowerMedianOfTheValues) {
    std::mt19937_64 rng(11);
    // Eleven possible values for 40 entries make ties certain, and quarters are exact in binary,
    // so the results can be compared with ==.
    std::uniform_int_distribution<int> coarse(-5, 5);  // many ties
    for (const bool circular : {false, true})
        for (const std::int32_t w : {1, 2, 3, 6, 9}) {
            std::vector<double> values(40);
            for (double& v : values) v = coarse(rng) * 0.25;
            const std::vector<double> got = running_median(values, w, circular);
            const auto n = static_cast<std::int64_t>(values.size());
            // The lower median as a rank counted from 1: 2 for w = 3, and 3 for w = 6.
            const std::int64_t a = (w + 1) / 2;
            // A circular signal gives one median per value, a linear one only where the window
            // fits: 40 - 9 + 1 = 32 for w = 9.
            ASSERT_EQ(got.size(), static_cast<std::size_t>(circular ? n : n - w + 1));
            for (std::int64_t k = 0; k < static_cast<std::int64_t>(got.size()); ++k) {
                std::vector<double> window;
                for (std::int64_t t = 0; t < w; ++t) {
                    // A circular window puts its a-th entry on k, so w = 6 covers k - 2 to k + 3.
                    // A linear window starts at k.
                    const std::int64_t p = circular ? k - (a - 1) + t : k + t;
                    // In C++ the remainder of a negative number is negative, so n is added before
                    // the second remainder: p = -2 becomes 38 for n = 40.
                    window.push_back(values[static_cast<std::size_t>(((p % n) + n) % n)]);
                }
                std::sort(window.begin(), window.end());
                EXPECT_EQ(got[static_cast<std::size_t>(k)], window[static_cast<std::size_t>(a - 1)])
                    << "w=" << w << " circular=" << circular << " k=" << k;
            }
        }
}

TEST(CheckedRunningMedian, InfinitiesAreValuesLikeAnyOther) {
    const double inf = std::numeric_limits<double>::infinity();
    // The three windows sort to -inf, 1, inf, then -inf, 2, inf twice, so the infinities take part
    // in the order without being returned.
    EXPECT_EQ(running_median(std::vector<double>{1, inf, -inf, 2, inf}, 3, false),
              (std::vector<double>{1, 2, 2}));
    EXPECT_EQ(running_median(std::vector<double>{-inf, inf}, 1, true),
              (std::vector<double>{-inf, inf}));
}

// ---- Ranks ----------------------------------------------------------------------------------

TEST(Ranks, EqualValuesShareTheLowestRankAndMapBack) {
    const std::vector<double> values = {2.5, -1, 2.5, 7, -1, 2.5};
    const rank_signal s = ranks_of(values);
    // A rank is the number of smaller values, counted from 0: two values of -1 come first, so each
    // 2.5 gets 2 and 7 gets 5. Ranks 1, 3 and 4 remain unused.
    EXPECT_EQ(s.ranks, (std::vector<std::int32_t>{2, 0, 2, 5, 0, 2}));
    for (std::size_t k = 0; k < values.size(); ++k) EXPECT_EQ(s.value_of(s.ranks[k]), values[k]);
}

TEST(FeatureRanks, EachRankOnceLowestScoreFirstTiesInPositionOrder) {
    const std::vector<double> scores = {0.5, 0.1, 0.5, 0.9, 0.5};
    // Unlike ranks_of, these ranks start at 1 and none is shared: 0.1 gets 1, the three 0.5 get 2,
    // 3 and 4 from left to right, and 0.9 gets 5.
    EXPECT_EQ(feature_ranks(scores, tie_break::position), (std::vector<std::int32_t>{2, 1, 3, 5, 4}));
}

TEST(FeatureRanks, RandomTiesArePermutedOnlyAmongEqualScoresAndFollowTheSeed) {
    std::vector<double> scores(300);
    // Only seven different scores, each held by 42 or 43 features, so the tie break decides most
    // of the order.
    for (std::size_t k = 0; k < scores.size(); ++k) scores[k] = static_cast<double>(k % 7);
    const std::vector<std::int32_t> a = feature_ranks(scores, tie_break::random, 42);
    EXPECT_EQ(a, feature_ranks(scores, tie_break::random, 42));
    EXPECT_NE(a, feature_ranks(scores, tie_break::random, 43));
    EXPECT_NE(a, feature_ranks(scores, tie_break::position));
    // Leaving out the arguments must mean random ties with default_seed; changing either default
    // changes the ranks callers get.
    EXPECT_EQ(feature_ranks(scores), feature_ranks(scores, tie_break::random, default_seed));
    // Sorted, the ranks must be exactly 1 to 300, which rules out a rank given twice or left out.
    std::vector<std::int32_t> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::int32_t> one_to_n(scores.size());
    std::iota(one_to_n.begin(), one_to_n.end(), 1);
    EXPECT_EQ(sorted, one_to_n);
    // Every pair with different scores must keep its order, so the 43 features of score 0 share
    // ranks 1 to 43 among themselves.
    for (std::size_t i = 0; i < scores.size(); ++i)
        for (std::size_t j = 0; j < scores.size(); ++j)
            if (scores[i] < scores[j]) {
                ASSERT_LT(a[i], a[j]) << i << " " << j;
            }
    // The seed gives the same ranks on every platform: the draw is our own, not a library
    // distribution's.
    EXPECT_EQ(feature_ranks(std::vector<double>{1, 1, 1, 1, 1}, tie_break::random, 1),
              (std::vector<std::int32_t>{3, 1, 4, 5, 2}));
}

// ---- Preconditions --------------------------------------------------------------------------

using testing::violation;

TEST(CheckedInterface, EveryRunningMedianPreconditionThrowsNamingArgumentIndexAndValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using I = std::vector<std::int32_t>;
    using D = std::vector<double>;
    // Each entry holds a label, a call that must throw and the full message expected. The inputs
    // are otherwise valid, so that the intended check is the one that answers; rewording a message
    // means changing it here too.
    const violation cases[] = {
        {"empty signal", [] { running_median(I{}, 1, false); }, "ranks must not be empty"},
        {"window 0", [] { running_median(I{0, 1}, 0, false); }, "window must be at least 1: window = 0"},
        {"window -3", [] { running_median(I{0, 1}, -3, true); }, "window must be at least 1: window = -3"},
        {"rank too large", [] { running_median(I{0, 1, 3}, 1, false); }, "ranks must lie in 0..2: ranks[2] = 3"},
        {"negative rank", [] { running_median(I{0, -1, 2}, 1, true); }, "ranks must lie in 0..2: ranks[1] = -1"},
        {"circular window too long", [] { running_median(I{0, 1}, 7, true); },
         "window must be at most 2n + 2 = 6 for a circular signal of n = 2: window = 7"},
        {"linear window too long", [] { running_median(I{0, 1, 2}, 4, false); },
         "window must be at most n = 3 for a linear signal: window = 4"},
        {"linear window too long for the values", [] { running_median(D{1, 2, 3}, 4, false); },
         "window must be at most n = 3 for a linear signal: window = 4"},
        {"value NaN", [=] { ranks_of(D{1, nan}); }, "values must not be NaN: values[1] = nan"},
        {"value NaN in a running median", [=] { running_median(D{1, 2, nan}, 1, false); },
         "values must not be NaN with nan = raise: values[2] = nan"},
        {"rank to map back", [] { ranks_of(D{1, 2}).value_of(2); }, "rank must lie in 0..1: rank = 2"},
        {"ranks of another length",
         [] {
             std::vector<std::int32_t> ranks(1);
             // The temporary vector lives until the end of the full call, so the span over it
             // stays valid while rank_values runs.
             rank_values(std::span<const double>(D{1, 2}), ranks, std::span<double>());
         },
         "ranks must have one entry per value: 1 ranks, 2 values"},
        {"sorted longer than the values",
         [] {
             // The ranks have the right length here, leaving the length of sorted as the only
             // fault.
             std::vector<std::int32_t> ranks(2);
             D sorted(3);
             rank_values(std::span<const double>(D{1, 2}), ranks, sorted);
         },
         "sorted must have one entry per value: 3 sorted, 2 values"},
        {"score NaN", [=] { feature_ranks(D{0.5, nan}); }, "scores must be finite: scores[1] = nan"},
    };
    testing::expect_each_refused(cases);
}

}  // namespace
}  // namespace quorvel
