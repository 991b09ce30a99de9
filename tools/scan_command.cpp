// quorvel scan: features (position, score) ranked and scanned with windows along a linear or
// circular range, once for all rows or once per group of a --by column.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "commands.hpp"
#include "errors.hpp"
#include "numbers.hpp"
#include "output.hpp"
#include "plot_svg.hpp"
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

std::vector<group> read_groups(table_reader& r, const column_choice& position,
                               const column_choice& score, const column_choice* by) {
    std::vector<group> groups;
    std::unordered_map<std::string, std::size_t> index_of;
    std::size_t g = 0;
    while (const table_row* row = r.next()) {
        const feature f{position_at(r.source(), *row, position), number_at(r.source(), *row, score),
                        row->line};
        if (by != nullptr) {
            // Rows mostly come group by group: the previous row's group is looked at first.
            const std::string_view key = trimmed(cell_at(r.source(), *row, *by));
            if (groups.empty() || groups[g].name != key) {
                auto it = index_of.find(std::string(key));
                if (it == index_of.end()) {
                    it = index_of.emplace(std::string(key), groups.size()).first;
                    groups.push_back({std::string(key), {}});
                }
                g = it->second;
            }
        } else if (groups.empty()) {
            groups.push_back({"", {}});
        }
        groups[g].features.push_back(f);
    }
    return groups;
}

std::string in_group(const group& g) {
    return g.name.empty() ? "" : " (group " + g.name + ")";
}

// What the scan of one group needs besides its features; shared by every group.
struct scan_setup {
    const scan_options& options;
    const std::string& source;
    const column_choice& position;
    const column_choice& score;
    bool grouped;
    tie_break ties;
    scan_method method;
    const std::unordered_map<std::string, double>* sizes;  // --sizes, or null
};

// The request of the command line, without a group's length.
scan_request request_of(const scan_options& o, tie_break ties, scan_method method) {
    scan_request request;
    if (o.has_start) request.start = o.start;
    if (o.has_end) request.end = o.end;
    request.width = o.width;
    request.windows = o.windows;
    request.circular = o.circular;
    request.sort = o.sort;
    request.ties = ties;
    request.seed = o.seed;
    request.method = method;
    return request;
}

// The option of the command line that stands for an argument of the core's request.
std::string flag_of(const std::string& name) {
    return name == "length" ? "--sizes" : "--" + name;
}

// The core's message in the tool's terms: a feature by its column and line, a choice that only
// an option makes (sort, length) by that option, and, when the message is about the command
// line (no setup), every argument by its option.
std::string in_tool_terms(const argument_error& e, const scan_setup* s,
                          const std::vector<std::size_t>* lines) {
    return e.rewritten([&](const argument_reference& r) {
        const column_choice* column = s == nullptr            ? nullptr
                                      : r.name == "positions" ? &s->position
                                      : r.name == "scores"    ? &s->score
                                                              : nullptr;
        if (column == nullptr) {
            const bool only_an_option = r.name == "sort" || r.name == "length";
            return s == nullptr || only_an_option ? flag_of(r.name) : r.name;
        }
        const auto k = static_cast<std::size_t>(r.index);
        if (r.index < 0 || lines == nullptr || k >= lines->size()) return column->name;
        return column->name + " on line " + std::to_string((*lines)[k]);
    });
}

// Where the core's complaint about a group lies: the line and column of the feature it names,
// or the whole input.
std::string placed(const scan_setup& s, const group& g, const argument_error& e,
                   const std::vector<std::size_t>& lines) {
    const column_choice* column = e.argument() == "positions" ? &s.position
                                  : e.argument() == "scores"  ? &s.score
                                                              : nullptr;
    const auto k = static_cast<std::size_t>(e.index());
    const bool at_feature = column != nullptr && e.index() >= 0 && k < lines.size();
    return at(s.source, at_feature ? lines[k] : 0, at_feature ? column->index + 1 : 0,
              in_tool_terms(e, &s, &lines) + in_group(g));
}

