// bytes -> the tool's table reader: the first byte chooses the columns asked for, the rest is
// the input text, read through a pipe as standard input would be. Every row's cells are read
// as numbers, missing values and positions. Any failure other than the tool's input or usage
// error is a finding, as is a number whose written text does not read back to the same double,
// or a row whose line goes backwards.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "errors.hpp"
#include "numbers.hpp"
#include "table.hpp"

namespace {

using namespace quorvel::tool;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

void check_round_trip(double v) {
    std::string text;
    append_number(text, v);
    const parsed back = parse_number(text);
    if (back.outcome != parse_outcome::ok ||
        std::memcmp(&back.value, &v, sizeof v) != 0)
        fail("a written number reads back otherwise", text);
}

void read_all(const std::string& path, std::uint8_t mode, const std::string& name) {
    table_reader reader(path);
    column_choice first{"--first", (mode & 1) != 0 ? name : "1"};
    column_choice second{"--second", (mode & 2) != 0 ? "2" : "1", (mode & 4) == 0};
    resolve_columns(reader, {&first, &second});
    std::size_t line = 0;
    while (const table_row* row = reader.next()) {
        if (row->line <= line) fail("a row's line goes backwards", std::to_string(row->line));
        line = row->line;
        for (const column_choice* c : {&first, &second}) {
            try {
                const double v = number_at(reader.source(), *row, *c, true);
                if (!std::isnan(v)) check_round_trip(v);
                (void)position_at(reader.source(), *row, *c);
            } catch (const input_error&) {
                // a bad cell: the row's other cells are still read
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    // The input goes through a pipe, as standard input would; a pipe holds 64 KiB, more than
    // the longest input the runs make.
    int ends[2];
    if (::pipe(ends) != 0) return 0;
    const std::size_t length = std::min<std::size_t>(size - 1, 60000);
    if (::write(ends[1], data + 1, length) != static_cast<ssize_t>(length)) std::abort();
    ::close(ends[1]);
    // A name to look for: the first line's first word, as a header would have it.
    std::string name(reinterpret_cast<const char*>(data + 1), length);
    name = name.substr(0, name.find_first_of("\t, \n"));
    try {
        read_all("/dev/fd/" + std::to_string(ends[0]), mode, name);
    } catch (const input_error&) {
    } catch (const usage_error&) {
    }
    ::close(ends[0]);
    return 0;
}
