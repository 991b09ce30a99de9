// The running order statistic of values of four types, as the C++ overloads, the stream and
// the C ABI call it: into the caller's array or into a vector of its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvel.hpp"

namespace quorvel::values {

// n - window + 1 (linear) or n (circular); -1 when no call with these sizes is valid.
std::int64_t output_count(std::int64_t n, std::int32_t window, bool circular) noexcept;

// Checks every argument (throwing std::invalid_argument that names it) and writes
// output_count(values.size(), window, circular) outputs into out.
template <class T>
void running_into(std::span<const T> values, std::int32_t window, bool circular,
                  const median_options& options, T* out);

// The same into a vector of the outputs, sized once every argument has passed.
template <class T>
std::vector<T> running_vector(std::span<const T> values, std::int32_t window, bool circular,
                              const median_options& options);

// The checks of running_into that do not look at the values.
void check_options(std::int32_t window, const median_options& options);

// Where a running statistic's windows lie: count outputs, output k over the window that
// starts lead samples before sample k (0 for a linear signal).
struct running_layout {
    std::int64_t count;
    std::int64_t lead;
};

// The layout of a call over n values; throws, as running_into would, when no such call is
// valid.
running_layout layout_of_running(std::int64_t n, std::int32_t window, bool circular);

}  // namespace quorvel::values
