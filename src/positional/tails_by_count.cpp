#include "positional/tails_by_count.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

#include "common/scratch.hpp"
#include "common/stop.hpp"
#include "positional/log_factorial.hpp"
#include "positional/median_distribution.hpp"

namespace quorvel::positional {
namespace {

// Where a window's tails come from. P(x) = P(N + 1 - x) bit for bit (the two log-binomials
// only trade places), so every probability a window needs sits at index 2x or 2(N + 1 - x)
// of one array over the lower half of the half-grid, j = 0..N+1:
// - m <= N / 2 (the lower side): the running sum of P(0), P(0.5), ..., P(m - 0.5), which is
//   below[2m], and P(m) = pmf[2m];
// - m > N / 2 (the upper side): the sum from m + 0.5 upward, which starts at m and so is not
//   shared; its terms are pmf[2N + 1 - 2m] down to pmf[2], and P(m) = pmf[2N + 2 - 2m].
struct Needs {
    std::int64_t pmf = -1;    // highest index of pmf read
    std::int64_t below = -1;  // highest index of below read
};

// Medians outside 0..N only come from ranks outside 1..N; median_tails serves them directly.
bool served_by_arrays(std::int32_t N, double m) noexcept {
    return m >= 0.0 && m <= static_cast<double>(N);
}

bool lower_side(std::int32_t N, double m) noexcept { return !(m > static_cast<double>(N) * 0.5); }

std::int64_t twice(double m) noexcept { return static_cast<std::int64_t>(m * 2.0); }

void add_needs(Needs& needs, std::int32_t N, double m) noexcept {
    if (!served_by_arrays(N, m)) return;
    if (lower_side(N, m)) {
        needs.pmf = std::max(needs.pmf, twice(m));
        needs.below = std::max(needs.below, twice(m));
    } else {
        needs.pmf = std::max(needs.pmf, 2 * static_cast<std::int64_t>(N) + 2 - twice(m));
    }
}

// P(j / 2) for j = 0..needs.pmf and the running sums below[j] = P(0) + ... + P((j - 1) / 2),
// added in ascending order onto 0.0, for j = 0..needs.below. A P(x) of an even count is a sum
// of up to N / 2 terms, so the stop flag is read before each; false when it stopped the fill.
bool fill(const double* table, std::int32_t N, std::int32_t n, const Needs& needs,
          const common::StopFlag& stop, double* pmf, double* below) noexcept {
    const double all = log_choose(table, N, n);
    for (std::int64_t j = 0; j <= needs.pmf; ++j) {
        if (stop.requested()) return false;
        pmf[j] = median_pmf_given(table, N, n, static_cast<double>(j) * 0.5, all);
    }
    if (needs.below < 0) return true;
    below[0] = 0.0;
    for (std::int64_t j = 0; j < needs.below; ++j) below[j + 1] = below[j] + pmf[j];
    return true;
}

// The tails of one window from the filled arrays, in median_tails' order of additions.
void tails_from(const double* pmf, const double* below, std::int32_t N, std::int32_t n, double m,
                double* upper, double* lower) noexcept {
    const std::int64_t m2 = twice(m);
    if (lower_side(N, m)) {
        *upper = 1.0 - below[m2];
        *lower = pmf[m2] + below[m2];
        return;
    }
    // b = m + 0.5, m + 1, ..., N is j = 2N + 1 - 2m down to 2. Exact zeros may be left out,
    // since s + 0.0 is s: for odd n every half-whole b (odd j), and every b above N - h
    // (j < 2h + 2), which lies outside the support.
    const std::int64_t h = (n - 1) / 2;
    const std::int64_t first = 2 * static_cast<std::int64_t>(N) + 1 - m2;
    const std::int64_t last = std::max<std::int64_t>(2, 2 * h + 2);
    double s = 0.0;
    if (n % 2 == 1) {
        for (std::int64_t j = first - (first & 1); j >= last; j -= 2) s += pmf[j];
    } else {
        for (std::int64_t j = first; j >= last; --j) s += pmf[j];
    }
    *upper = pmf[first + 1] + s;
    *lower = 1.0 - s;
}

}  // namespace

void write_tails_by_count(TestedWindows& tested, const double* table, std::int32_t N,
                          double* p_upper, double* p_lower) noexcept {
    const std::span<const TestedWindow> all = tested.grouped();
    const TestedWindow* first = all.data();
    const TestedWindow* const end = first + all.size();

    // Arrays for the most demanding count, allocated once and refilled per count.
    Needs most;
    for (const TestedWindow* r = first; r != end; ++r) add_needs(most, N, r->median);
    Scratch<double> pmf(static_cast<std::size_t>(most.pmf + 1));
    Scratch<double> below(static_cast<std::size_t>(most.below + 1));
    const bool arrays = pmf.ok() && below.ok();

    // A window's tails cost up to O(N) additions and a count's arrays O(N) terms: the caller's
    // flag is read before each window and each term, and once it is set the rest is left
    // unwritten.
    const common::StopFlag stop = common::stop_flag();
    while (first != end) {
        if (stop.requested()) return;
        const std::int32_t n = first->count;
        const TestedWindow* const group_end = end_of_count(first, end);
        Needs needs;
        for (const TestedWindow* r = first; r != group_end; ++r) add_needs(needs, N, r->median);
        if (arrays && !fill(table, N, n, needs, stop, pmf.get(), below.get())) return;
        for (; first != group_end; ++first) {
            if (stop.requested()) return;
            const std::int32_t k = first->window;
            if (arrays && served_by_arrays(N, first->median)) {
                tails_from(pmf.get(), below.get(), N, n, first->median, &p_upper[k], &p_lower[k]);
            } else {
                median_tails(table, N, n, first->median, &p_upper[k], &p_lower[k]);
            }
        }
    }
}

bool write_exact_tails(TestedWindows& tested, std::int32_t N, double* p_upper,
                       double* p_lower) noexcept {
    Scratch<double> table(static_cast<std::size_t>(N < 0 ? 0 : N) + 1);
    if (!table.ok()) return false;
    log_fact_init(N < 0 ? 0 : N, table.get());
    write_tails_by_count(tested, table.get(), N, p_upper, p_lower);
    return true;
}

}  // namespace quorvel::positional
