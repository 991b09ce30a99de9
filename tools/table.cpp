#include "table.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "errors.hpp"
#include "numbers.hpp"

namespace quorvel::tool {

namespace {

enum class separator { tab, comma, blanks };

std::string read_all(const std::string& path, const std::string& source) {
    std::ostringstream buffer;
    if (path == "-") {
        buffer << std::cin.rdbuf();
        if (std::cin.bad()) throw input_error(source + ": cannot read standard input");
        return buffer.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw input_error("cannot read " + source + ": " + std::strerror(errno));
    buffer << in.rdbuf();
    if (in.bad()) throw input_error("cannot read " + source + ": " + std::strerror(errno));
    return buffer.str();
}

bool skipped(std::string_view line) {
    const std::string_view t = trimmed(line);
    return t.empty() || line.front() == '#';
}

separator separator_of(std::string_view line) {
    if (line.find('\t') != std::string_view::npos) return separator::tab;
    if (line.find(',') != std::string_view::npos) return separator::comma;
    return separator::blanks;
}

std::vector<std::string_view> split(std::string_view line, separator sep) {
    std::vector<std::string_view> cells;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (sep == separator::blanks) {
        std::size_t k = 0;
        while (k < line.size()) {
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
            if (k == line.size()) break;
            const std::size_t first = k;
            while (k < line.size() && line[k] != ' ' && line[k] != '\t') ++k;
            cells.push_back(line.substr(first, k - first));
        }
        return cells;
    }
    const char delimiter = sep == separator::tab ? '\t' : ',';
    std::size_t first = 0;
    for (;;) {
        const std::size_t next = line.find(delimiter, first);
        cells.push_back(trimmed(line.substr(first, next - first)));
        if (next == std::string_view::npos) break;
        first = next + 1;
    }
    return cells;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string column_list(const std::vector<std::string>& header) {
    std::string list;
    for (const std::string& h : header) list += (list.empty() ? "" : ", ") + h;
    return list;
}

}  // namespace

table read_table(const std::string& path) {
    table t;
    t.source = path == "-" ? "<stdin>" : path;
    t.text = read_all(path, t.source);
    std::string_view text = t.text;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte-order mark
    std::size_t line_number = 0;
    bool have_separator = false;
    separator sep = separator::blanks;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        if (skipped(line)) continue;
        if (!have_separator) {
            sep = separator_of(line);
            have_separator = true;
        }
        t.rows.push_back({line_number, split(line, sep)});
    }
    return t;
}

void resolve_columns(table& t, std::vector<column_choice*> choices) {
    if (t.rows.empty()) throw input_error(at(t.source, 0, 0, "no data rows (the input is empty)"));
    const table_row& first = t.rows.front();
    // By name there must be a header. By number, the first row is a header when none of its
    // numeric cells is a number: a row with some numbers is data, and its bad cell an error.
    bool by_name = false;
    bool any_number = false;
    bool any_numeric = false;
    for (const column_choice* c : choices) by_name = by_name || !all_digits(c->given);
    for (column_choice* c : choices) {
        if (!all_digits(c->given)) continue;
        std::size_t number = 0;
        const auto parsed_number = std::from_chars(c->given.data(), c->given.data() + c->given.size(), number);
        if (parsed_number.ec != std::errc() || number < 1 || number > first.cells.size())
            throw input_error(at(t.source, first.line, 0,
                                 "unknown column " + c->given + " for " + c->option + ": the input has " +
                                     std::to_string(first.cells.size()) + " columns"));
        c->index = number - 1;
        if (c->numeric) {
            any_numeric = true;
            any_number = any_number || parse_number(first.cells[c->index]).outcome != parse_outcome::not_a_number;
        }
    }
    if (by_name || (any_numeric && !any_number)) {
        for (std::string_view cell : first.cells) t.header.emplace_back(trimmed(cell));
        for (column_choice* c : choices) {
            if (all_digits(c->given)) continue;
            const auto found = std::find(t.header.begin(), t.header.end(), c->given);
            if (found == t.header.end())
                throw input_error(at(t.source, first.line, 0,
                                     "unknown column \"" + c->given + "\" for " + c->option +
                                         "; the header has: " + column_list(t.header)));
            c->index = static_cast<std::size_t>(found - t.header.begin());
        }
        t.rows.erase(t.rows.begin());
        if (t.rows.empty())
            throw input_error(at(t.source, 0, 0, "no data rows (the input has only a header)"));
    }
    for (column_choice* c : choices)
        c->name = c->index < t.header.size() && !t.header[c->index].empty()
                      ? t.header[c->index]
                      : "column " + std::to_string(c->index + 1);
}

std::string_view cell_at(const table& t, const table_row& row, const column_choice& c) {
    if (c.index >= row.cells.size())
        throw input_error(at(t.source, row.line, 0,
                             "the row has " + std::to_string(row.cells.size()) + " columns, no " +
                                 c.name + " (column " + std::to_string(c.index + 1) + ")"));
    return row.cells[c.index];
}

double number_at(const table& t, const table_row& row, const column_choice& c) {
    const std::string_view cell = cell_at(t, row, c);
    const parsed p = parse_number(cell);
    const std::size_t column = c.index + 1;
    switch (p.outcome) {
        case parse_outcome::ok: return p.value;
        case parse_outcome::not_a_number:
            throw input_error(at(t.source, row.line, column,
                                 c.name + ": not a number: " + quoted(trimmed(cell))));
        case parse_outcome::not_finite: break;
    }
    throw input_error(at(t.source, row.line, column,
                         c.name + ": not a finite number: " + quoted(trimmed(cell))));
}

}  // namespace quorvel::tool
