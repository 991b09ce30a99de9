// The two kinds of failure the tool reports: bad input data (exit 1) and a bad command line
// (exit 2). Input errors carry the place: file, line and column, where there is one.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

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

}  // namespace quorvel::tool
