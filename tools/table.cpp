#include "table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "errors.hpp"
#include "numbers.hpp"

namespace quorvel::tool {

namespace {

constexpr std::size_t block_size = std::size_t{1} << 20;

// A genome browser's "track" or "browser" line at the head of a BED or bedGraph file: no row,
// and no header either.
bool track_or_browser_line(std::string_view line) {
    for (std::string_view word : {std::string_view("track"), std::string_view("browser")})
        if (line.substr(0, word.size()) == word &&
            (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t'))
            return true;
    return false;
}

bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "-1", "+0", "0": meant as a column number, but none that a table has.
bool signed_digits(std::string_view s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    return all_digits(s);
}

std::string column_list(const std::vector<std::string>& header) {
    std::string list;
    for (const std::string& h : header) list += (list.empty() ? "" : ", ") + h;
    return list;
}

bool value_cell(std::string_view cell) {
    return missing_text(cell) || parse_number(cell).outcome != parse_outcome::not_a_number;
}

// "0x10", "--5", "12abc", ".5s": text that begins as a number does (signs, then a digit or a
// point and a digit) but is none. Such a cell is a mistyped value, never a column's name.
bool number_gone_wrong(std::string_view cell) {
    std::string_view start = trimmed(cell);
    while (!start.empty() && (start.front() == '+' || start.front() == '-')) start.remove_prefix(1);
    if (!start.empty() && start.front() == '.') start.remove_prefix(1);
    return !start.empty() && start.front() >= '0' && start.front() <= '9' && !value_cell(cell);
}

// A text file written as UTF-16, with a byte-order mark or without (then every other byte of
// its ASCII text is NUL).
bool utf16(std::string_view first_line) {
    if (first_line.starts_with("\xFF\xFE") || first_line.starts_with("\xFE\xFF")) return true;
    std::size_t nul[2] = {0, 0};
    const std::size_t looked = std::min<std::size_t>(first_line.size(), 64);
    for (std::size_t k = 0; k < looked; ++k) nul[k % 2] += first_line[k] == '\0';
    const std::size_t even = (looked + 1) / 2, odd = looked / 2;
    return looked >= 2 && ((nul[0] == even && nul[1] == 0) || (nul[1] == odd && nul[0] == 0));
}

}  // namespace

table_reader::table_reader(const std::string& path) : source_(path == "-" ? "<stdin>" : path) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw input_error("cannot read " + source_ + ": " + std::strerror(errno));
        owns_fd_ = true;
    }
    struct stat info {};
    if (::fstat(fd_, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            if (owns_fd_) ::close(fd_);
            throw input_error("cannot read " + source_ + ": it is a directory");
        }
        if (S_ISREG(info.st_mode)) {
            first_offset_ = ::lseek(fd_, 0, SEEK_CUR);
            seekable_ = first_offset_ >= 0;
        }
    }
    buffer_.resize(block_size);
}

table_reader::~table_reader() {
    if (owns_fd_) ::close(fd_);
}

// Moves the unread bytes to the front and reads more after them; false at the end.
bool table_reader::fill() {
    if (at_eof_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // a line longer than a block
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) {
            at_eof_ = true;
            return false;
        }
        if (errno != EINTR)
            throw input_error(fd_ == STDIN_FILENO && !owns_fd_
                                  ? source_ +
                                        ": cannot read standard input: " + std::strerror(errno)
                                  : "cannot read " + source_ + ": " + std::strerror(errno));
    }
}

// Lines end with LF (a CR before it dropped) or, in a file from an old Mac, with CR alone:
// which one is read from the first line end in the input. Until it is known, LF is looked for.
void table_reader::find_line_end() {
    const char* from = buffer_.data() + begin_;
    const std::size_t size = end_ - begin_;
    for (std::size_t k = 0; k < size; ++k) {
        if (from[k] == '\n') break;
        if (from[k] != '\r') continue;
        if (k + 1 == size && !at_eof_) return;  // what follows the CR is not read yet
        if (k + 1 < size && from[k + 1] != '\n') line_end_ = '\r';
        break;
    }
    if (size > 0 || at_eof_) line_end_known_ = true;
}

// The next line without its line end; the view is valid until the next read.
bool table_reader::read_line(std::string_view& line) {
    for (;;) {
        if (!line_end_known_) find_line_end();
        const char* from = buffer_.data() + begin_;
        const void* stop = std::memchr(from, line_end_, end_ - begin_);
        if (stop != nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(stop) - from);
            line = std::string_view(from, length);
            begin_ += length + 1;
            break;
        }
        if (!fill()) {
            if (begin_ == end_) return false;
            line = std::string_view(buffer_.data() + begin_, end_ - begin_);  // no final line end
            begin_ = end_;
            break;
        }
    }
    ++line_number_;
    if (line_number_ == 1 && utf16(line))
        throw input_error(at(source_, 0, 0, "UTF-16 is not supported: save the file as UTF-8"));
    if (line_number_ == 1 && line.starts_with("\xEF\xBB\xBF"))
        line.remove_prefix(3);  // UTF-8 byte-order mark
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