// Features whose score another feature of the group shares: their order comes from --ties.
std::size_t tied_features(std::vector<double> scores) {
    std::sort(scores.begin(), scores.end());
    std::size_t tied = 0;
    for (std::size_t k = 0; k < scores.size();) {
        std::size_t end = k + 1;
        while (end < scores.size() && scores[end] == scores[k]) ++end;
        if (end - k > 1) tied += end - k;
        k = end;
    }
    return tied;
}

// A note when more than a few percent of the features share a score: their ranks, and so the
// window medians, then depend on how the ties are broken.
std::string ties_note(const scan_setup& s, const group& g, const std::vector<double>& scores) {
    const std::size_t tied = tied_features(scores);
    if (tied * 20 <= scores.size()) return "";
    const auto percent = static_cast<long>(
        std::lround(100.0 * static_cast<double>(tied) / static_cast<double>(scores.size())));
    std::string note = "quorvel scan: " + std::to_string(tied) + " of " +
                       std::to_string(scores.size()) + " features (" + std::to_string(percent) +
                       "%) share their score with another" + in_group(g) + "; ";
    if (s.ties == tie_break::random)
        note += "equal scores are ranked in an order drawn from --seed " +
                std::to_string(s.options.seed);
    else
        note +=
            "--ties position ranks equal scores in position order, so a run of them looks like a "
            "trend";
    return note + "\n";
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
        // A window without features has no median, whether or not it sticks out of the range.
        if (w.features == 0 || std::isnan(w.median))
            out += "NA";
        else
            append_number(out, w.median);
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

// What one group's scan yields: its rows and its note on ties.
struct group_result {
    std::string rows;
    std::string note;
    plot_panel panel;  // its windows when they are to be drawn
};

group_result scan_group(
    const scan_setup& s, group& g,
    const std::function<scan_result(const std::function<scan_result()>&)>& run) {
    if (g.features.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw input_error(at(s.source, 0, 0, "more than 2147483647 features" + in_group(g)));
    const scan_options& o = s.options;
    scan_request request = request_of(o, s.ties, s.method);
    if (s.sizes != nullptr) {
        const auto it = s.sizes->find(g.name);
        if (it == s.sizes->end())
            throw input_error(
                at(s.source, 0, 0, "group " + g.name + " has no length in --sizes " + o.sizes));
        request.length = it->second;
    }
    std::vector<double> positions, scores;
    std::vector<std::size_t> lines;  // to name a feature by its line
    positions.reserve(g.features.size());
    scores.reserve(g.features.size());
    lines.reserve(g.features.size());
    for (const feature& f : g.features) {
        positions.push_back(f.position);
        scores.push_back(f.score);
        lines.push_back(f.line);
    }
    std::vector<feature>().swap(g.features);  // the copies above are all the scan needs
    group_result result;
    result.note = ties_note(s, g, scores);
    scan_result scanned;
    try {
        scanned = run([&] { return scan(positions, scores, request); });
    } catch (const argument_error& e) {
        // The core judges the features, the range and the options; its message is shown
        // with the lines and the options that the tool knows them by.
        throw input_error(placed(s, g, e, lines));
    } catch (const std::invalid_argument& e) {
        throw input_error(at(s.source, 0, 0, e.what() + in_group(g)));
    }
    append_windows(result.rows, g, s.grouped, scanned.windows);
    if (!o.plot.empty())
        result.panel = {g.name, scanned.start, scanned.end, std::move(scanned.windows)};
    return result;
}

// One scan is one call of the module, which cannot report how far it has got: it runs on a
// thread of its own while this one shows the time it has taken so far.
scan_result run_showing(const std::function<scan_result()>& run, progress& shown,
                        const std::string& what) {
    auto job = std::async(std::launch::async, run);
    const auto began = std::chrono::steady_clock::now();
    while (job.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - began);
        shown.show(what + ", " + std::to_string(seconds.count()) + " s");
    }
    return job.get();
}

// The groups on `jobs` threads, each taking the next group not yet started. Results are kept
// by group and written in group order, so the output is that of one job; after a failure no
// later group is started, and the earliest failure is the one reported, as with one job.
std::vector<group_result> scan_groups(const scan_setup& s, std::vector<group>& groups,
                                      unsigned jobs, progress& shown) {
    const std::size_t count = groups.size();
    std::vector<group_result> results(count);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failure{count};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;
    std::size_t running = 0;  // workers that have not yet stopped
    const auto plain = [](const std::function<scan_result()>& f) { return f(); };
    const auto work = [&] {
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= count || k > first_failure.load()) break;
            try {
                results[k] = scan_group(s, groups[k], plain);
            } catch (...) {
                failures[k] = std::current_exception();
                std::size_t seen = first_failure.load();
                while (k < seen && !first_failure.compare_exchange_weak(seen, k)) {
                }
            }
            const std::lock_guard<std::mutex> lock(mutex);
            ++done;
            changed.notify_one();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        changed.notify_one();
    };
    std::vector<std::thread> threads;
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(jobs, count));
    threads.reserve(workers);
    for (unsigned k = 0; k < workers; ++k) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++running;
        }
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: those started share the groups.
            const std::lock_guard<std::mutex> lock(mutex);
            --running;
            break;
        }
    }
    if (threads.empty()) {
        running = 1;
        work();
    }
    const auto began = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            const bool finished = running == 0;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - began);
            shown.show("quorvel scan: " + std::to_string(done) + "/" + std::to_string(count) +
                           " groups done on " + std::to_string(threads.size()) + " threads, " +
                           std::to_string(seconds.count()) + " s",
                       finished);
            if (finished) break;
            changed.wait_for(lock, std::chrono::milliseconds(200));
        }
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < count; ++k)
        if (failures[k]) std::rethrow_exception(failures[k]);
    return results;
}

