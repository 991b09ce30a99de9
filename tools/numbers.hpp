// Numbers in and out: cells read with std::from_chars, doubles written as the shortest text
// that reads back to the same double (std::to_chars).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::tool {

inline void append_number(std::string& out, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

inline void append_number(std::string& out, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

inline std::string number_text(double v) {
    std::string s;
    append_number(s, v);
    return s;
}

// A cell without surrounding blanks (and without the quotes of a quoted CSV cell).
inline std::string_view trimmed(std::string_view cell) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!cell.empty() && blank(cell.front())) cell.remove_prefix(1);
    while (!cell.empty() && blank(cell.back())) cell.remove_suffix(1);
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') cell = cell.substr(1, cell.size() - 2);
    return cell;
}

enum class parse_outcome { ok, not_a_number, not_finite };

struct parsed {
    parse_outcome outcome;
    double value;
};

// The whole cell must be one decimal number; "nan", "inf" and numbers too large for a double
// are numbers, but not finite ones.
inline parsed parse_number(std::string_view cell) {
    cell = trimmed(cell);
    if (!cell.empty() && cell.front() == '+') cell.remove_prefix(1);
    if (cell.empty() || cell.front() == '+') return {parse_outcome::not_a_number, 0};
    double v = 0;
    const auto r = std::from_chars(cell.data(), cell.data() + cell.size(), v);
    if (r.ptr != cell.data() + cell.size()) return {parse_outcome::not_a_number, 0};
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone then; strtod tells overflow (not finite) from underflow
        // (a number that reads as the nearest tiny double or zero).
        const std::string text(cell);
        const double near = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(near)) return {parse_outcome::not_finite, near};
        return {parse_outcome::ok, near};
    }
    if (r.ec != std::errc()) return {parse_outcome::not_a_number, 0};
    if (!std::isfinite(v)) return {parse_outcome::not_finite, v};
    return {parse_outcome::ok, v};
}

}  // namespace quorvel::tool
