// A table of text read from a file or standard input, one row at a time: TSV, CSV (with its
// quoting rules: quoted cells, "" for a quote, separators and line ends inside quotes) or
// white-space separated, decided by the first data line; a line whose first character is '#'
// is a comment, a line that opens with the word track or browser (a genome browser's, in BED
// and bedGraph files) and a blank line are no rows; a header line is allowed. Lines end with LF, CRLF
// or (old Mac files) CR alone; UTF-8 is read, with or without a byte-order mark, and UTF-16
// is refused by name. Columns are chosen by name
// (needs the header) or by number from 1. Only the current row is held, so any length of input
// reads in the memory of its longest line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::tool {

struct table_row {
    std::size_t line = 0;  // 1-based line in the input where the row begins
    std::vector<std::string_view> cells;
};

// Reads rows from a path ("-" is standard input). Rows are valid until the next call of next().
class table_reader {
  public:
    explicit table_reader(const std::string& path);
    ~table_reader();
    table_reader(const table_reader&) = delete;
    table_reader& operator=(const table_reader&) = delete;

    const std::string& source() const { return source_; }  // for messages: the path or "<stdin>"
    bool seekable() const { return seekable_; }  // a regular file, which can be read again
    const std::vector<std::string>& header() const { return header_; }  // empty: no header line

    // The next data row, or nullptr at the end of the input.
    const table_row* next();
    // Starts again from the first data row (a seekable input only).
    void rewind();
    // In a table of one column (by its header, or else its first row), from now on a blank line
    // between data rows is a row of one empty cell (a missing value), at its own line; blank
    // lines after the last data row are no rows. Called once the columns are resolved.
    void blank_lines_as_empty_cells_in_one_column() {
        blank_cells_ = header_taken_ ? header_.size() == 1 : row_.cells.size() == 1;
    }

  private:
    friend void resolve_columns(table_reader& r, std::vector<struct column_choice*> choices);

    bool read_line(std::string_view& line);
    void find_line_end();
    bool fill();
    void split_into_row(std::string_view line);
    void split_quoted(std::string_view line);

    enum class separator { tab, comma, blanks };

    std::string source_;
    int fd_ = -1;
    bool owns_fd_ = false;
    bool seekable_ = false;
    off_t first_offset_ = 0;  // where the input began: standard input may be a file read part-way
    bool at_eof_ = false;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
    std::size_t end_ = 0;
    std::size_t line_number_ = 0;
    char line_end_ = '\n';
    bool line_end_known_ = false;
    bool have_separator_ = false;
    separator sep_ = separator::blanks;
    std::string quoted_cells_;  // the unescaped cells of a quoted CSV row
    std::vector<std::pair<std::size_t, std::size_t>> quoted_spans_;
    table_row row_;
    bool held_ = false;  // row_ is the first row, already read, not yet handed out
    bool blank_cells_ = false;
    std::vector<std::size_t> blank_lines_;  // blank lines read before deferred_line_
    std::size_t next_blank_ = 0;
    std::string deferred_line_;  // the data line after them, split once they are handed out
    std::size_t deferred_number_ = 0;
    bool deferred_ = false;
    bool header_taken_ = false;
    std::vector<std::string> header_;
};

// A column as given on the command line, by name or by number.
struct column_choice {
    column_choice(std::string option_name, std::string as_given, bool holds_numbers = true)
        : option(std::move(option_name)), given(std::move(as_given)), numeric(holds_numbers) {}

    std::string option;     // e.g. "--score", for messages
    std::string given;      // "gc" or "2"
    bool numeric;           // its cells must be numbers (they decide whether a header is there)
    std::size_t index = 0;  // resolved 0-based index
    std::string name;       // resolved name for messages: the header name or "column 2"
};

// Reads the first row and resolves the choices against it; when it is a header it is taken
// out of the rows: a choice by name requires a header; with numbers only, the first row is a
// header when none of its numeric cells is a number or a missing value (NA, NaN, empty).
// Throws usage_error for a column number below 1, input_error for an empty input or an
// unknown column.
void resolve_columns(table_reader& r, std::vector<column_choice*> choices);

// A numeric cell's number. Missing values (NA, NaN or an empty cell) come back as NaN when
// missing_allowed; otherwise they, a missing cell, text that is not a number and infinity are
// an input_error naming file, line and column.
double number_at(const std::string& source, const table_row& row, const column_choice& c,
                 bool missing_allowed = false);

// A position's number: as number_at, and a whole number beyond 2^53 in magnitude must be held
// exactly by the double it reads as (beyond 2^53 neighbouring whole numbers share a double).
double position_at(const std::string& source, const table_row& row, const column_choice& c);

// The raw text of a row's cell; throws input_error when the row is too short.
std::string_view cell_at(const std::string& source, const table_row& row, const column_choice& c);

}  // namespace quorvel::tool
