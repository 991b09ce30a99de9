#include "positional/linear_scan.hpp"

#include "positional/exact_scan.hpp"
#include "positional/window_scan.hpp"

namespace quorvel::positional {

bool pos_pmedian(const Features& features, const WindowGrid& grid, double* p_upper,
                 double* p_lower) noexcept {
    return exact_scan(features, grid, p_upper, p_lower, [&](auto&& tails) {
        return scan_linear_windows(features, grid, p_upper, p_lower, tails);
    });
}

}  // namespace quorvel::positional
