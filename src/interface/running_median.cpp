// The running statistics of the checked interface: of rank signals by the module's entry routines,
// and of values of four types through the values engine, every precondition checked first.
#include <new>

#include "common/checks.hpp"
#include "interface/running_blocks.hpp"
#include "median/entry_points.hpp"
#include "quorvel.hpp"
#include "values/running_values.hpp"

namespace quorvel {

using checks::element;
using checks::fail;
using checks::text;

// Without an options argument, std::int32_t input is taken as ranks, each below the signal's
// length; with one, the overload further down takes the same span as plain values. This form goes
// straight to the median module, past the threaded layer.
std::vector<std::int32_t> running_median(std::span<const std::int32_t> ranks, std::int32_t window,
                                         bool circular) {
    const std::int32_t n = checks::checked_count("ranks", ranks.size());
    if (n < 1) fail("ranks must not be empty");
    if (window < 1) fail("window must be at least 1: window = " + text(window));
    // The bound is the signal's own length: 5 samples allow ranks 0 to 4. Repeated ranks are not
    // refused.
    for (std::size_t k = 0; k < ranks.size(); ++k)
        if (ranks[k] < 0 || ranks[k] >= n)
            fail("ranks must lie in 0.." + text(n - 1) + ": " + element("ranks", k) + " = " +
                 text(ranks[k]));
    // The fit is checked before output_count sizes the result, and the rule differs for a circle
    // and a line.
    if (circular)
        checks::circular_window_fits(n, window);
    else
        checks::linear_window_fits(n, window);

    // The entry routines write through a bare pointer, so the vector must already have the call's
    // full output count.
    std::vector<std::int32_t> medians(
        static_cast<std::size_t>(values::output_count(n, window, circular)));
    const bool done = circular ? median::mmedian_c(ranks, window, medians.data())
                               : median::mmedian(ranks, window, medians.data());
    // The routines report failure only by returning false. Bad arguments were refused above, so
    // what is left is reported as a lack of memory.
    if (!done) throw std::bad_alloc();
    return medians;
}

std::vector<double> running_median(std::span<const double> values, std::int32_t window,
                                   bool circular) {
    // Passing default options selects the overload below, so both forms share one path.
    return running_median(values, window, circular, median_options{});
}

// The statistic of values, on the threads that options.threads asks for.
std::vector<double> running_median(std::span<const double> values, std::int32_t window,
                                   bool circular, const median_options& options) {
    // running_vector checks the layout, sizes the result and cuts the work into blocks. With a
    // window of 101 and 100000 outputs whose windows lie inside the signal, at 32768 a thread, at
    // most 3 such blocks are made, even if 8 threads are asked for.
    return threaded::running_vector<double, double>(values, window, circular, options);
}
std::vector<float> running_median(std::span<const float> values, std::int32_t window, bool circular,
                                  const median_options& options) {
    return threaded::running_vector<float, float>(values, window, circular, options);
}
// Entries here are values, not ranks, so the limit to 0..n-1 does not apply. The outputs stay
// integers, so options for which needs_real_output is true are refused; running_median_real takes
// those.
std::vector<std::int32_t> running_median(std::span<const std::int32_t> values, std::int32_t window,
                                         bool circular, const median_options& options) {
    return threaded::running_vector<std::int32_t, std::int32_t>(values, window, circular, options);
}
std::vector<std::int64_t> running_median(std::span<const std::int64_t> values, std::int32_t window,
                                         bool circular, const median_options& options) {
    return threaded::running_vector<std::int64_t, std::int64_t>(values, window, circular, options);
}

// Depends on the options alone, so a caller with integer values can choose between the integer and
// the real form before making the call.
bool needs_real_output(const median_options& options) noexcept {
    return values::outputs_real(options);
}

// Integer input with double output makes the threaded layer call the engine's running_real_into in
// place of running_into.
std::vector<double> running_median_real(std::span<const std::int32_t> values, std::int32_t window,
                                        bool circular, const median_options& options) {
    return threaded::running_vector<std::int32_t, double>(values, window, circular, options);
}
std::vector<double> running_median_real(std::span<const std::int64_t> values, std::int32_t window,
                                        bool circular, const median_options& options) {
    return threaded::running_vector<std::int64_t, double>(values, window, circular, options);
}

// out must have exactly the call's output count, which is checked before anything is written. It
// must not overlap values: blocks read samples next to their own while other threads write, and a
// failed threaded run reads the values again. After a failure out may be partly written.
void running_median_into(std::span<const double> values, std::int32_t window, bool circular,
                         const median_options& options, std::span<double> out) {
    threaded::running_span<double, double>(values, window, circular, options, out);
}
void running_median_into(std::span<const float> values, std::int32_t window, bool circular,
                         const median_options& options, std::span<float> out) {
    threaded::running_span<float, float>(values, window, circular, options, out);
}
void running_median_into(std::span<const std::int32_t> values, std::int32_t window, bool circular,
                         const median_options& options, std::span<std::int32_t> out) {
    threaded::running_span<std::int32_t, std::int32_t>(values, window, circular, options, out);
}
void running_median_into(std::span<const std::int64_t> values, std::int32_t window, bool circular,
                         const median_options& options, std::span<std::int64_t> out) {
    threaded::running_span<std::int64_t, std::int64_t>(values, window, circular, options, out);
}
void running_median_real_into(std::span<const std::int32_t> values, std::int32_t window,
                              bool circular, const median_options& options,
                              std::span<double> out) {
    threaded::running_span<std::int32_t, double>(values, window, circular, options, out);
}
void running_median_real_into(std::span<const std::int64_t> values, std::int32_t window,
                              bool circular, const median_options& options,
                              std::span<double> out) {
    threaded::running_span<std::int64_t, double>(values, window, circular, options, out);
}

// Windows over positions give one output per value, so the result is sized without a layout. The
// threaded layer's default of 32768 outputs a thread applies: 70000 values make at most 2 blocks,
// and fewer than 65536 run as one call.
template <class T, class P>
std::vector<real_output_t<T>> running_median_by(std::span<const T> values,
                                                const position_window<P>& window,
                                                const median_options& options) {
    std::vector<real_output_t<T>> out(values.size());
    threaded::running_by_into(values, window, options, out.data());
    return out;
}

// Each value type is paired with both position types, double and std::int64_t. The list must stay
// within the pairs that running_blocks.cpp instantiates for running_by_into, or linking fails.
#define QUORVEL_RUNNING_BY(T)                                                              \
    template std::vector<real_output_t<T>> running_median_by<T, double>(                   \
        std::span<const T>, const position_window<double>&, const median_options&);        \
    template std::vector<real_output_t<T>> running_median_by<T, std::int64_t>(             \
        std::span<const T>, const position_window<std::int64_t>&, const median_options&);
QUORVEL_RUNNING_BY(double)
QUORVEL_RUNNING_BY(float)
QUORVEL_RUNNING_BY(std::int32_t)
QUORVEL_RUNNING_BY(std::int64_t)
#undef QUORVEL_RUNNING_BY

}  // namespace quorvel
