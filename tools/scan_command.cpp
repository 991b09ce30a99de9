// quorvel scan: features (position, score) ranked and scanned with windows along a linear or
// circular range, once for all rows or once per group of a --by column.
#include <algorithm>
#include <chrono>
#include <future>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "commands.hpp"
#include "errors.hpp"
#include "numbers.hpp"
#include "progress.hpp"
#include "quorvel.hpp"
#include "table.hpp"

namespace quorvel::tool {

namespace {

struct feature {
    double position;
    double score;
    std::size_t line;
};

struct group {
    std::string name;
    std::vector<feature> features;
};

std::vector<group> read_groups(const table& t, const column_choice& position,
                               const column_choice& score, const column_choice* by) {
    std::vector<group> groups;
    std::unordered_map<std::string_view, std::size_t> index_of;
    for (const table_row& row : t.rows) {
        const feature f{number_at(t, row, position), number_at(t, row, score), row.line};
        std::size_t g = 0;
        if (by != nullptr) {
            const std::string_view key = trimmed(cell_at(t, row, *by));
            const auto [it, added] = index_of.try_emplace(key, groups.size());
            if (added) groups.push_back({std::string(key), {}});
            g = it->second;
        } else if (groups.empty()) {
            groups.push_back({"", {}});
        }
        groups[g].features.push_back(f);
    }
    return groups;
}

std::string in_group(const group& g) { return g.name.empty() ? "" : " (group " + g.name + ")"; }

void order_by_position(const table& t, const column_choice& position, group& g, bool sort) {
    if (sort) {
        std::stable_sort(g.features.begin(), g.features.end(),
                         [](const feature& a, const feature& b) { return a.position < b.position; });
        return;
    }
    for (std::size_t k = 1; k < g.features.size(); ++k) {
        const feature& prev = g.features[k - 1];
        const feature& here = g.features[k];
        if (here.position < prev.position)
            throw input_error(at(t.source, here.line, position.index + 1,
                                 position.name + " must be non-decreasing" + in_group(g) + ": " +
                                     number_text(here.position) + " after " +
                                     number_text(prev.position) + " on line " +
                                     std::to_string(prev.line) + " (use --sort to sort by position)"));
    }
}

struct range {
    double start;
    double end;
};

// The options' range, or the data's own: from the smallest position to just past the largest,
// so that every feature lies in [start, end).
range range_of(const table& t, const scan_options& o, const group& g) {
    const auto [lo, hi] = std::minmax_element(
        g.features.begin(), g.features.end(),
        [](const feature& a, const feature& b) { return a.position < b.position; });
    range r{o.has_start ? o.start : lo->position,
            o.has_end ? o.end : std::nextafter(hi->position, std::numeric_limits<double>::infinity())};
    const auto described = [&](bool given, const char* option, double v) {
        return std::string(given ? option : (std::string(option).substr(2) + " of the data")) + " " +
               number_text(v);
    };
    if (!(r.start < r.end))
        throw input_error(at(t.source, 0, 0,
                             "the range is empty" + in_group(g) + ": " +
                                 described(o.has_start, "--start", r.start) + " is not below " +
                                 described(o.has_end, "--end", r.end)));
    if (!std::isfinite(r.end - r.start))
        throw input_error(at(t.source, 0, 0, "the range" + in_group(g) + " is too long for a double"));
    return r;
}

void check_on_circle(const table& t, const column_choice& position, const group& g, range r) {
    for (const feature& f : g.features)
        if (!(f.position >= r.start && f.position < r.end))
            throw input_error(at(t.source, f.line, position.index + 1,
                                 position.name + " " + number_text(f.position) +
                                     " lies outside the circular range [" + number_text(r.start) +
                                     ", " + number_text(r.end) + ")" + in_group(g)));
}

void append_windows(std::string& out, const group& g, bool grouped,
                    const std::vector<scan_window>& windows) {
    for (const scan_window& w : windows) {
        if (grouped) out += g.name + '\t';
        append_number(out, w.centre);
        out += '\t';
        append_number(out, w.lo);
        out += '\t';
        append_number(out, w.hi);
        out += '\t';
        append_number(out, w.features);
        out += '\t';
        if (w.status == window_status::empty) out += "NA"; else append_number(out, w.median);
        out += '\t';
        if (w.status == window_status::tested) {
            append_number(out, w.p_upper);
            out += '\t';
            append_number(out, w.p_lower);
        } else {
            out += "NA\tNA";
        }
        out += '\t';
        out += name_of(w.status);
        out += '\n';
    }
}

// One scan is one call of the module, which cannot report how far it has got: it runs on a
// thread of its own while this one shows the time it has taken so far.
template <class Run>
std::vector<scan_window> run_showing(const Run& run, progress& shown, const std::string& what) {
    auto job = std::async(std::launch::async, run);
    const auto began = std::chrono::steady_clock::now();
    while (job.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - began);
        shown.show(what + ", " + std::to_string(seconds.count()) + " s");
    }
    return job.get();
}

void check_options(const scan_options& o) {
    if (o.windows < 1) throw usage_error("--windows must be at least 1: --windows " + std::to_string(o.windows));
    if (!std::isfinite(o.width) || !(o.width > 0))
        throw usage_error("--width must be a finite number above 0: --width " + number_text(o.width));
    if (o.has_start && !std::isfinite(o.start)) throw usage_error("--start must be finite: --start " + number_text(o.start));
    if (o.has_end && !std::isfinite(o.end)) throw usage_error("--end must be finite: --end " + number_text(o.end));
    if (o.has_start && o.has_end && !(o.start < o.end))
        throw usage_error("--start must be less than --end: --start " + number_text(o.start) +
                          ", --end " + number_text(o.end));
}

}  // namespace

