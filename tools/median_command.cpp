// quorvel median: the running lower median of one column of numbers.
#include <cstdint>
#include <limits>

#include "commands.hpp"
#include "errors.hpp"
#include "numbers.hpp"
#include "quorvel.hpp"
#include "table.hpp"

namespace quorvel::tool {

std::string run_median(const median_options& options) {
    if (options.window < 1)
        throw usage_error("--window must be at least 1: --window " + std::to_string(options.window));

    table t = read_table(options.input);
    column_choice column{"--column", options.column};
    resolve_columns(t, {&column});
    if (t.rows.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw input_error(at(t.source, 0, 0, "more than 2147483647 values"));
    std::vector<double> values;
    values.reserve(t.rows.size());
    for (const table_row& row : t.rows) values.push_back(number_at(t, row, column));

    const std::int64_t n = static_cast<std::int64_t>(values.size());
    if (!options.circular && options.window > n)
        throw input_error(at(t.source, 0, 0,
                             "--window " + std::to_string(options.window) + " is longer than the " +
                                 std::to_string(n) + " values of " + column.name));
    if (options.circular && options.window > 2 * n + 2)
        throw input_error(at(t.source, 0, 0,
                             "--window " + std::to_string(options.window) +
                                 " is longer than 2n + 2 for the " + std::to_string(n) +
                                 " values of " + column.name + " on a circle"));

    const std::vector<double> medians = running_median(values, options.window, options.circular);

    // Linear window k starts at sample k; circular window k is centred on sample k.
    std::string out = "index\tmedian\n";
    for (std::size_t k = 0; k < medians.size(); ++k) {
        append_number(out, static_cast<std::int64_t>(k));
        out += '\t';
        append_number(out, medians[k]);
        out += '\n';
    }
    return out;
}

}  // namespace quorvel::tool
