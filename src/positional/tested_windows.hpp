// The tested windows of one scan call, recorded while the grid is laid and grouped for their
// tails afterwards: the tails of a window depend on N, its count and its median only, so the
// exact tails share their probabilities within a count and the closed-form ones are computed
// once per count and median.
#pragma once

#include <cstdint>
#include <span>

#include "common/scratch.hpp"

namespace quorvel::positional {

// A tested window: its index, its count (1..N-1) and its median.
struct TestedWindow {
    std::int32_t window;
    std::int32_t count;
    double median;
};

// Scratch for `windows` records, taken once per call; when it cannot be had, ok() is false
// and nothing may be recorded.
class TestedWindows {
public:
    explicit TestedWindows(std::int32_t windows) noexcept;

    [[nodiscard]] bool ok() const noexcept { return records_.ok(); }

    // Records window k (requires ok() and fewer than `windows` records so far).
    void record(std::int32_t window, std::int32_t count, double median) noexcept {
        records_[static_cast<std::size_t>(recorded_++)] = {window, count, median};
    }

    // Forgets every record, keeping the scratch: the next block of windows records anew.
    void clear() noexcept { recorded_ = 0; }

    // The records ordered by count, by median within a count and by window within a median,
    // so that the windows of a count, and of a count and median, lie next to each other.
    [[nodiscard]] std::span<const TestedWindow> grouped() noexcept;

private:
    Scratch<TestedWindow> records_;
    std::int32_t recorded_ = 0;
};

// The end of the group that begins at `first` in grouped records ending at `end`: of the
// windows with first's count, and of those with its count and median.
[[nodiscard]] const TestedWindow* end_of_count(const TestedWindow* first,
                                               const TestedWindow* end) noexcept;
[[nodiscard]] const TestedWindow* end_of_median(const TestedWindow* first,
                                                const TestedWindow* end) noexcept;

}  // namespace quorvel::positional