void write_plot(output& svg, const scan_options& o, const std::string& source,
                const column_choice& position, const column_choice& score,
                std::vector<group_result>& results) {
    // The title is the input's file name, without the directories it was found in.
    const std::size_t slash = source.rfind('/');
    const plot_labels labels{slash == std::string::npos ? source : source.substr(slash + 1),
                             position.name, score.name};
    std::vector<plot_panel> panels;
    panels.reserve(results.size());
    for (group_result& r : results) panels.push_back(std::move(r.panel));
    svg.text() = scan_plot_svg(labels, panels, o.alpha);
}

void check_options(const scan_options& o) {
    if (o.windows < 1)
        throw usage_error("--windows must be at least 1: --windows " + std::to_string(o.windows));
    if (!std::isfinite(o.width) || !(o.width > 0))
        throw usage_error("--width must be a finite number above 0: --width " +
                          number_text(o.width));
    if (o.has_start && !std::isfinite(o.start))
        throw usage_error("--start must be finite: --start " + number_text(o.start));
    if (o.has_end && !std::isfinite(o.end))
        throw usage_error("--end must be finite: --end " + number_text(o.end));
    if (!o.plot.empty() && !(o.alpha > 0 && o.alpha < 1))
        throw usage_error("--alpha must lie between 0 and 1: --alpha " + number_text(o.alpha));
    if (!o.sizes.empty() && o.by.empty())
        throw usage_error("--sizes gives the length of each group: it needs --by");
    // The rest of the request is the core's to judge before any row is read; a length
    // stands for every group's length in --sizes.
    scan_request request = request_of(o, tie_break::random, scan_method::closed_form);
    if (!o.sizes.empty()) request.length = 1;
    try {
        check_request(request);
    } catch (const argument_error& e) {
        throw usage_error(in_tool_terms(e, nullptr, nullptr));
    }
    if (o.has_start && o.has_end && !(o.start < o.end))
        throw usage_error("--start must be less than --end: --start " + number_text(o.start) +
                          ", --end " + number_text(o.end));
    if (o.circular && o.has_end && o.width > o.end - (o.has_start ? o.start : 0))
        throw usage_error("--width " + number_text(o.width) +
                          " is wider than the circle of length " +
                          number_text(o.end - (o.has_start ? o.start : 0)));
}

