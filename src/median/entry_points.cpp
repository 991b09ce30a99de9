/*
 * Dispatches on n and w alone, never on sample values, and passes back the chosen routine's false
 * when scratch allocation failed.
 */
#include "median/entry_points.hpp"

#include "median/counting_table.hpp"
#include "median/median_of_three.hpp"
#include "median/sorted_window.hpp"

namespace quorvel::median {

bool mmedian(std::span<const std::int32_t> signal, std::int32_t w,
             std::int32_t* medians) noexcept {
    // Needs no scratch, so this path cannot fail; n < 3 writes nothing and still returns true.
    if (w == 3) {
        median_of_three(signal, medians);
        return true;
    }
    const auto n = static_cast<std::int32_t>(signal.size());
    if (prefers_sorted_window(n, w)) return sorted_mmedian(signal, w, medians);
    return table_mmedian(signal, w, medians);
}

bool mmedian_c(std::span<const std::int32_t> signal, std::int32_t w,
               std::int32_t* medians) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    // No branch for w = 3 here: n = 3001 goes to the sorted form, n = 3000 to the table.
    if (prefers_sorted_window(n, w)) return sorted_mmedian_c(signal, w, medians);
    return table_mmedian_c(signal, w, medians);
}

}  // namespace quorvel::median
