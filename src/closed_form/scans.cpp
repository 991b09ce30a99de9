#include "closed_form/scans.hpp"

#include "closed_form/closed_form_tails.hpp"
#include "positional/window_scan.hpp"

namespace quorvel::closed_form {

bool pos_pmedian_cf(const positional::Features& features, const positional::WindowGrid& grid,
                    double* p_upper, double* p_lower) noexcept {
    const std::int32_t n = features.count < 0 ? 0 : features.count;
    return positional::scan_linear_windows(
        features, grid, p_upper, p_lower, [&](std::int32_t k, std::int32_t count, double m) {
            median_tails_cf(n, count, m, &p_upper[k], &p_lower[k]);
        });
}

bool pos_pmedian_cf_c(const positional::Features& features, const positional::WindowGrid& grid,
                      double* p_upper, double* p_lower) noexcept {
    const std::int32_t n = features.count < 0 ? 0 : features.count;
    return positional::scan_circular_windows(
        features, grid, p_upper, p_lower, [&](std::int32_t k, std::int32_t count, double m) {
            median_tails_cf(n, count, m, &p_upper[k], &p_lower[k]);
        });
}

}  // namespace quorvel::closed_form
