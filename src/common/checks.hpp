// Precondition checks of the checked interface: each throws argument_error (a
// std::invalid_argument) with a message that names the argument, the offending index and its
// value, and records where the message names an argument so that hosts can show it in their
// own terms.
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
#include <utility>
#include <vector>

#include "quorvel.hpp"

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

// element() and named() wrap the reference in two bytes no message holds otherwise; fail()
// takes them out again and keeps where the reference stood, so every message is built as
// plain text and its references come along without a second description of it.
inline constexpr char reference_open = '\x1f';
inline constexpr char reference_close = '\x1e';

// "name[k]": element k of an argument.
inline std::string element(std::string_view name, std::size_t k) {
    return reference_open + std::string(name) + "[" + std::to_string(k) + "]" + reference_close;
}

// An argument named as a whole, where it is not the word a message opens with.
inline std::string named(std::string_view name) {
    return reference_open + std::string(name) + reference_close;
}

namespace detail {

inline bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline argument_reference reference_to(std::string_view inner, std::size_t offset) {
    argument_reference r;
    r.offset = offset;
    r.length = inner.size();
    const std::size_t bracket = inner.find('[');
    if (bracket != std::string_view::npos && inner.back() == ']') {
        r.name = std::string(inner.substr(0, bracket));
        r.index = std::stoll(std::string(inner.substr(bracket + 1, inner.size() - bracket - 2)));
    } else {
        r.name = std::string(inner);
    }
    return r;
}

}  // namespace detail

// A message about one argument opens with it ("width must be ..."): that word is the first
// reference unless element() or named() already put one there.
[[noreturn]] inline void fail(const std::string& marked) {
    std::string message;
    message.reserve(marked.size());
    std::vector<argument_reference> references;
    for (std::size_t k = 0; k < marked.size(); ++k) {
        if (marked[k] != reference_open) {
            message += marked[k];
            continue;
        }
        const std::size_t close = marked.find(reference_close, k + 1);
        if (close == std::string::npos) break;
        const std::string_view inner = std::string_view(marked).substr(k + 1, close - k - 1);
        references.push_back(detail::reference_to(inner, message.size()));
        message += inner;
        k = close;
    }
    std::size_t subject = 0;
    while (subject < message.size() && detail::is_name_char(message[subject])) ++subject;
    const bool opens_with_name = subject > 0 && message.compare(subject, 6, " must ") == 0;
    if (opens_with_name && (references.empty() || references.front().offset > 0))
        references.insert(references.begin(),
                          detail::reference_to(std::string_view(message).substr(0, subject), 0));
    throw argument_error(message, std::move(references));
}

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
    if (!std::isfinite(v)) fail(std::string(name) + " must be finite: " + named(name) + " = " + text(v));
}

inline void all_finite(std::string_view name, std::span<const double> values) {
    for (std::size_t k = 0; k < values.size(); ++k)
        if (!std::isfinite(values[k]))
            fail(std::string(name) + " must be finite: " + element(name, k) + " = " +
                 text(values[k]));
}

}  // namespace quorvel::checks
