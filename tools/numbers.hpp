// Numbers in and out: cells read with std::from_chars; doubles written as integers when they
// are whole and below 2^53 in magnitude (so coordinates stay usable in BED files and awk), and
// otherwise as the shortest text that reads back to the same double (std::to_chars).
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::tool {

// 2^53: every whole number up to it is a double, and beyond it neighbouring ones share one.
inline constexpr double exact_integer_limit = 9007199254740992.0;

inline void append_number(std::string& out, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

inline void append_number(std::string& out, double v) {
    // -0 keeps its sign, which the integer text would lose.
    if (v == std::trunc(v) && std::fabs(v) < exact_integer_limit && !(v == 0 && std::signbit(v))) {
        append_number(out, static_cast<std::int64_t>(v));
        return;
    }
    char buf[32];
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

// The texts of a missing value: NA, NaN in any case (what from_chars reads as NaN) and an
// empty cell.
inline bool missing_text(std::string_view cell) {
    cell = trimmed(cell);
    if (cell.empty() || cell == "NA") return true;
    if (cell.front() == '+' || cell.front() == '-') cell.remove_prefix(1);
    if (cell.size() != 3) return false;
    const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    return lower(cell[0]) == 'n' && lower(cell[1]) == 'a' && lower(cell[2]) == 'n';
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

// The whole number a decimal text names, as its digits without leading zeros ("" for zero), or
// nothing when the text names a fraction. The text is a number that from_chars has read.
inline std::optional<std::string> whole_digits(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    const std::size_t k = std::min(text.find_first_of("eE"), text.size());
    const std::string_view mantissa = text.substr(0, k);
    const std::size_t point = mantissa.find('.');
    long long exponent = point == std::string_view::npos
                             ? 0
                             : -static_cast<long long>(mantissa.size() - point - 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    if (k < text.size()) {
        long long e = 0;
        std::string_view rest = text.substr(k + 1);
        if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
        const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), e);
        if (r.ec != std::errc() || e > 400 || e < -400) return std::nullopt;
        exponent += e;
    }
    const std::size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "" : digits.substr(first);
    for (; exponent < 0; ++exponent) {
        if (digits.empty()) return digits;
        if (digits.back() != '0') return std::nullopt;
        digits.pop_back();
    }
    if (!digits.empty()) digits.append(static_cast<std::size_t>(exponent), '0');
    return digits;
}

// Whether a number read from a cell keeps the whole number its text names. Below 2^53 every
// whole number is a double. Beyond it a text that names another number than the double it
// reads as was rounded, and a plain integer text there is refused too: its neighbours round to
// the same double, so distinct positions would merge.
inline bool keeps_whole_number(std::string_view cell, double v) {
    if (std::fabs(v) < exact_integer_limit) return true;
    const std::string_view text = trimmed(cell);
    const std::optional<std::string> digits = whole_digits(text);
    if (!digits) return false;
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, 0);
    if (r.ec != std::errc() || std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)) != *digits)
        return false;
    const bool integer_text = text.find_first_of(".eE") == std::string_view::npos;
    return !(integer_text && std::fabs(v) > exact_integer_limit);
}

}  // namespace quorvel::tool