// A table of lengths per group, such as a genome's chrom.sizes: name and length on each line,
// tab or blank separated, no header.
std::unordered_map<std::string, double> read_sizes(const std::string& path) {
    table_reader r(path);
    column_choice length{"--sizes", "2"};
    length.index = 1;
    length.name = "length";
    std::unordered_map<std::string, std::size_t> line_of;
    std::unordered_map<std::string, double> sizes;
    while (const table_row* row = r.next()) {
        if (row->cells.size() < 2)
            throw input_error(
                at(r.source(), row->line, 0, "a line of --sizes needs a name and a length"));
        const std::string key(trimmed(row->cells[0]));
        const double v = position_at(r.source(), *row, length);
        if (!(v > 0))
            throw input_error(at(r.source(), row->line, 2,
                                 "the length of " + key + " must be above 0: " + number_text(v)));
        const auto [it, added] = line_of.try_emplace(key, row->line);
        if (!added)
            throw input_error(
                at(r.source(), row->line, 1,
                   key + " has a length already, on line " + std::to_string(it->second)));
        sizes.emplace(key, v);
    }
    return sizes;
}

}  // namespace

void run_scan(const scan_options& o, output_group& outputs) {
    check_options(o);
    // The plot is put in place with the rows, and only when both were written.
    output* svg = o.plot.empty() ? nullptr : &outputs.add(o.plot);
    const std::unordered_map<std::string, double> sizes =
        o.sizes.empty() ? std::unordered_map<std::string, double>{} : read_sizes(o.sizes);
    table_reader reader(o.input);
    column_choice position{"--position", o.position};
    column_choice score{"--score", o.score};
    column_choice by{"--by", o.by, false};
    std::vector<column_choice*> choices{&position, &score};
    if (!o.by.empty()) choices.push_back(&by);
    resolve_columns(reader, choices);
    std::vector<group> groups = read_groups(reader, position, score, o.by.empty() ? nullptr : &by);
    // A table of no features is served when the range is given: every window is empty.
    const bool range_given = (o.has_start || o.circular) && o.has_end;
    if (groups.empty() && o.by.empty() && range_given) groups.push_back({"", {}});
    if (groups.empty())
        throw input_error(at(reader.source(), 0, 0, "no data rows (the input has only a header)"));

    const scan_setup setup{o,
                           reader.source(),
                           position,
                           score,
                           !o.by.empty(),
                           o.ties == "position" ? tie_break::position : tie_break::random,
                           o.method == "exact" ? scan_method::exact : scan_method::closed_form,
                           o.sizes.empty() ? nullptr : &sizes};
    progress shown;
    std::vector<group_result> results;
    if (groups.size() == 1) {
        const std::string what =
            "quorvel scan: " + std::to_string(groups[0].features.size()) + " features";
        const auto run = [&](const std::function<scan_result()>& f) {
            return shown.active() ? run_showing(f, shown, what) : f();
        };
        results.push_back(scan_group(setup, groups[0], run));
    } else {
        const unsigned jobs =
            o.jobs > 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
        results = scan_groups(setup, groups, jobs, shown);
    }
    shown.clear();

    std::string& text = outputs.rows().text();
    text += o.by.empty() ? "" : by.name + '\t';
    text += "centre\tlo\thi\tfeatures\tmedian\tp_upper\tp_lower\tstatus\n";
    std::string notes;
    for (const group_result& r : results) {
        text += r.rows;
        notes += r.note;
    }
    if (!notes.empty()) std::fputs(notes.c_str(), stderr);
    if (svg != nullptr) write_plot(*svg, o, reader.source(), position, score, results);
}

}  // namespace quorvel::tool
