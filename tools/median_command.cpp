// quorvel median: a running order statistic (the lower median by default) of one column of
// numbers. A linear signal streams: rows are read, and medians written, a chunk at a time, so
// memory depends on the window and the chunk, never on the length of the input. A circular
// signal streams from a file, which is read twice; from a pipe it is held whole.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "commands.hpp"
#include "errors.hpp"
#include "numbers.hpp"
#include "quorvel.hpp"
#include "table.hpp"

namespace quorvel::tool {

namespace {

// Values per chunk fed to the stream: large enough that the window's worth of values joined
// at each chunk's start costs little beside the chunk itself. A chunk only grows as rows
// arrive, so a window far longer than the input costs no memory before the input's length
// refuses it.
std::size_t chunk_size(std::int32_t window) {
    return std::max<std::size_t>(std::size_t{1} << 16, 4 * static_cast<std::size_t>(window));
}

struct signal_column {
    table_reader& reader;
    column_choice column;
    bool omit;
};

// A sample, NaN for a missing one under --nan omit; under --nan raise a missing value is an
// error at its place, so that no sample is dropped or shifted unnoticed. Infinities are values,
// as numpy's savetxt and R's write.table write them.
double value_at(const signal_column& s, const table_row& row) {
    const column_choice& c = s.column;
    if (!s.omit && c.index < row.cells.size() && missing_text(row.cells[c.index])) {
        const bool blank_line = row.cells.size() == 1 && row.cells[0].empty();
        throw input_error(at(s.reader.source(), row.line, c.index + 1,
                             c.name + ": missing value " +
                                 (blank_line ? std::string("(a blank line)")
                                             : quoted(trimmed(row.cells[c.index]))) +
                                 " (--nan omit leaves missing values out of their windows)"));
    }
    if (c.index < row.cells.size()) {
        const parsed p = parse_number(row.cells[c.index]);
        if (p.outcome == parse_outcome::not_finite && std::isinf(p.value)) return p.value;
    }
    return number_at(s.reader.source(), row, c, s.omit);
}

// The next up to `size` samples; false when none is left.
bool read_chunk(signal_column& s, std::size_t size, std::vector<double>& chunk) {
    chunk.clear();
    while (chunk.size() < size) {
        const table_row* row = s.reader.next();
        if (row == nullptr) break;
        chunk.push_back(value_at(s, *row));
    }
    return !chunk.empty();
}

// A statistic as the rows give it: NA for a window that yields none.
void append_statistic(std::string& text, double m) {
    if (std::isnan(m))
        text += "NA";
    else
        append_number(text, m);
}

// The rows of medians, written out whenever a block of them is ready, so that the text held
// stays within about a block whatever the chunk.
void append_rows(output& out, std::int64_t first_index, std::span<const double> medians) {
    std::string& text = out.text();
    for (std::size_t k = 0; k < medians.size(); ++k) {
        append_number(text, first_index + static_cast<std::int64_t>(k));
        text += '\t';
        append_statistic(text, medians[k]);
        text += '\n';
        if (k % 4096 == 4095) out.write_if_full();
    }
}

void check_count(const signal_column& s, std::int64_t n, std::int32_t window, bool circular) {
    const std::string& source = s.reader.source();
    if (n == 0) throw input_error(at(source, 0, 0, "no data rows (the input has only a header)"));
    if (!circular && window > n)
        throw input_error(at(source, 0, 0,
                             "--window " + std::to_string(window) + " is longer than the " +
                                 std::to_string(n) + " values of " + s.column.name));
    if (circular && window > 2 * n + 2)
        throw input_error(at(source, 0, 0,
                             "--window " + std::to_string(window) +
                                 " is longer than 2n + 2 for the " + std::to_string(n) +
                                 " values of " + s.column.name + " on a circle"));
}

// The sample that linear window 0 belongs to (--align).
std::int64_t first_sample(alignment align, std::int32_t window) {
    return align == alignment::left    ? 0
           : align == alignment::right ? window - 1
                                       : (window + 1) / 2 - 1;
}

// Linear window k starts at sample k and belongs to sample k + lead (--align). Rows go out as
// the chunks complete them.
void stream_linear(signal_column& s, std::int32_t window, const quorvel::median_options& core,
                   output& out) {
    running_median_stream<double> stream(window, core);
    std::vector<double> chunk;
    std::int64_t index = first_sample(core.align, window);
    while (read_chunk(s, chunk_size(window), chunk)) {
        const std::span<const double> medians = stream.update(chunk);
        append_rows(out, index, medians);
        index += static_cast<std::int64_t>(medians.size());
        out.write_if_full();
    }
    check_count(s, stream.values_seen(), window, false);
    stream.finish();
}

// Circular window k is centred on sample k: it holds samples k - back .. k + forward modulo n.
// It is linear window k over the signal with its last `back` samples put before it and its
// first `forward` after it. The first pass checks every row and keeps those samples (or the
// whole signal when it is no longer than the window); the second streams. What the first pass
// keeps grows with the rows read, never with the window alone: a window the signal is too
// short for is refused after counting, in the memory of the rows.
void stream_circular(signal_column& s, std::int32_t window, const quorvel::median_options& core,
                     output& out) {
    const auto back = static_cast<std::size_t>((window - 1) / 2);
    const auto forward = static_cast<std::size_t>(window / 2);
    const std::size_t held = static_cast<std::size_t>(window);
    std::vector<double> first;  // the first min(n, window) samples
    std::vector<double> last;   // a ring of the last min(n, back) samples, sample k at k % back
    std::int64_t n = 0;
    std::vector<double> chunk;
    while (read_chunk(s, chunk_size(window), chunk)) {
        for (double v : chunk) {
            if (first.size() < held) first.push_back(v);
            if (last.size() < back)
                last.push_back(v);  // k < back: its place in the ring is k
            else if (back > 0)
                last[static_cast<std::size_t>(n) % back] = v;
            ++n;
        }
    }
    check_count(s, n, window, true);
    out.text() += "index\tmedian\n";
    if (n <= window) {  // a window that wraps the circle more than once: the signal is short
        append_rows(out, 0, running_median(first, window, true, core));
        return;
    }
    running_median_stream<double> stream(window, core);
    std::int64_t index = 0;
    const auto feed = [&](std::span<const double> values) {
        const std::span<const double> medians = stream.update(values);
        append_rows(out, index, medians);
        index += static_cast<std::int64_t>(medians.size());
        out.write_if_full();
    };
    std::vector<double> before;
    before.reserve(back);
    for (std::size_t k = 0; k < back; ++k)
        before.push_back(last[(static_cast<std::size_t>(n) + k) % back]);
    feed(before);
    s.reader.rewind();
    std::int64_t again = 0;
    while (read_chunk(s, chunk_size(window), chunk)) {
        again += static_cast<std::int64_t>(chunk.size());
        feed(chunk);
    }
    if (again != n)
        throw input_error(at(s.reader.source(), 0, 0, "the input changed while it was being read"));
    feed(std::span<const double>(first).first(forward));
    stream.finish();
}

// From a pipe a circular signal cannot be read twice: it is held whole.
void whole_circular(signal_column& s, std::int32_t window, const quorvel::median_options& core,
                    output& out) {
    std::vector<double> values;
    std::vector<double> chunk;
    while (read_chunk(s, chunk_size(window), chunk)) {
        if (values.size() + chunk.size() >
            static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw input_error(
                at(s.reader.source(), 0, 0, "more than 2147483647 values on a circle"));
        values.insert(values.end(), chunk.begin(), chunk.end());
    }
    check_count(s, static_cast<std::int64_t>(values.size()), window, true);
    out.text() += "index\tmedian\n";
    append_rows(out, 0, running_median(values, window, true, core));
}

// Every sample at once: the windows cut at the ends (--edges partial or nan) need the last
// samples with the first.
std::vector<double> whole_signal(signal_column& s, std::int32_t window) {
    std::vector<double> values;
    std::vector<double> chunk;
    while (read_chunk(s, chunk_size(window), chunk)) {
        if (values.size() + chunk.size() >
            static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw input_error(at(s.reader.source(), 0, 0, "more than 2147483647 values"));
        values.insert(values.end(), chunk.begin(), chunk.end());
    }
    if (values.empty())
        throw input_error(at(s.reader.source(), 0, 0, "no data rows (the input has only a header)"));
    return values;
}

// The whole windows (edges valid) belong to the samples that --align says, as the stream's do.
void whole_linear(signal_column& s, std::int32_t window, const quorvel::median_options& core,
                  output& out) {
    const std::vector<double> values = whole_signal(s, window);
    std::int64_t first = 0;
    if (core.edges == edge_rule::valid) {
        check_count(s, static_cast<std::int64_t>(values.size()), window, false);
        first = first_sample(core.align, window);
    }
    out.text() += "index\tmedian\n";
    append_rows(out, first, running_median(values, window, false, core));
}

// Windows along a column of positions: one row per sample, with its position.
void by_position(signal_column& s, column_choice& position, double width,
                 closed_side closed, const quorvel::median_options& core, output& out) {
    std::vector<double> values, positions;
    while (const table_row* row = s.reader.next()) {
        values.push_back(value_at(s, *row));
        positions.push_back(position_at(s.reader.source(), *row, position));
    }
    if (values.empty())
        throw input_error(at(s.reader.source(), 0, 0, "no data rows (the input has only a header)"));
    const std::vector<double> medians =
        running_median_by(std::span<const double>(values),
                          position_window<double>{positions, width, closed}, core);
    std::string& text = out.text();
    text += "index\tposition\tmedian\n";
    for (std::size_t k = 0; k < medians.size(); ++k) {
        append_number(text, static_cast<std::int64_t>(k));
        text += '\t';
        append_number(text, positions[k]);
        text += '\t';
        append_statistic(text, medians[k]);
        text += '\n';
        out.write_if_full();
    }
}

template <class E>
E choice_of(const std::string& given, std::initializer_list<const char*> names) {
    std::int32_t code = 0;
    for (const char* name : names) {
        if (given == name) return static_cast<E>(code);
        ++code;
    }
    return static_cast<E>(0);
}

quorvel::median_options core_options(const median_options& o) {
    quorvel::median_options core;
    const bool by_position = !o.position.empty();
    if (by_position && !o.width.has_value())
        throw usage_error("--position needs --width: the windows' width along the positions");
    if (by_position && o.has_window)
        throw usage_error("--window and --position exclude each other: --position windows have "
                          "a --width");
    if (by_position && o.circular) throw usage_error("--circular and --position exclude each other");
    if (by_position && !(*o.width > 0 && std::isfinite(*o.width)))
        throw usage_error("--width must be above 0: --width " + number_text(*o.width));
    if (!by_position && !o.has_window) throw usage_error("--window is required");
    if (!by_position && o.window < 1)
        throw usage_error("--window must be at least 1: --window " + std::to_string(o.window));
    if (!by_position && o.min_count > o.window)
        throw usage_error("--min-count must be at most --window = " + std::to_string(o.window) +
                          ": --min-count " + std::to_string(o.min_count));
    if (o.circular && (!o.align.empty() || o.edges != "valid"))
        throw usage_error(std::string(o.align.empty() ? "--edges" : "--align") +
                          " is for a linear signal: a circular window is centred on its sample "
                          "and has no ends");
    if (o.min_count < 1)
        throw usage_error("--min-count must be at least 1: --min-count " +
                          std::to_string(o.min_count));
    if (o.order.has_value() && (*o.order < 1 || (!by_position && *o.order > o.window)))
        throw usage_error("--order must lie in 1..--window = " + std::to_string(o.window) +
                          ": --order " + std::to_string(*o.order));
    if (o.quantile.has_value() && !(*o.quantile >= 0 && *o.quantile <= 1))
        throw usage_error("--quantile must lie in [0, 1]: --quantile " + number_text(*o.quantile));
    core.order = o.order.value_or(0);
    core.quantile = o.quantile.value_or(0.5);
    core.nan = o.nan == "omit" ? nan_policy::omit : nan_policy::raise;
    core.min_count = o.min_count;
    core.method = choice_of<median_method>(o.method, {"auto", "sorted", "table", "entry"});
    core.align = o.align.empty() ? (by_position ? alignment::right : alignment::left)
                                 : choice_of<alignment>(o.align, {"left", "center", "right"});
    core.edges = choice_of<edge_rule>(o.edges, {"valid", "partial", "nan"});
    core.interpolate = choice_of<interpolation>(
        o.interpolation, {"lower", "higher", "nearest", "midpoint", "linear"});
    if (o.threads < 0)
        throw usage_error("--threads must be at least 0 (0: every core): --threads " +
                          std::to_string(o.threads));
    core.threads = o.threads;
    return core;
}

}  // namespace

void run_median(const median_options& options, output_group& outputs) {
    output& out = outputs.rows();
    const quorvel::median_options core = core_options(options);
    table_reader reader(options.input);
    signal_column s{reader, column_choice{"--column", options.column},
                    core.nan == nan_policy::omit};
    column_choice position{"--position", options.position.empty() ? "1" : options.position};
    if (options.position.empty())
        resolve_columns(reader, {&s.column});
    else
        resolve_columns(reader, {&s.column, &position});
    // In a one-column signal a blank line is an empty cell: a missing value, not a gap.
    reader.blank_lines_as_empty_cells_in_one_column();
    try {
        if (!options.position.empty()) {
            by_position(s, position, *options.width,
                        choice_of<closed_side>(options.closed, {"right", "left", "both", "neither"}),
                        core, out);
        } else if (!options.circular && (core.edges != edge_rule::valid || core.threads != 1)) {
            // The stream runs on one thread: more take the signal whole.
            whole_linear(s, options.window, core, out);
        } else if (!options.circular) {
            out.text() += "index\tmedian\n";
            stream_linear(s, options.window, core, out);
        } else if (reader.seekable() && core.threads == 1) {
            stream_circular(s, options.window, core, out);
        } else {
            whole_circular(s, options.window, core, out);
        }
    } catch (const std::invalid_argument& e) {
        // The rows and options are checked above with their places; this names what slipped by.
        throw input_error(at(reader.source(), 0, 0, e.what()));
    }
}

}  // namespace quorvel::tool
