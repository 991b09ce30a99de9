// The running order statistic of values of four types, as the C++ overloads, the stream and
// the C ABI call it: into the caller's array or into a vector of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quorvel.hpp"
#include "values/window_reads.hpp"

namespace quorvel::values {

// n - window + 1 (linear) or n (circular); -1 when no call with these sizes is valid.
std::int64_t output_count(std::int64_t n, std::int32_t window, bool circular) noexcept;

// The same under an edge rule: n for the linear edges partial and nan (any window >= 1).
std::int64_t output_count(std::int64_t n, std::int32_t window, bool circular,
                          edge_rule edges) noexcept;

// Checks every argument (throwing std::invalid_argument that names it) and writes
// output_count(values.size(), window, circular, options.edges) outputs into out. running_into
// refuses integer values under options that need_real_output; running_real_into takes them.
template <class T>
void running_into(std::span<const T> values, std::int32_t window, bool circular,
                  const median_options& options, T* out);
template <class T>
void running_real_into(std::span<const T> values, std::int32_t window, bool circular,
                       const median_options& options, real_t<T>* out);

// The same into a vector of the outputs, sized once every argument has passed.
template <class T>
std::vector<T> running_vector(std::span<const T> values, std::int32_t window, bool circular,
                              const median_options& options);
template <class T>
std::vector<real_t<T>> running_real_vector(std::span<const T> values, std::int32_t window,
                                           bool circular, const median_options& options);

// Windows over positions: values.size() outputs, as quorvel.hpp's running_median_by says.
template <class T, class P>
void running_by_into(std::span<const T> values, const position_window<P>& window,
                     const median_options& options, real_t<T>* out);

// The checks of running_into that do not look at the values (nor at circular and n).
void check_options(std::int32_t window, const median_options& options);
// The checks of a statistic that hold for any window: order, quantile, nan, min_count and the
// choices' codes.
void check_statistic(const median_options& options);

// Whether integer values need double outputs under these options (quorvel.hpp).
bool outputs_real(const median_options& options) noexcept;

// How many samples before the sample it belongs to a linear window of w starts.
std::int64_t lead_of(alignment align, std::int32_t window) noexcept;

std::string_view name_of(alignment align) noexcept;
std::string_view name_of(edge_rule edges) noexcept;
std::string_view name_of(interpolation interpolate) noexcept;

// Where a running statistic's windows lie: count outputs, output k belonging to sample
// first + k, over the window that starts lead samples before that sample (cut to the signal
// with edges partial or nan; modulo n on a circle).
struct running_layout {
    std::int64_t count;
    std::int64_t lead;
    std::int64_t first;
};

// The layout of a call over n values; throws, as running_into would, when no such call is
// valid.
running_layout layout_of_running(std::int64_t n, std::int32_t window, bool circular);
running_layout layout_of_running(std::int64_t n, std::int32_t window, bool circular,
                                 const median_options& options);

}  // namespace quorvel::values
