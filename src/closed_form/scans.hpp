// Both positional scans with the tails in closed form: the window grid of the exact scans,
// each tested window's tails from closed_form_tails.
#pragma once

#include "positional/scan_types.hpp"

namespace quorvel::closed_form {

// As quorvel::positional::pos_pmedian and pos_pmedian_c, with the tails of median_tails_cf.
// Return false, having written nothing, when the N offsets cannot be allocated.
[[nodiscard]] bool pos_pmedian_cf(const positional::Features& features,
                                  const positional::WindowGrid& grid, double* p_upper,
                                  double* p_lower) noexcept;
[[nodiscard]] bool pos_pmedian_cf_c(const positional::Features& features,
                                    const positional::WindowGrid& grid, double* p_upper,
                                    double* p_lower) noexcept;

}  // namespace quorvel::closed_form
