// A table of text read from a file or standard input: TSV, CSV or white-space separated
// (decided by the first data line), lines starting with '#' and blank lines skipped, a header
// line allowed. Columns are chosen by name (needs the header) or by number from 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::tool {

struct table_row {
    std::size_t line = 0;  // 1-based line in the input
    std::vector<std::string_view> cells;
};

struct table {
    std::string source;  // the name used in messages: the path, or "<stdin>"
    std::string text;    // the whole input; the cells point into it
    std::vector<std::string> header;  // empty when the first line is data
    std::vector<table_row> rows;      // data rows only
};

// Reads the whole input ("-" is standard input) and splits it into rows; the first row is
// kept as a row until resolve_columns decides whether it is a header.
table read_table(const std::string& path);

// A column as given on the command line, by name or by number.
struct column_choice {
    column_choice(std::string option_name, std::string as_given, bool holds_numbers = true)
        : option(std::move(option_name)), given(std::move(as_given)), numeric(holds_numbers) {}

    std::string option;  // e.g. "--score", for messages
    std::string given;   // "gc" or "2"
    bool numeric;        // its cells must be numbers (they decide whether a header is there)
    std::size_t index = 0;  // resolved 0-based index
    std::string name;       // resolved name for messages: the header name or "column 2"
};

// Resolves the choices against the table and, when the first row is a header, moves it out
// of the rows: a choice by name requires a header; with numbers only, the first row is a
// header when none of its numeric cells is a number.
void resolve_columns(table& t, std::vector<column_choice*> choices);

// The number in a row's cell of a numeric column; throws input_error naming file, line and
// column when the cell is missing, is not a number, or is NaN or infinite.
double number_at(const table& t, const table_row& row, const column_choice& c);

// The raw text of a row's cell; throws input_error when the row is too short.
std::string_view cell_at(const table& t, const table_row& row, const column_choice& c);

}  // namespace quorvel::tool
