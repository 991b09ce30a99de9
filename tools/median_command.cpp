// quorvel median: the running lower median of one column of numbers.
#include <cmath>
#include <cstdint>
#include <limits>

#include "commands.hpp"
#include "errors.hpp"
#include "numbers.hpp"
#include "quorvel.hpp"
#include "table.hpp"

namespace quorvel::tool {

namespace {

// A sample, NaN for a missing one under --nan omit; under --nan raise a missing value is an
// error at its place, so that no sample is dropped or shifted unnoticed.
double value_at(const table_reader& r, const table_row& row, const column_choice& column, bool omit) {
    if (!omit && column.index < row.cells.size() && missing_text(row.cells[column.index]))
        throw input_error(at(r.source(), row.line, column.index + 1,
                             column.name + ": missing value " + quoted(trimmed(row.cells[column.index])) +
                                 " (--nan omit leaves missing values out of their windows)"));
    return number_at(r.source(), row, column, omit);
}

void append_rows(std::string& text, std::int64_t first_index, std::span<const double> medians) {
    for (std::size_t k = 0; k < medians.size(); ++k) {
        append_number(text, first_index + static_cast<std::int64_t>(k));
        text += '\t';
        if (std::isnan(medians[k])) text += "NA"; else append_number(text, medians[k]);
        text += '\n';
    }
}

}  // namespace

void run_median(const median_options& options, output& out) {
    if (options.window < 1)
        throw usage_error("--window must be at least 1: --window " + std::to_string(options.window));
    if (options.min_count < 1)
        throw usage_error("--min-count must be at least 1: --min-count " + std::to_string(options.min_count));
    const bool omit = options.nan == "omit";

    table_reader reader(options.input);
    column_choice column{"--column", options.column};
    resolve_columns(reader, {&column});
    std::vector<double> values;
    while (const table_row* row = reader.next()) {
        if (values.size() == static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw input_error(at(reader.source(), 0, 0, "more than 2147483647 values"));
        values.push_back(value_at(reader, *row, column, omit));
    }

    const std::int64_t n = static_cast<std::int64_t>(values.size());
    if (n == 0) throw input_error(at(reader.source(), 0, 0, "no data rows (the input has only a header)"));
    if (!options.circular && options.window > n)
        throw input_error(at(reader.source(), 0, 0,
                             "--window " + std::to_string(options.window) + " is longer than the " +
                                 std::to_string(n) + " values of " + column.name));
    if (options.circular && options.window > 2 * n + 2)
        throw input_error(at(reader.source(), 0, 0,
                             "--window " + std::to_string(options.window) +
                                 " is longer than 2n + 2 for the " + std::to_string(n) +
                                 " values of " + column.name + " on a circle"));

    const std::vector<double> medians = running_median(values, options.window, options.circular);

    // Linear window k starts at sample k; circular window k is centred on sample k.
    out.text() += "index\tmedian\n";
    append_rows(out.text(), 0, medians);
}

}  // namespace quorvel::tool
