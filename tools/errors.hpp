// The two kinds of failure the tool reports: bad input data (exit 1) and a bad command line
// (exit 2). Input errors carry the place: file, line and column, where there is one.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <cstdio>
#include <string>
#include <string_view>

namespace quorvel::tool {

inline constexpr int exit_input_error = 1;
inline constexpr int exit_usage_error = 2;

class input_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "file:line:column: message", "file:line: message" or "file: message".
inline std::string at(const std::string& source, std::size_t line, std::size_t column,
                      const std::string& message) {
    std::string place = source;
    if (line > 0) place += ":" + std::to_string(line);
    if (column > 0) place += ":" + std::to_string(column);
    return place + ": " + message;
}

// Input text as it may be shown in a message: printable ASCII as it is, every other byte as
// \xHH, so that binary input cannot put raw bytes on a terminal. Long cells are cut short.
inline std::string quoted(std::string_view text) {
    constexpr std::size_t longest = 40;
    std::string out = "\"";
    for (std::size_t k = 0; k < text.size() && k < longest; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (text.size() > longest) out += "...";
    return out + "\"";
}

}  // namespace quorvel::tool
