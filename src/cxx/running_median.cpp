// Running lower medians through mmedian / mmedian_c, every precondition checked first.
#include <algorithm>
#include <new>

#include "checks.hpp"
#include "quorvel.h"
#include "quorvel.hpp"

namespace quorvel {

using checks::element;
using checks::fail;
using checks::text;

// Ranks need not be distinct, only lie in 0..n-1. Ranks {2, 0, 1} with a window of 2 give the
// lower medians {0, 0}.
std::vector<std::int32_t> running_median(std::span<const std::int32_t> ranks, std::int32_t window,
                                         bool circular) {
    const std::int32_t n = checks::checked_count("ranks", ranks.size());
    if (n < 1) fail("ranks must not be empty");
    if (window < 1) fail("window must be at least 1: window = " + text(window));
    // Besides meeting the export's precondition, this keeps -1 out of the input, on which the test
    // for leftovers below rests.
    for (std::size_t k = 0; k < ranks.size(); ++k)
        if (ranks[k] < 0 || ranks[k] >= n)
            fail("ranks must lie in 0.." + text(n - 1) + ": " + element("ranks", k) + " = " +
                 text(ranks[k]));
    if (circular) {
        checks::circular_window_fits(n, window);
    } else if (window > n) {
        return {};  // no window fits: no median
    }

    // -1 is never a median of ranks: any left over means the export ran out of memory.
    const std::size_t count = circular ? ranks.size() : ranks.size() - static_cast<std::size_t>(window) + 1;
    // Ten ranks and a window of 3 make 8 medians on a line and 10 on a circle.
    std::vector<std::int32_t> medians(count, -1);
    if (circular)
        mmedian_c(ranks.data(), &n, &window, medians.data());
    else
        mmedian(ranks.data(), &n, &window, medians.data());
    if (std::find(medians.begin(), medians.end(), -1) != medians.end()) throw std::bad_alloc();
    return medians;
}

std::vector<double> running_median(std::span<const double> values, std::int32_t window,
                                   bool circular) {
    if (values.empty()) fail("values must not be empty");
    checks::checked_count("values", values.size());
    checks::all_finite("values", values);
    if (window < 1) fail("window must be at least 1: window = " + text(window));
    // The window is known to be at least 1 here, so the cast to an unsigned size keeps its value.
    // A window longer than the signal gives an empty result, as for ranks.
    if (!circular && static_cast<std::size_t>(window) > values.size()) return {};
    // The options argument picks another overload; without it this function would call itself.
    return running_median(values, window, circular, median_options{});
}

}  // namespace quorvel
