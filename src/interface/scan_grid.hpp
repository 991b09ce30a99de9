// The window grid of the positional scans as the C++ layer lays it: the same centres, edges
// and cursors as the module's scans (the same operations in the same order, no contraction),
// with the feature count, the median and the status of every window, and the closed-form
// tails of the tested windows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvel.hpp"

namespace quorvel::detail {

// What the module's scans write for both p-values of a window they do not test.
constexpr double not_tested_marker = 1.0;
constexpr double empty_marker = 2.0;

constexpr double marker_of(window_status status) noexcept {
    return status == window_status::empty ? empty_marker : not_tested_marker;
}

// Every window of a checked linear or circular scan, p-values not yet filled in.
std::vector<scan_window> linear_grid(std::span<const double> positions,
                                     std::span<const std::int32_t> ranks, double start, double end,
                                     double width, std::int32_t windows);
std::vector<scan_window> circular_grid(std::span<const double> positions,
                                       std::span<const std::int32_t> ranks, double start,
                                       double end, double width, std::int32_t windows);

// p_upper and p_lower of the tested windows in closed form, once for each (count, median)
// that the windows share; the markers of the module elsewhere. n: the number of features.
void closed_form_tails(std::vector<scan_window>& windows, std::int32_t n);

}  // namespace quorvel::detail
