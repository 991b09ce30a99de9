/*
 * Walks the grouped windows run by run, where a run shares count and median, and copies one
 * computed pair of tails to each window in it.
 */
#include "closed_form/tails_by_median.hpp"

#include <span>

#include "closed_form/closed_form_tails.hpp"
#include "common/stop.hpp"

namespace quorvel::closed_form {

void write_tails_by_median(positional::TestedWindows& tested, std::int32_t N, double* p_upper,
                           double* p_lower) noexcept {
    const std::span<const positional::TestedWindow> all = tested.grouped();
    const positional::TestedWindow* first = all.data();
    const positional::TestedWindow* const end = first + all.size();
    // Each (count, median) costs a few microseconds: the caller's flag is read before each.
    const common::StopFlag stop = common::stop_flag();
    while (first != end) {
        // Read between runs, so a run is written whole or not at all; nothing is returned, so a
        // caller learns of an early stop only from the flag.
        if (stop.requested()) return;
        const positional::TestedWindow* const group_end = positional::end_of_median(first, end);
        double upper = 0;
        double lower = 0;
        median_tails_cf(N, first->count, first->median, &upper, &lower);
        for (; first != group_end; ++first) {
            // The output is addressed by window index, not list position, so grouping may reorder
            // the windows.
            p_upper[first->window] = upper;
            p_lower[first->window] = lower;
        }
    }
}

}  // namespace quorvel::closed_form
