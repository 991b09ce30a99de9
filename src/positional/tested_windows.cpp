/*
 * Sorts the recorded windows in place, then finds where each run of equal count, or equal count
 * and median, stops.
 */
#include "positional/tested_windows.hpp"

#include <algorithm>
#include <cstddef>

namespace quorvel::positional {

// A negative number would become a huge size in the cast, so it counts as 0.
TestedWindows::TestedWindows(std::int32_t windows) noexcept
    : records_(static_cast<std::size_t>(windows > 0 ? windows : 0)) {}

std::span<const TestedWindow> TestedWindows::grouped() noexcept {
    TestedWindow* const first = records_.get();
    TestedWindow* const end = first + recorded_;
    // Medians of tested windows come from whole ranks, so none is NaN and < orders them all.
    std::sort(first, end, [](const TestedWindow& a, const TestedWindow& b) {
        if (a.count != b.count) return a.count < b.count;
        if (a.median != b.median) return a.median < b.median;
        // std::sort is not stable; the index makes the order of ties definite.
        return a.window < b.window;
    });
    // A view into the scratch: records made after clear() overwrite it.
    return {first, end};
}

const TestedWindow* end_of_count(const TestedWindow* first, const TestedWindow* end) noexcept {
    // Read before the loop tests end, so first must not equal end.
    const std::int32_t count = first->count;
    while (first != end && first->count == count) ++first;
    return first;
}

const TestedWindow* end_of_median(const TestedWindow* first, const TestedWindow* end) noexcept {
    const std::int32_t count = first->count;
    // Under one count, medians 3.5, 3.5, 4 end at the third record.
    const double median = first->median;
    while (first != end && first->count == count && first->median == median) ++first;
    return first;
}

}  // namespace quorvel::positional
