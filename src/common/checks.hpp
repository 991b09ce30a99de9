// Precondition checks of the checked interface: each throws std::invalid_argument with a
// message that names the argument, the offending index and its value.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::checks {

// The shortest text that reads back to the same double.
inline std::string text(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
inline std::string text(std::int64_t v) { return std::to_string(v); }
inline std::string text(std::int32_t v) { return std::to_string(v); }
inline std::string text(std::size_t v) { return std::to_string(v); }

inline std::string element(std::string_view name, std::size_t k) {
    return std::string(name) + "[" + std::to_string(k) + "]";
}

[[noreturn]] inline void fail(const std::string& message) { throw std::invalid_argument(message); }

// The exports count in int32.
inline std::int32_t checked_count(std::string_view name, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        fail(std::string(name) + " must hold at most 2147483647 values: " + text(size) +
             " given");
    return static_cast<std::int32_t>(size);
}

// A linear window lies inside the signal.
inline void linear_window_fits(std::int64_t n, std::int32_t window) {
    if (window > n)
        fail("window must be at most n = " + text(n) +
             " for a linear signal: window = " + text(window));
}

// The exports serve a circular window that reaches around the circle at most twice over.
inline void circular_window_fits(std::int32_t n, std::int32_t window) {
    const std::int64_t longest = 2 * static_cast<std::int64_t>(n) + 2;
    if (window > longest)
        fail("window must be at most 2n + 2 = " + text(longest) +
             " for a circular signal of n = " + text(n) + ": window = " + text(window));
}

inline void finite(std::string_view name, double v) {
    if (!std::isfinite(v)) fail(std::string(name) + " must be finite: " + std::string(name) +
                                " = " + text(v));
}

inline void all_finite(std::string_view name, std::span<const double> values) {
    for (std::size_t k = 0; k < values.size(); ++k)
        if (!std::isfinite(values[k]))
            fail(std::string(name) + " must be finite: " + element(name, k) + " = " +
                 text(values[k]));
}

}  // namespace quorvel::checks
