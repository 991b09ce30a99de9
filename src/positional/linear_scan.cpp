/*
 * Runs exact_scan over the linear grid; when laying the grid returns false, the scan returns false
 * too and writes no grouped tails.
 */
#include "positional/linear_scan.hpp"

#include "positional/exact_scan.hpp"
#include "positional/window_grid.hpp"

namespace quorvel::positional {

bool pos_pmedian(const Features& features, const WindowGrid& grid, double* p_upper,
                 double* p_lower) noexcept {
    return exact_scan(features, grid, p_upper, p_lower, [&](auto&& visit) {
        return lay_linear_grid<SelectedMedians>(features, grid, MediansOf::tested_windows, visit);
    });
}

}  // namespace quorvel::positional
