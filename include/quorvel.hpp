// Quorvel, the checked C++ interface.
//
// A layer over the seven exports of quorvel.h that takes spans, returns vectors and checks
// every precondition of the export it calls before calling it. A violation throws
// std::invalid_argument whose message names the argument, the offending index and its value,
// for example "positions must be non-decreasing: positions[17] = 3.5 < positions[16] = 4".
// NaN and infinity are rejected wherever a double is read. When an export could not get its
// scratch memory (it then writes nothing more) the call throws std::bad_alloc.
//
// Link the target Quorvel::quorvel_cxx (static), which links the module Quorvel::Quorvel and
// the companion library Quorvel::QuorvelClosedForm.
#ifndef QUORVEL_HPP
#define QUORVEL_HPP

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel {

// ---- Running medians ------------------------------------------------------------------------

// Running lower median of a rank signal (every value in 0..n-1, n = ranks.size() >= 1) over
// windows of `window` samples (>= 1). Linear: n - window + 1 medians, element k being the lower
// median of ranks[k .. k+window-1]; empty when window > n. Circular: n medians, element k
// being the lower median of the window centred on sample k (one sample further forward than
// back for an even window); window <= 2n + 2.
std::vector<std::int32_t> running_median(std::span<const std::int32_t> ranks, std::int32_t window,
                                         bool circular);

// Values turned into a rank signal: ranks[k] = the number of values smaller than values[k]
// (0..n-1, equal values sharing the lowest rank), with the sorted values to map a rank back:
// the value of rank r is sorted[r]. Because the ranks keep the order of the values, the lower
// median of a window of ranks is the rank of the lower median of the same window of values.
struct rank_signal {
    std::vector<std::int32_t> ranks;
    std::vector<double> sorted;

    // The value that rank r stands for; throws when r is outside 0..n-1.
    double value_of(std::int32_t r) const;
    // The values that a vector of ranks (medians, for example) stands for.
    std::vector<double> values_of(std::span<const std::int32_t> rs) const;
};

rank_signal ranks_of(std::span<const double> values);

// Running lower median of arbitrary finite values: ranks_of, running_median, values_of.
std::vector<double> running_median(std::span<const double> values, std::int32_t window,
                                   bool circular);

// ---- Feature ranks --------------------------------------------------------------------------

// How equal scores are ordered: by their order in the input (features come in position
// order), or at random from a seed (the same seed gives the same ranks on every platform).
enum class tie_break { position, random };

// Ranks 1..N of the scores, each once, the lowest score rank 1.
std::vector<std::int32_t> feature_ranks(std::span<const double> scores,
                                        tie_break ties = tie_break::position,
                                        std::uint64_t seed = 0);

// ---- Positional scans -----------------------------------------------------------------------

enum class window_status {
    tested,      // p_upper and p_lower are the exact tail probabilities of the window median
    not_tested,  // the window sticks out of a linear range, or holds every feature
    empty        // the window holds no feature
};

std::string_view name_of(window_status status);  // "tested", "not_tested", "empty"

struct scan_window {
    double centre = 0;
    double lo = 0;  // features with lo <= position < hi belong to the window
    double hi = 0;
    std::int64_t features = 0;  // for a circular window holding N or more, as the scan counts
    double median = 0;          // the middle rank or the mean of the two middle ranks; NaN if empty
    double p_upper = 0;         // P(M >= median), or the export's marker when not tested
    double p_lower = 0;         // P(M <= median), likewise
    window_status status = window_status::empty;
};

// How the two tails of a window are computed. exact: the module's exact sums (pos_pmedian,
// pos_pmedian_c). closed_form: the companion library's hypergeometric tails (pos_pmedian_cf,
// pos_pmedian_cf_c), within about 1e-12 relative of the exact rational tails (the exact sums
// round by more as N grows: a few 1e-11 at N = 3000) and fast when N is in the hundreds of
// thousands or more. The grid, the counts, the medians and the statuses are the same either way.
enum class scan_method { exact, closed_form };

std::string_view name_of(scan_method method);  // "exact", "closed-form"

// The positional scan of features with ranks (a permutation of 1..N) at positions
// (non-decreasing, finite): `windows` (>= 1) windows of `width` (>= 0) centred on the
// midpoints of equal cells of [start, end) (start < end). Linear: features may lie outside the
// range. Circular: [start, end) is a circle and every position lies in it.
std::vector<scan_window> scan(std::span<const double> positions,
                              std::span<const std::int32_t> ranks, double start, double end,
                              double width, std::int32_t windows, bool circular,
                              scan_method method = scan_method::exact);

// The same scan on scores: feature_ranks(scores, ties, seed), then scan.
std::vector<scan_window> scan(std::span<const double> positions, std::span<const double> scores,
                              double start, double end, double width, std::int32_t windows,
                              bool circular, tie_break ties = tie_break::position,
                              std::uint64_t seed = 0, scan_method method = scan_method::exact);

}  // namespace quorvel

#endif  // QUORVEL_HPP