void table_reader::split_into_row(std::string_view line) {
    std::vector<std::string_view>& cells = row_.cells;
    cells.clear();
    if (sep_ == separator::blanks) {
        std::size_t k = 0;
        while (k < line.size()) {
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
            if (k == line.size()) break;
            const std::size_t first = k;
            while (k < line.size() && line[k] != ' ' && line[k] != '\t') ++k;
            cells.push_back(line.substr(first, k - first));
        }
        return;
    }
    if (sep_ == separator::comma && line.find('"') != std::string_view::npos) {
        split_quoted(line);
        return;
    }
    const char delimiter = sep_ == separator::tab ? '\t' : ',';
    std::size_t first = 0;
    for (;;) {
        const std::size_t next = line.find(delimiter, first);
        cells.push_back(trimmed(line.substr(first, next - first)));
        if (next == std::string_view::npos) break;
        first = next + 1;
    }
}

// A CSV row with quotes: a cell that begins with a quote (after blanks) runs to the matching
// quote, "" inside standing for one quote; commas and line ends inside belong to the cell, so
// the row may go on over the following lines. Text after a closing quote is kept as it is.
void table_reader::split_quoted(std::string_view line) {
    quoted_cells_.clear();
    quoted_spans_.clear();
    const std::size_t first_line = line_number_;
    std::size_t k = 0;
    for (;;) {
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
        const std::size_t cell_begin = quoted_cells_.size();
        std::size_t kept = cell_begin;  // blanks up to here are inside quotes and stay
        if (k < line.size() && line[k] == '"') {
            ++k;
            for (;;) {
                if (k == line.size()) {
                    // The quote is still open: the line end belongs to the cell.
                    quoted_cells_ += '\n';
                    if (!read_line(line))
                        throw input_error(
                            at(source_, first_line, quoted_spans_.size() + 1,
                               "a quoted cell is not closed before the end of the input"));
                    k = 0;
                    continue;
                }
                if (line[k] == '"') {
                    if (k + 1 < line.size() && line[k + 1] == '"') {
                        quoted_cells_ += '"';
                        k += 2;
                        continue;
                    }
                    ++k;
                    break;
                }
                quoted_cells_ += line[k++];
            }
            kept = quoted_cells_.size();
        }
        const std::size_t comma = std::min(line.find(',', k), line.size());
        quoted_cells_.append(line.substr(k, comma - k));
        std::size_t cell_end = quoted_cells_.size();
        while (cell_end > kept &&
               (quoted_cells_[cell_end - 1] == ' ' || quoted_cells_[cell_end - 1] == '\t'))
            --cell_end;
        quoted_spans_.emplace_back(cell_begin, cell_end - cell_begin);
        quoted_cells_.resize(cell_end);
        if (comma == line.size()) break;
        k = comma + 1;
    }
    row_.line = first_line;
    for (const auto& [offset, length] : quoted_spans_)
        row_.cells.push_back(std::string_view(quoted_cells_).substr(offset, length));
}

const table_row* table_reader::next() {
    if (held_) {
        held_ = false;
        return &row_;
    }
    if (next_blank_ < blank_lines_.size()) {  // a blank line inside the data: an empty cell
        row_.line = blank_lines_[next_blank_++];
        row_.cells.assign(1, std::string_view());
        return &row_;
    }
    std::string_view line;
    if (deferred_) {
        deferred_ = false;
        blank_lines_.clear();
        next_blank_ = 0;
        line = deferred_line_;
        row_.line = deferred_number_;
    } else {
        for (;;) {
            if (!read_line(line)) {  // blank lines at the end are no rows
                blank_lines_.clear();
                return nullptr;
            }
            if (!line.empty() && line.front() == '#') continue;
            if (track_or_browser_line(line)) continue;
            if (line.empty() || blank(line)) {
                if (blank_cells_) blank_lines_.push_back(line_number_);
                continue;
            }
            break;
        }
        if (!blank_lines_.empty()) {
            deferred_line_.assign(line);
            deferred_number_ = line_number_;
            deferred_ = true;
            return next();
        }
        row_.line = line_number_;
    }
    if (!have_separator_) {
        sep_ = line.find('\t') != std::string_view::npos  ? separator::tab
               : line.find(',') != std::string_view::npos ? separator::comma
                                                          : separator::blanks;
        have_separator_ = true;
    }
    split_into_row(line);
    return &row_;
}

void table_reader::rewind() {
    if (!seekable_ || ::lseek(fd_, first_offset_, SEEK_SET) != first_offset_)
        throw input_error("cannot read " + source_ + " again: " + std::strerror(errno));
    begin_ = end_ = 0;
    at_eof_ = false;
    held_ = false;
    blank_lines_.clear();
    next_blank_ = 0;
    deferred_ = false;
    line_number_ = 0;
    if (header_taken_) next();
}

