/*
 * The linear and circular scans differ only in the grid they lay: both feed each tested window's
 * count and median to one callback, which writes the two tails at that window's index.
 */
#include "closed_form/scans.hpp"

#include "closed_form/closed_form_tails.hpp"
#include "positional/window_grid.hpp"

namespace quorvel::closed_form {
namespace {

using positional::MediansOf;
using positional::SelectedMedians;

// Each tested window's tails on the spot; the grid writes the markers of the others.
auto tails_into(const positional::Features& features, double* p_upper, double* p_lower) noexcept {
    // A negative feature count becomes 0, so -3 gives N = 0 in the tail formulas.
    const std::int32_t n = features.count < 0 ? 0 : features.count;
    // Captured by value, because the callback outlives this function's locals; the two output
    // arrays must stay valid until the scan ends.
    return [n, p_upper, p_lower](std::int32_t k, std::int32_t count, double m) {
        median_tails_cf(n, count, m, &p_upper[k], &p_lower[k]);
    };
}

}  // namespace

bool pos_pmedian_cf(const positional::Features& features, const positional::WindowGrid& grid,
                    double* p_upper, double* p_lower) noexcept {
    auto tails = tails_into(features, p_upper, p_lower);
    return positional::lay_linear_grid<SelectedMedians>(
        features, grid, MediansOf::tested_windows,
        positional::marking_untested(p_upper, p_lower, tails));
}

bool pos_pmedian_cf_c(const positional::Features& features, const positional::WindowGrid& grid,
                      double* p_upper, double* p_lower) noexcept {
    auto tails = tails_into(features, p_upper, p_lower);
    return positional::lay_circular_grid<SelectedMedians>(
        features, grid, MediansOf::tested_windows,
        positional::marking_untested(p_upper, p_lower, tails));
}

}  // namespace quorvel::closed_form
