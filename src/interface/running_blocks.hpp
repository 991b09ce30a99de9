// The running statistic of values on the threads that options.threads asks for. The outputs
// are cut into blocks; each block reads its samples with the w - 1 of the next block that its
// last windows reach, and writes only its own outputs, so that the outputs are those of one
// thread, bit for bit, for any thread count. The values engine runs each block as it runs a
// whole signal; the threads are this layer's, never the engine's or the module's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quorvel.hpp"

namespace quorvel::threaded {

// A thread is started only for at least this many outputs of its own: below it, starting and
// joining it (tens of microseconds, hundreds on a busy machine) costs more than its share of
// the windows saves (bench_values, threads/least/...). The windows under 15 cost a nanosecond
// or two an output and need eight times as many.
inline constexpr std::size_t least_outputs_per_thread(std::int32_t window) noexcept {
    return window < 15 ? std::size_t{1} << 18 : std::size_t{1} << 15;
}

// values::running_into (O = T) or values::running_real_into (O = real_output_t<T>), with their
// checks and messages: a failure in any block is reported as the one-thread call reports it.
template <class T, class O>
void running_into(std::span<const T> values, std::int32_t window, bool circular,
                  const median_options& options, O* out);

// The same with another least count of outputs a thread (at least 1), so that a test can cut
// short signals into many blocks.
template <class T, class O>
void running_into(std::span<const T> values, std::int32_t window, bool circular,
                  const median_options& options, O* out, std::size_t least_per_thread);

// values::running_by_into, windows over positions, on the threads that options.threads asks
// for: the same outputs and failures. least_per_thread as above.
template <class T, class P>
void running_by_into(std::span<const T> values, const position_window<P>& window,
                     const median_options& options, real_output_t<T>* out,
                     std::size_t least_per_thread = least_outputs_per_thread(15));

// The same into a vector of the outputs, sized once the call's sizes have passed.
template <class T, class O>
std::vector<O> running_vector(std::span<const T> values, std::int32_t window, bool circular,
                              const median_options& options);

// The same into the caller's span, which must hold exactly the call's outputs.
template <class T, class O>
void running_span(std::span<const T> values, std::int32_t window, bool circular,
                  const median_options& options, std::span<O> out);

}  // namespace quorvel::threaded
