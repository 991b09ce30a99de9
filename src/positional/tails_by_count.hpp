// The tails of many windows at once, grouped by their count: within one scan call every
// probability P(x) of a count is computed once, and the lower-side running sums, which always
// start at 0.0 and run upward, are shared between the windows of that count. Every output has
// the bits that median_tails gives the same window.
#pragma once

#include <cstdint>

#include "common/scratch.hpp"

namespace quorvel::positional {

// A tested window recorded by the scan's first pass: its index, its count (1..N-1) and its
// median.
struct TestedWindow {
    std::int32_t window;
    std::int32_t count;
    double median;
};

// The windows of one call waiting for their tails. Scratch for `windows` records, taken
// once per call; when it cannot be had, ok() is false and the scan computes each window's
// tails on the spot instead, with the same bits.
class TailsByCount {
public:
    explicit TailsByCount(std::int32_t windows) noexcept;

    [[nodiscard]] bool ok() const noexcept { return records_.ok(); }

    // Records window k (requires ok() and fewer than `windows` records so far).
    void record(std::int32_t window, std::int32_t count, double median) noexcept {
        records_[static_cast<std::size_t>(recorded_++)] = {window, count, median};
    }

    // Writes the upper and lower tail of every recorded window into p_upper[window] and
    // p_lower[window], with the log-factorial table of N. Allocates the per-count arrays
    // (at most N + 2 and N + 1 doubles, as far as the medians need) once; without them each
    // window's tails come from median_tails.
    void write(const double* table, std::int32_t N, double* p_upper, double* p_lower) noexcept;

private:
    Scratch<TestedWindow> records_;
    std::int32_t recorded_ = 0;
};

}  // namespace quorvel::positional