void resolve_columns(table_reader& r, std::vector<column_choice*> choices) {
    const std::string& source = r.source();
    for (const column_choice* c : choices)
        if (!all_digits(c->given) && signed_digits(c->given))
            throw usage_error(c->option + " must be a column number from 1 or a header name: " +
                              c->option + " " + c->given);
    const table_row* first = r.next();
    if (first == nullptr) throw input_error(at(source, 0, 0, "no data rows (the input is empty)"));
    // By name there must be a header. By number, the first row is a header when none of its
    // numeric cells is a value and each reads as a name: a row with some values is data, and
    // its bad cell an error; so is a cell that begins as a number and is none (0x10, 12abc),
    // which would otherwise take the first sample away as a header. A missing value (NA) is a
    // value, so a signal that begins with one keeps its first sample.
    bool by_name = false;
    bool any_value = false;
    bool any_numeric = false;
    const column_choice* mistyped = nullptr;
    for (const column_choice* c : choices) by_name = by_name || !all_digits(c->given);
    for (column_choice* c : choices) {
        if (!all_digits(c->given)) continue;
        std::size_t number = 0;
        const auto parsed_number =
            std::from_chars(c->given.data(), c->given.data() + c->given.size(), number);
        if (parsed_number.ec == std::errc() && number < 1)
            throw usage_error(c->option + " must be a column number from 1 or a header name: " +
                              c->option + " " + c->given);
        if (parsed_number.ec != std::errc() || number > first->cells.size())
            throw input_error(at(source, first->line, 0,
                                 "unknown column " + c->given + " for " + c->option +
                                     ": the input has " + std::to_string(first->cells.size()) +
                                     " columns"));
        c->index = number - 1;
        if (c->numeric) {
            any_numeric = true;
            any_value = any_value || value_cell(first->cells[c->index]);
            if (mistyped == nullptr && number_gone_wrong(first->cells[c->index])) mistyped = c;
        }
    }
    if (!by_name && mistyped != nullptr) {
        column_choice named = *mistyped;
        named.name = "column " + std::to_string(named.index + 1);
        (void)number_at(source, *first, named);  // throws: not a number, on line 1
    }
    const bool has_header = by_name || (any_numeric && !any_value);
    if (has_header) {
        for (std::string_view cell : first->cells) r.header_.emplace_back(trimmed(cell));
        for (column_choice* c : choices) {
            if (all_digits(c->given)) continue;
            const auto found = std::find(r.header_.begin(), r.header_.end(), c->given);
            if (found != r.header_.end()) {
                c->index = static_cast<std::size_t>(found - r.header_.begin());
                continue;
            }
            if (std::all_of(first->cells.begin(), first->cells.end(), value_cell))
                throw input_error(
                    at(source, first->line, 0,
                       "unknown column \"" + c->given + "\" for " + c->option +
                           ": the input has no header line (its first line is data)"));
            throw input_error(at(source, first->line, 0,
                                 "unknown column \"" + c->given + "\" for " + c->option +
                                     "; the header has: " + column_list(r.header_)));
        }
        r.header_taken_ = true;
    } else {
        r.held_ = true;
    }
    for (column_choice* c : choices)
        c->name = c->index < r.header_.size() && !r.header_[c->index].empty()
                      ? r.header_[c->index]
                      : "column " + std::to_string(c->index + 1);
}

std::string_view cell_at(const std::string& source, const table_row& row, const column_choice& c) {
    if (c.index >= row.cells.size())
        throw input_error(at(source, row.line, 0,
                             "the row has " + std::to_string(row.cells.size()) + " columns, no " +
                                 c.name + " (column " + std::to_string(c.index + 1) + ")"));
    return row.cells[c.index];
}

double number_at(const std::string& source, const table_row& row, const column_choice& c,
                 bool missing_allowed) {
    const std::string_view cell = cell_at(source, row, c);
    const parsed p = parse_number(cell);
    const std::size_t column = c.index + 1;
    if (p.outcome == parse_outcome::ok) return p.value;
    if (missing_allowed && missing_text(cell)) return std::numeric_limits<double>::quiet_NaN();
    const char* what =
        p.outcome == parse_outcome::not_a_number ? ": not a number: " : ": not a finite number: ";
    throw input_error(at(source, row.line, column, c.name + what + quoted(trimmed(cell))));
}

double position_at(const std::string& source, const table_row& row, const column_choice& c) {
    const double v = number_at(source, row, c);
    if (!keeps_whole_number(row.cells[c.index], v))
        throw input_error(at(source, row.line, c.index + 1,
                             c.name + ": " + quoted(trimmed(row.cells[c.index])) +
                                 " is beyond 2^53 = 9007199254740992, where whole numbers do not "
                                 "all have a double of their own"));
    return v;
}

}  // namespace quorvel::tool
