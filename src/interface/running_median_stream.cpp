// The running statistic over a signal fed in chunks. Only the order of values within a window
// matters, so each call works on the chunk alone, its ranks local to it, plus the last w - 1
// values before it: the windows that straddle two chunks come from those values and the
// chunk's first w - 1, the others from the chunk where it lies. Memory: the window's worth of
// values kept between calls and the outputs of one chunk. A call that fails leaves the stream
// unusable, whatever failed: the outputs already handed out and the values kept would no
// longer be those of one signal, so every later call throws that failure again.
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/checks.hpp"
#include "quorvel.hpp"
#include "values/running_values.hpp"

namespace quorvel {

using checks::element;
using checks::fail;

template <class T>
struct running_median_stream<T>::state {
    std::int32_t window;
    median_options options;
    std::vector<T> tail;  // the last min(seen, window - 1) values
    std::vector<T> joined;
    std::vector<T> out;
    std::int64_t seen = 0;
    std::exception_ptr failure;  // set once a call failed; every later call throws it
};

template <class T>
running_median_stream<T>::running_median_stream(std::int32_t window, const median_options& options)
    : state_(nullptr) {
    values::check_options(window, options);
    if (options.edges != edge_rule::valid)
        fail("edges must be valid for a stream, whose outputs are its whole windows as they "
             "complete: edges = " + std::string(values::name_of(options.edges)));
    if constexpr (!std::is_floating_point_v<T>) {
        if (values::outputs_real(options))
            fail("interpolation must give whole values for a stream of integers: interpolation = " +
                 std::string(values::name_of(options.interpolate)) +
                 " (a stream of float64 values takes it)");
    }
    state_ = new state{window, options, {}, {}, {}, 0, nullptr};
}

template <class T>
running_median_stream<T>::~running_median_stream() {
    delete state_;
}

template <class T>
running_median_stream<T>::running_median_stream(running_median_stream&& other) noexcept
    : state_(other.state_) {
    other.state_ = nullptr;
}

template <class T>
running_median_stream<T>& running_median_stream<T>::operator=(
    running_median_stream&& other) noexcept {
    if (this != &other) {
        delete state_;
        state_ = other.state_;
        other.state_ = nullptr;
    }
    return *this;
}

namespace {

template <class S>
S& usable(S* s) {
    if (s == nullptr) throw std::logic_error("running_median_stream: used after being moved from");
    if (s->failure) std::rethrow_exception(s->failure);
    return *s;
}

// Runs a call of the stream; a failure stays with it.
template <class S, class Call>
auto keeping_failure(S& s, Call call) {
    try {
        return call();
    } catch (...) {
        s.failure = std::current_exception();
        throw;
    }
}

template <class T>
void reject_nans(std::span<const T> chunk, std::int64_t seen, const median_options& o) {
    if constexpr (std::is_floating_point_v<T>) {
        if (o.nan != nan_policy::raise) return;
        for (std::size_t k = 0; k < chunk.size(); ++k)
            if (std::isnan(chunk[k]))
                fail("values must not be NaN with nan = raise: " +
                     element("values", static_cast<std::size_t>(seen) + k) + " = nan");
    }
}

}  // namespace

template <class T>
std::span<const T> running_median_stream<T>::update(std::span<const T> chunk) {
    state& s = usable(state_);
    return keeping_failure(s, [&]() -> std::span<const T> {
        reject_nans(chunk, s.seen, s.options);
        const auto keep = static_cast<std::size_t>(s.window - 1);
        const auto width = static_cast<std::size_t>(s.window);
        s.out.clear();
        if (s.tail.size() == keep && chunk.size() >= keep) {
            s.out.resize(chunk.size());
            if (keep > 0) {
                s.joined.assign(s.tail.begin(), s.tail.end());
                s.joined.insert(s.joined.end(), chunk.begin(),
                                chunk.begin() + static_cast<std::ptrdiff_t>(keep));
                values::running_into(std::span<const T>(s.joined), s.window, false, s.options,
                                     s.out.data());
            }
            if (chunk.size() >= width)
                values::running_into(chunk, s.window, false, s.options, s.out.data() + keep);
            s.tail.assign(chunk.end() - static_cast<std::ptrdiff_t>(keep), chunk.end());
        } else {
            s.joined.assign(s.tail.begin(), s.tail.end());
            s.joined.insert(s.joined.end(), chunk.begin(), chunk.end());
            if (s.joined.size() >= width) {
                s.out.resize(s.joined.size() - width + 1);
                values::running_into(std::span<const T>(s.joined), s.window, false, s.options,
                                     s.out.data());
            }
            const std::size_t kept = std::min(keep, s.joined.size());
            s.tail.assign(s.joined.end() - static_cast<std::ptrdiff_t>(kept), s.joined.end());
        }
        s.seen += static_cast<std::int64_t>(chunk.size());
        // The tail is the stream's only lasting copy; the joined values are not needed again.
        if (s.joined.capacity() > 4 * width) std::vector<T>().swap(s.joined);
        return s.out;
    });
}

template <class T>
void running_median_stream<T>::finish() {
    state& s = usable(state_);
    keeping_failure(s, [&] {
        if (s.seen == 0) fail("values must not be empty");
        checks::linear_window_fits(s.seen, s.window);
    });
}

template <class T>
std::int64_t running_median_stream<T>::values_seen() const {
    return state_ == nullptr ? 0 : state_->seen;
}

template class running_median_stream<double>;
template class running_median_stream<float>;
template class running_median_stream<std::int32_t>;
template class running_median_stream<std::int64_t>;

}  // namespace quorvel