std::string run_scan(const scan_options& o) {
    check_options(o);
    table t = read_table(o.input);
    column_choice position{"--position", o.position};
    column_choice score{"--score", o.score};
    column_choice by{"--by", o.by, false};
    std::vector<column_choice*> choices{&position, &score};
    if (!o.by.empty()) choices.push_back(&by);
    resolve_columns(t, choices);
    std::vector<group> groups = read_groups(t, position, score, o.by.empty() ? nullptr : &by);

    const tie_break ties = o.ties == "random" ? tie_break::random : tie_break::position;
    std::string out = o.by.empty() ? "" : by.name + '\t';
    out += "centre\tlo\thi\tfeatures\tmedian\tp_upper\tp_lower\tstatus\n";
    progress shown;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        group& g = groups[k];
        if (g.features.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw input_error(at(t.source, 0, 0, "more than 2147483647 features" + in_group(g)));
        order_by_position(t, position, g, o.sort);
        const range r = range_of(t, o, g);
        if (o.circular) check_on_circle(t, position, g, r);
        std::vector<double> positions, scores;
        positions.reserve(g.features.size());
        scores.reserve(g.features.size());
        for (const feature& f : g.features) {
            positions.push_back(f.position);
            scores.push_back(f.score);
        }
        const std::string what = "quorvel scan: group " + std::to_string(k + 1) + "/" +
                                 std::to_string(groups.size()) + ", " +
                                 std::to_string(positions.size()) + " features";
        const auto run = [&] {
            return scan(positions, scores, r.start, r.end, o.width, o.windows, o.circular, ties, o.seed);
        };
        std::vector<scan_window> windows;
        try {
            windows = shown.active() ? run_showing(run, shown, what) : run();
        } catch (const std::invalid_argument& e) {
            // Every precondition is checked above with its line; this names what slipped by.
            throw input_error(at(t.source, 0, 0, e.what() + in_group(g)));
        }
        append_windows(out, g, !o.by.empty(), windows);
        shown.show(what, k + 1 == groups.size());
    }
    return out;
}

}  // namespace quorvel::tool
