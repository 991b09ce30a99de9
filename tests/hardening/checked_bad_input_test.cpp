// Malformed input at the checked C++ interface, the cases its own precondition tables do not
// list: each throws std::invalid_argument with exactly this message, before any export runs.
// Results come back by value, so a rejected call cannot half-write one: a variable that held
// a result keeps it when a later call assigned to it throws.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel.hpp"
#include "support/violations.hpp"

namespace quorvel {
namespace {

using I = std::vector<std::int32_t>;
using D = std::vector<double>;

using testing::violation;

TEST(CheckedInterfaceBadInput, EachCaseThrowsItsExactMessage) {
    const double inf = INFINITY;
    const D pos = {0, 10, 10, 25, 40, 59};
    const I rk = {3, 4, 1, 6, 2, 5};
    const violation cases[] = {
        {"negative windows", [=] { scan(pos, rk, 0, 60, 10, -5, false); },
         "windows must be at least 1: windows = -5"},
        {"windows INT32_MIN", [=] { scan(pos, rk, 0, 60, 10, INT32_MIN, true); },
         "windows must be at least 1: windows = -2147483648"},
        {"width infinite", [=] { scan(pos, rk, 0, 60, inf, 6, false); }, "width must be finite: width = inf"},
        {"start -inf", [=] { scan(pos, rk, -inf, 60, 10, 6, false); }, "start must be finite: start = -inf"},
        {"position infinite", [=] { scan(D{0, inf}, I{1, 2}, 0, 60, 10, 6, false); },
         "positions must be finite: positions[1] = inf"},
        {"rank 0", [=] { scan(D{0, 1}, I{0, 1}, 0, 60, 10, 6, false); },
         "ranks must be a permutation of 1..2: ranks[0] = 0 is outside 1..2"},
        {"rank INT32_MIN", [] { running_median(I{0, INT32_MIN}, 1, false); },
         "ranks must lie in 0..1: ranks[1] = -2147483648"},
        {"circular window INT32_MAX", [] { running_median(I{0, 1}, INT32_MAX, true); },
         "window must be at most 2n + 2 = 6 for a circular signal of n = 2: window = 2147483647"},
        {"values, window 0", [] { running_median(D{1, 2}, 0, true); }, "window must be at least 1: window = 0"},
        {"values, circular window too long", [] { running_median(D{1, 2}, 7, true); },
         "window must be at most 2n + 2 = 6 for a circular signal of n = 2: window = 7"},
        {"values empty", [] { running_median(D{}, 1, false); }, "values must not be empty"},
        {"tie break outside its enum", [] { feature_ranks(D{1, 2}, static_cast<tie_break>(7)); },
         "ties must be position or random: ties = 7"},
        {"rank -1 to map back", [] { (void)ranks_of(D{1, 2}).value_of(-1); }, "rank must lie in 0..1: rank = -1"},
        {"ranks to map back", [] { (void)ranks_of(D{1, 2}).values_of(I{0, 5}); },
         "ranks must lie in 0..1: ranks[1] = 5"},
    };
    testing::expect_each_refused(cases);
}

TEST(CheckedInterfaceBadInput, ARejectedCallLeavesTheCallersResultAsItWas) {
    const D pos = {0, 10, 10, 25, 40, 59};
    const I rk = {3, 4, 1, 6, 2, 5};
    std::vector<scan_window> windows = scan(pos, rk, 0, 60, 10, 6, false);
    const std::vector<scan_window> kept = windows;
    EXPECT_THROW(windows = scan(pos, I{3, 4, 1, 6, 3, 5}, 0, 60, 10, 6, false), std::invalid_argument);
    ASSERT_EQ(windows.size(), kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        EXPECT_EQ(windows[k].p_upper, kept[k].p_upper) << k;
        EXPECT_EQ(windows[k].p_lower, kept[k].p_lower) << k;
        EXPECT_EQ(windows[k].status, kept[k].status) << k;
    }

    std::vector<std::int32_t> medians = running_median(I{4, 0, 3, 1, 2}, 3, false);
    EXPECT_THROW(medians = running_median(I{4, 0, 3, 1, 9}, 3, false), std::invalid_argument);
    EXPECT_EQ(medians, (I{3, 1, 2}));
}

}  // namespace
}  // namespace quorvel
