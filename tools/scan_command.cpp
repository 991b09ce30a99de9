// quorvel scan: features (position, score) ranked and scanned with windows along a linear or
// circular range, once for all rows or once per group of a --by column, read as one answer:
// every tested window's two-sided p adjusted over the whole run, regions, a track and a plot.
//
// Memory: the run keeps per tested window only what q needs (its p_two, in window order), and
// writes its rows in a second pass over the groups once q is known: the scan is deterministic,
// so both passes lay the same windows. With --adjust none and no regions, track or plot, the
// rows stream in one pass, block of windows by block.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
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

constexpr std::int32_t block_windows = 1 << 16;

// The run's features, group by group, in the arrays the core reads.
struct run_features {
    std::vector<std::string> names;  // one per group, in input order; "" without --by
    std::vector<double> positions;
    std::vector<double> scores;
    std::vector<std::size_t> lines;  // to name a feature by its line
    std::vector<std::int64_t> offsets{0};
    std::vector<double> lengths;  // per group with --sizes

    feature_groups groups() const { return {positions, scores, offsets, lengths}; }
};

// How a row gives its position: a column, or the anchor of a BED interval.
struct position_reader {
    const column_choice* position = nullptr;
    const column_choice* start = nullptr;  // BED: columns 2 and 3
    const column_choice* end = nullptr;
    bed_anchor anchor = bed_anchor::mid;

    double operator()(const std::string& source, const table_row& row) const {
        if (position != nullptr) return position_at(source, row, *position);
        const double s = position_at(source, row, *start);
        const double e = position_at(source, row, *end);
        try {
            return anchored_position(s, e, anchor);
        } catch (const argument_error& bad) {
            throw input_error(at(source, row.line, start->index + 1, bad.what()));
        }
    }
};

struct feature {
    double position;
    double score;
    std::size_t line;
};

run_features read_features(table_reader& r, const position_reader& position,
                           const column_choice& score, const column_choice* by) {
    std::vector<std::vector<feature>> groups;
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> index_of;
    std::size_t g = 0;
    while (const table_row* row = r.next()) {
        const feature f{position(r.source(), *row), number_at(r.source(), *row, score), row->line};
        if (by != nullptr) {
            // Rows mostly come group by group: the previous row's group is looked at first.
            const std::string_view key = trimmed(cell_at(r.source(), *row, *by));
            if (names.empty() || names[g] != key) {
                auto it = index_of.find(std::string(key));
                if (it == index_of.end()) {
                    it = index_of.emplace(std::string(key), names.size()).first;
                    names.emplace_back(key);
                    groups.emplace_back();
                }
                g = it->second;
            }
        } else if (groups.empty()) {
            names.emplace_back();
            groups.emplace_back();
        }
        groups[g].push_back(f);
    }
    run_features run;
    run.names = std::move(names);
    for (std::vector<feature>& group : groups) {
        for (const feature& f : group) {
            run.positions.push_back(f.position);
            run.scores.push_back(f.score);
            run.lines.push_back(f.line);
        }
        std::vector<feature>().swap(group);
        run.offsets.push_back(static_cast<std::int64_t>(run.positions.size()));
    }
    return run;
}

std::string in_group(const std::string& name) {
    return name.empty() ? "" : " (group " + name + ")";
}

// What every part of the run needs to know of the command line.
struct scan_setup {
    const scan_options& options;
    const std::string& source;
    const column_choice& position;
    const column_choice& score;
    const run_features& run;
};

// The request of the command line, without a group's length.
scan_request request_of(const scan_options& o) {
    scan_request request;
    if (o.has_start) request.start = o.start;
    if (o.has_end) request.end = o.end;
    request.width = o.width;
    request.windows = o.has_step ? 0 : o.windows;
    request.circular = o.circular;
    request.sort = o.sort;
    request.ties = o.ties == "position" ? tie_break::position : tie_break::random;
    request.seed = o.seed;
    request.method = o.method == "exact" ? scan_method::exact : scan_method::closed_form;
    return request;
}

grouped_scan_request grouped_request_of(const scan_options& o) {
    grouped_scan_request request;
    request.scan = request_of(o);
    if (o.has_step) request.step = o.step;
    request.ranks = o.ranks == "all" ? rank_scope::all : rank_scope::group;
    request.threads = o.jobs > 0 ? o.jobs : 0;
    return request;
}

// The option of the command line that stands for an argument of the core's request.
std::string flag_of(const std::string& name) {
    return name == "length" ? "--sizes" : "--" + name;
}

// The core's message in the tool's terms: a feature by its column and line, a choice that only
// an option makes (sort, length, step) by that option, a group by its name, and, when the
// message is about the command line (no setup), every argument by its option.
std::string in_tool_terms(const argument_error& e, const scan_setup* s) {
    return e.rewritten([&](const argument_reference& r) {
        const column_choice* column = s == nullptr            ? nullptr
                                      : r.name == "positions" ? &s->position
                                      : r.name == "scores"    ? &s->score
                                                              : nullptr;
        if (s != nullptr && r.name == "groups" && r.index >= 0)
            return "group " + s->run.names[static_cast<std::size_t>(r.index)];
        if (column == nullptr) {
            const bool only_an_option = r.name == "sort" || r.name == "length" || r.name == "step";
            return s == nullptr || only_an_option ? flag_of(r.name) : r.name;
        }
        const auto k = static_cast<std::size_t>(r.index);
        if (r.index < 0 || k >= s->run.lines.size()) return column->name;
        return column->name + " on line " + std::to_string(s->run.lines[k]);
    });
}

// The core's complaint about the run, placed at the line and column of the feature it names
// and told of the group it concerns ("groups[2]: ..." in the core's words).
input_error placed(const scan_setup& s, const argument_error& e) {
    const std::vector<argument_reference>& refs = e.references();
    std::size_t first = 0;
    std::string group;
    std::string text = in_tool_terms(e, &s);
    if (!refs.empty() && refs.front().offset == 0 && refs.front().name == "groups") {
        group = s.run.names[static_cast<std::size_t>(refs.front().index)];
        text = text.substr(std::min(text.size(), ("group " + group + ": ").size()));
        first = 1;
    }
    // The feature the message is about: the first element of the argument it opens with.
    std::size_t line = 0, column = 0;
    const std::string subject = first < refs.size() ? refs[first].name : "";
    const column_choice* c = subject == "positions" ? &s.position
                             : subject == "scores"  ? &s.score
                                                    : nullptr;
    for (std::size_t k = first; k < refs.size() && c != nullptr; ++k) {
        const argument_reference& r = refs[k];
        if (r.name != subject || r.index < 0 ||
            static_cast<std::size_t>(r.index) >= s.run.lines.size())
            continue;
        line = s.run.lines[static_cast<std::size_t>(r.index)];
        column = c->index + 1;
        break;
    }
    return input_error(at(s.source, line, column, text + in_group(group)));
}

// One line for the run when more than a few percent of a ranking's features share a score:
// their ranks, and so the window medians, then depend on how the ties are broken.
std::string ties_note(const scan_setup& s, const ranked_groups& ranked) {
    const std::size_t n = s.run.positions.size();
    if (ranked.tied * 20 <= static_cast<std::int64_t>(n) &&
        std::none_of(ranked.tied_by_group.begin(), ranked.tied_by_group.end(),
                     [&, g = std::size_t{0}](std::int64_t t) mutable {
                         const auto size = s.run.offsets[g + 1] - s.run.offsets[g];
                         ++g;
                         return t * 20 > size;
                     }))
        return "";
    const auto percent = static_cast<long>(
        std::lround(100.0 * static_cast<double>(ranked.tied) / static_cast<double>(n)));
    std::string note = "quorvel scan: " + std::to_string(ranked.tied) + " of " + std::to_string(n) +
                       " features (" + std::to_string(percent) + "%) share their score with another";
    std::size_t crowded = 0;
    for (std::size_t g = 0; g < ranked.tied_by_group.size(); ++g)
        crowded += ranked.tied_by_group[g] * 20 > s.run.offsets[g + 1] - s.run.offsets[g];
    if (s.run.names.size() > 1 && crowded > 0)
        note += " (more than 5% in " + std::to_string(crowded) + " of " +
                std::to_string(s.run.names.size()) + " groups)";
    note += "; ";
    if (s.options.ties != "position")
        note += "equal scores are ranked in an order drawn from --seed " +
                std::to_string(s.options.seed);
    else
        note +=
            "--ties position ranks equal scores in position order, so a run of them looks like a "
            "trend";
    return note + "\n";
}

// Numbers and texts as the cells of a row, a tab before each.
void append_cell(std::string& out, std::string_view text) {
    out += '\t';
    out += text;
}
template <class T>
void append_cell(std::string& out, T number) {
    out += '\t';
    append_number(out, number);
}
template <class... T>
void append_cells(std::string& out, const T&... cells) {
    (append_cell(out, cells), ...);
}

void append_row(std::string& out, const std::string* group, const scan_window& w, double q) {
    if (group != nullptr) out += *group + '\t';
    append_number(out, w.centre);
    append_cells(out, w.lo, w.hi, w.features);
    out += '\t';
    // A window without features has no median, whether or not it sticks out of the range.
    const bool held = w.features != 0 && !std::isnan(w.median);
    if (held)
        append_number(out, w.median);
    else
        out += "NA";
    out += '\t';
    const bool tested = w.status == window_status::tested;
    const auto append_p = [&](double p) {
        out += '\t';
        if (tested && !std::isnan(p))
            append_number(out, p);
        else
            out += "NA";
    };
    if (tested) {
        append_number(out, w.p_upper);
        out += '\t';
        append_number(out, w.p_lower);
    } else {
        out += "NA\tNA";
    }
    out += '\t';
    out += name_of(w.status);
    append_p(w.p_two);
    append_p(q);
    out += '\t';
    if (held && !std::isnan(w.median_score))
        append_number(out, w.median_score);
    else
        out += "NA";
    out += '\n';
}

// Text of many groups written in group order while groups finish in any order: the group at
// the head streams straight into its output, the others wait whole until it is their turn.
class ordered_text {
public:
    ordered_text(output* out, std::size_t groups) : out_(out), pending_(groups), done_(groups) {}

    // Called under the run's lock.
    void add(std::size_t g, std::string& text) {
        if (out_ == nullptr) return;
        if (g == head_) {
            out_->text() += text;
            out_->write_if_full();
        } else {
            pending_[g] += text;
        }
        text.clear();
    }

    void finish_group(std::size_t g) {
        if (out_ == nullptr) return;
        done_[g] = true;
        while (head_ < done_.size() && done_[head_]) {
            ++head_;
            if (head_ < done_.size()) {
                out_->text() += pending_[head_];
                std::string().swap(pending_[head_]);
                out_->write_if_full();
            }
        }
    }

private:
    output* out_;
    std::vector<std::string> pending_;
    std::vector<bool> done_;
    std::size_t head_ = 0;
};

// The groups' grids, before any scan: their ranges and numbers of windows.
std::vector<group_grid> grids_of(const scan_setup& s, const ranked_groups& ranked,
                                 const grouped_scan_request& request) {
    std::vector<group_grid> grids;
    const feature_groups groups = s.run.groups();
    for (std::size_t g = 0; g < s.run.names.size(); ++g)
        grids.push_back(grid_of_group(groups, ranked, request, g));
    return grids;
}

// The memory the run will hold, refused up front when the machine cannot give it: a scan the
// kernel kills part-way leaves nothing to read. QUORVEL_MEMORY_LIMIT (bytes) overrides what
// the machine reports.
void check_memory(const scan_setup& s, const std::vector<group_grid>& grids, bool keep_p) {
    std::int64_t windows = 0;
    std::int64_t largest = 0;
    for (const group_grid& g : grids) {
        windows += g.windows;
        largest = std::max<std::int64_t>(largest, g.windows);
    }
    // A plot holds every window it draws, with its q; ranking the whole run at once holds the
    // run's order and sorted scores beside the features (measured: 72 B a feature in all).
    const std::int64_t plotted =
        s.options.plot.empty() ? 0 : windows * static_cast<std::int64_t>(sizeof(scan_window) + 8);
    const std::int64_t ranked_together =
        s.options.ranks == "all" ? 16 * static_cast<std::int64_t>(s.run.positions.size()) : 0;
    const std::int64_t needed =
        scan_memory_needed(static_cast<std::int64_t>(s.run.positions.size()), windows, largest,
                           keep_p) +
        plotted + ranked_together;
    std::int64_t available = memory_available();
    if (const char* limit = std::getenv("QUORVEL_MEMORY_LIMIT"))
        available = std::strtoll(limit, nullptr, 10);
    if (available <= 0 || needed <= available) return;
    const auto mb = [](std::int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); };
    throw input_error(at(s.source, 0, 0,
                         "the scan of " + std::to_string(windows) + " windows needs about " +
                             mb(needed) + " MB and " + mb(available) +
                             " MB are available; fewer --windows (or a larger --step)" +
                             (keep_p ? ", or --adjust none without --regions, --bedgraph and "
                                       "--plot, which streams the rows,"
                                     : "") +
                             " would fit"));
}

bool keeps_p(const scan_options& o) {
    return o.adjust != "none" || !o.regions.empty() || !o.bedgraph.empty() || !o.plot.empty();
}

// What the second pass gathers for the files beside the rows.
struct run_extras {
    std::vector<region_window> region_windows;  // the significant windows, group by group
    std::vector<std::int64_t> region_first;     // per group, into region_windows
    std::vector<plot_panel> panels;
    std::vector<std::int64_t> tested;  // per group
    double largest_significant = -1;   // the largest p_two whose q is at most the level
};

std::string region_name(std::int64_t region) { return "region_" + std::to_string(region + 1); }

std::vector<region_line> regions_of(const scan_setup& s, const std::vector<group_grid>& grids,
                                    const run_extras& extras) {
    std::vector<region_group> groups;
    for (std::size_t g = 0; g < grids.size(); ++g)
        groups.push_back({grids[g].start, grids[g].end, s.options.circular,
                          extras.region_first[g]});
    groups.push_back({0, 0, false, static_cast<std::int64_t>(extras.region_windows.size())});
    return find_regions(extras.region_windows, groups, s.options.fdr);
}

void write_regions(output& bed, const scan_setup& s, const std::vector<region_line>& lines) {
    std::string& text = bed.text();
    text += "#chrom\tstart\tend\tname\tscore\tstrand\tdirection\twindows\tfeatures\tp\tq\n";
    for (const region_line& r : lines) {
        const std::string& name = s.run.names[static_cast<std::size_t>(r.group)];
        text += name.empty() ? std::string("all") : name;
        append_cells(text, r.start, r.end, std::string_view(region_name(r.region)),
                     static_cast<std::int64_t>(r.score), std::string_view("."),
                     std::string_view(r.high ? "high" : "low"), r.windows, r.features, r.p, r.q);
        text += '\n';
    }
}

// The track's rows of one block: a tested window's cell and -log10 p_two.
void append_track(std::string& out, const std::string& name, const group_grid& grid,
                  std::int64_t first, std::span<const scan_window> windows) {
    for (std::size_t k = 0; k < windows.size(); ++k) {
        const scan_window& w = windows[k];
        if (w.status != window_status::tested) continue;
        const track_interval cell = track_interval_of(
            grid.start, grid.end, grid.windows, static_cast<std::int32_t>(first) + static_cast<std::int32_t>(k));
        if (cell.start >= cell.end) continue;
        out += name.empty() ? std::string("all") : name;
        append_cells(out, cell.start, cell.end, track_value(w.p_two));
        out += '\n';
    }
}

// Rows of this many bytes in all are kept from the first pass rather than scanned again: a
// genome's tens of thousands of windows take a few megabytes, and beyond this the run keeps
// only what q needs.
constexpr std::int64_t kept_rows_bytes = std::int64_t{64} << 20;

using kept_windows = std::vector<std::vector<scan_window>>;

// The first pass: every window's p_two, in group order then window order; and, when `kept` is
// given, every group's windows for the second pass.
std::vector<double> first_pass(const scan_setup& s, const ranked_groups& ranked,
                               const grouped_scan_request& request,
                               const std::vector<std::int64_t>& first_window, kept_windows* kept,
                               progress& shown) {
    std::vector<double> p(static_cast<std::size_t>(first_window.back()));
    if (kept != nullptr) {
        kept->resize(first_window.size() - 1);
        for (std::size_t g = 0; g + 1 < first_window.size(); ++g)
            (*kept)[g].resize(static_cast<std::size_t>(first_window[g + 1] - first_window[g]));
    }
    std::mutex mutex;
    std::size_t done = 0;
    scan_groups_blocks(s.run.groups(), ranked, request, block_windows,
                       [&](std::size_t g, std::int64_t first, std::span<const scan_window> w) {
                           const auto at = static_cast<std::size_t>(first_window[g] + first);
                           for (std::size_t k = 0; k < w.size(); ++k) p[at + k] = w[k].p_two;
                           if (kept != nullptr)
                               std::copy(w.begin(), w.end(), (*kept)[g].begin() + first);
                           if (first + static_cast<std::int64_t>(w.size()) ==
                               first_window[g + 1] - first_window[g]) {
                               const std::lock_guard<std::mutex> lock(mutex);
                               shown.show("quorvel scan: " + std::to_string(++done) + "/" +
                                          std::to_string(s.run.names.size()) +
                                          " groups p-values done");
                           }
                       });
    return p;
}

// The second pass (the only one when q is p): the rows, the track and what the regions and
// the plot need, written in group order whatever order the groups finish in.
void second_pass(const scan_setup& s, const ranked_groups& ranked,
                 const grouped_scan_request& request, const std::vector<group_grid>& grids,
                 const std::vector<std::int64_t>& first_window, const std::vector<double>* q,
                 const kept_windows* kept, output& rows, output* track, run_extras& extras,
                 progress& shown) {
    const std::size_t count = grids.size();
    const bool grouped = !s.options.by.empty();
    ordered_text row_text(&rows, count);
    ordered_text track_text(track, count);
    std::vector<std::vector<region_window>> significant(count);
    if (!s.options.plot.empty()) extras.panels.resize(count);
    extras.tested.assign(count, 0);
    const bool gather_regions = !s.options.regions.empty() || !s.options.plot.empty();
    std::mutex mutex;
    std::size_t done = 0;
    const unsigned threads = request.threads > 0 ? request.threads : std::thread::hardware_concurrency();
    const auto began = std::chrono::steady_clock::now();
    const auto emit = [&](std::size_t g, std::int64_t first, std::span<const scan_window> w) {
            const std::string& name = s.run.names[g];
            std::string text;
            std::string track_rows;
            const auto base = static_cast<std::size_t>(first_window[g] + first);
            double largest = -1;
            for (std::size_t k = 0; k < w.size(); ++k) {
                const double qk = q != nullptr ? (*q)[base + k] : w[k].p_two;
                append_row(text, grouped ? &name : nullptr, w[k], qk);
                if (std::isnan(qk) || qk > s.options.fdr || w[k].status != window_status::tested)
                    continue;
                largest = std::max(largest, w[k].p_two);
                if (gather_regions)
                    significant[g].push_back({w[k].lo, w[k].hi, w[k].p_two, qk,
                                              w[k].p_upper < w[k].p_lower ? plot_class::high
                                                                          : plot_class::low,
                                              w[k].features});
            }
            if (track != nullptr) append_track(track_rows, name, grids[g], first, w);
            if (!extras.panels.empty()) {
                plot_panel& panel = extras.panels[g];
                panel.windows.insert(panel.windows.end(), w.begin(), w.end());
                for (std::size_t k = 0; k < w.size(); ++k)
                    panel.q.push_back(q != nullptr ? (*q)[base + k] : w[k].p_two);
            }
            const bool last = first + static_cast<std::int64_t>(w.size()) == grids[g].windows;
            const auto tested = std::count_if(w.begin(), w.end(), [](const scan_window& x) {
                return x.status == window_status::tested;
            });
            const std::lock_guard<std::mutex> lock(mutex);
            extras.tested[g] += tested;
            extras.largest_significant = std::max(extras.largest_significant, largest);
            row_text.add(g, text);
            track_text.add(g, track_rows);
            if (last) {
                row_text.finish_group(g);
                track_text.finish_group(g);
                ++done;
            }
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - began);
            shown.show("quorvel scan: " + std::to_string(done) + "/" + std::to_string(count) +
                       " groups done on " + std::to_string(std::min<std::size_t>(threads, count)) +
                       " threads, " + std::to_string(seconds.count()) + " s",
                       done == count);
        };
    if (kept != nullptr) {
        for (std::size_t g = 0; g < count; ++g)
            for (std::size_t first = 0; first < (*kept)[g].size(); first += block_windows)
                emit(g, static_cast<std::int64_t>(first),
                     std::span<const scan_window>((*kept)[g]).subspan(
                         first, std::min<std::size_t>(block_windows, (*kept)[g].size() - first)));
    } else {
        scan_groups_blocks(s.run.groups(), ranked, request, block_windows, emit);
    }
    for (std::size_t g = 0; g < count; ++g) {
        extras.region_first.push_back(static_cast<std::int64_t>(extras.region_windows.size()));
        extras.region_windows.insert(extras.region_windows.end(), significant[g].begin(),
                                     significant[g].end());
        if (!extras.panels.empty()) {
            extras.panels[g].name = s.run.names[g];
            extras.panels[g].start = grids[g].start;
            extras.panels[g].end = grids[g].end;
        }
    }
}

void write_plot(output& svg, const scan_setup& s, std::vector<plot_panel>& panels,
                const std::vector<region_line>& regions, double threshold) {
    for (const region_line& r : regions)
        panels[static_cast<std::size_t>(r.group)].regions.push_back(r);
    // The title is the input's file name, without the directories it was found in.
    const std::size_t slash = s.source.rfind('/');
    const plot_labels labels{slash == std::string::npos ? s.source : s.source.substr(slash + 1),
                             s.position.name, s.score.name};
    plot_settings settings;
    settings.fdr = s.options.fdr;
    settings.threshold = threshold;
    settings.adjust = s.options.adjust;
    settings.genome_layout = s.options.plot_layout == "genome";
    svg.text() = scan_plot_svg(labels, panels, settings);
}

void check_options(const scan_options& o) {
    if (o.has_step && o.has_windows)
        throw usage_error("--step and --windows must not both be given: --step lays each group's "
                          "windows by its length");
    if (!o.has_step && !o.has_windows) throw usage_error("--windows or --step must be given");
    if (o.has_windows && o.windows < 1)
        throw usage_error("--windows must be at least 1: --windows " + std::to_string(o.windows));
    if (o.has_step && (!std::isfinite(o.step) || !(o.step > 0)))
        throw usage_error("--step must be a finite number above 0: --step " + number_text(o.step));
    if (!std::isfinite(o.width) || !(o.width > 0))
        throw usage_error("--width must be a finite number above 0: --width " +
                          number_text(o.width));
    if (o.has_start && !std::isfinite(o.start))
        throw usage_error("--start must be finite: --start " + number_text(o.start));
    if (o.has_end && !std::isfinite(o.end))
        throw usage_error("--end must be finite: --end " + number_text(o.end));
    if (o.has_alpha && !(o.alpha > 0 && o.alpha < 1))
        throw usage_error("--alpha must lie between 0 and 1: --alpha " + number_text(o.alpha));
    if (!(o.fdr > 0 && o.fdr < 1))
        throw usage_error("--fdr must lie between 0 and 1: --fdr " + number_text(o.fdr));
    if (!o.sizes.empty() && o.by.empty())
        throw usage_error("--sizes gives the length of each group: it needs --by");
    // The rest of the request is the core's to judge before any row is read; a length
    // stands for every group's length in --sizes.
    scan_request request = request_of(o);
    if (o.has_step) request.windows = 1;
    if (!o.sizes.empty()) request.length = 1;
    try {
        check_request(request);
    } catch (const argument_error& e) {
        throw usage_error(in_tool_terms(e, nullptr));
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

// Each group's length from --sizes: a group the table lacks is an error, as is a group with
// more than the core counts.
void take_lengths(run_features& run, const std::unordered_map<std::string, double>& sizes,
                  const scan_options& o, const std::string& source) {
    for (std::size_t g = 0; g < run.names.size(); ++g) {
        if (run.offsets[g + 1] - run.offsets[g] > std::numeric_limits<std::int32_t>::max())
            throw input_error(at(source, 0, 0, "more than 2147483647 features" + in_group(run.names[g])));
        if (o.sizes.empty()) continue;
        const auto it = sizes.find(run.names[g]);
        if (it == sizes.end())
            throw input_error(
                at(source, 0, 0, "group " + run.names[g] + " has no length in --sizes " + o.sizes));
        run.lengths.push_back(it->second);
    }
}

// A file is read as BED (or bedGraph) by its name, or with --anchor from anywhere.
bool reads_as_bed(const scan_options& o) {
    if (!o.anchor.empty()) return true;
    std::string lower;
    for (char c : o.input) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* ending : {".bed", ".bedgraph", ".bg"}) {
        const std::string e(ending);
        if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

}  // namespace

void run_scan(const scan_options& given, output_group& outputs) {
    scan_options o = given;
    const bool bed = reads_as_bed(o);
    if (bed) {
        if (o.by.empty()) o.by = "1";
        if (!o.has_score) o.score = "4";
        if (o.anchor.empty()) o.anchor = "mid";
    }
    if (o.has_alpha) o.fdr = o.alpha;
    check_options(o);
    const p_adjustment how = p_adjustment_named(o.adjust);
    // Every file is put in place with the rows, and only when all of them were written.
    output* svg = o.plot.empty() ? nullptr : &outputs.add(o.plot);
    output* regions = o.regions.empty() ? nullptr : &outputs.add(o.regions);
    output* track = o.bedgraph.empty() ? nullptr : &outputs.add(o.bedgraph);
    const std::unordered_map<std::string, double> sizes =
        o.sizes.empty() ? std::unordered_map<std::string, double>{} : read_sizes(o.sizes);
    table_reader reader(o.input);
    column_choice position{"--position", o.position};
    column_choice start{"--anchor", "2"};
    column_choice end{"--anchor", "3"};
    column_choice score{"--score", o.score};
    column_choice by{"--by", o.by, false};
    std::vector<column_choice*> choices{&score};
    position_reader where;
    if (bed) {
        where.anchor = bed_anchor_named(o.anchor);
        choices.push_back(&start);
        choices.push_back(&end);
        where.start = &start;
        where.end = &end;
    } else {
        choices.push_back(&position);
        where.position = &position;
    }
    if (!o.by.empty()) choices.push_back(&by);
    resolve_columns(reader, choices);
    if (bed) {
        // BED has no header: its columns go by their names in the format.
        position.name = "position";
        position.index = start.index;
        if (reader.header().empty()) {
            if (!given.has_score) score.name = "score";
            if (given.by.empty()) by.name = "chrom";
        }
    }
    run_features run = read_features(reader, where, score, o.by.empty() ? nullptr : &by);
    // A table of no features is served when the range is given: every window is empty.
    const bool range_given = (o.has_start || o.circular) && o.has_end;
    if (run.names.empty() && o.by.empty() && range_given) {
        run.names.emplace_back();
        run.offsets.push_back(0);
    }
    if (run.names.empty())
        throw input_error(at(reader.source(), 0, 0, "no data rows (the input has only a header)"));
    take_lengths(run, sizes, o, reader.source());

    const scan_setup setup{o, reader.source(), position, score, run};
    const grouped_scan_request request = grouped_request_of(o);
    progress shown;
    ranked_groups ranked;
    std::vector<group_grid> grids;
    try {
        ranked = rank_groups(run.groups(), request);
        grids = grids_of(setup, ranked, request);
    } catch (const argument_error& e) {
        throw placed(setup, e);
    }
    const bool keep_p = keeps_p(o);
    check_memory(setup, grids, keep_p);
    std::vector<std::int64_t> first_window{0};
    for (const group_grid& g : grids) first_window.push_back(first_window.back() + g.windows);

    std::string& text = outputs.rows().text();
    text += o.by.empty() ? "" : by.name + '\t';
    text += "centre\tlo\thi\tfeatures\tmedian\tp_upper\tp_lower\tstatus\tp_two\tq\tmedian_score\n";
    std::string track_name = o.input == "-" ? std::string("quorvel scan") : o.input;
    std::replace(track_name.begin(), track_name.end(), '"', '\'');
    if (track != nullptr)
        track->text() += "track type=bedGraph name=\"" + track_name +
                         " -log10 p_two\" description=\"quorvel scan: -log10 of each window's "
                         "two-sided p\"\n";
    std::vector<double> q;
    double threshold = o.fdr;
    run_extras extras;
    try {
        kept_windows kept;
        const bool keep_rows =
            keep_p && first_window.back() * static_cast<std::int64_t>(sizeof(scan_window)) <=
                          kept_rows_bytes;
        std::int64_t tested = 0;
        if (keep_p) {
            // q takes the place of p: the run holds one number per window.
            q = first_pass(setup, ranked, request, first_window, keep_rows ? &kept : nullptr, shown);
            tested = std::count_if(q.begin(), q.end(), [](double v) { return !std::isnan(v); });
            adjust_p(q, how, q);
        }
        second_pass(setup, ranked, request, grids, first_window, keep_p ? &q : nullptr,
                    keep_rows ? &kept : nullptr, outputs.rows(), track, extras, shown);
        threshold = extras.largest_significant >= 0 ? extras.largest_significant
                                                    : threshold_of_none(tested, how, o.fdr);
    } catch (const argument_error& e) {
        throw placed(setup, e);
    }
    shown.clear();

    std::string notes = ties_note(setup, ranked);
    // With one scan every row is in sight; among the groups of --by a group with nothing
    // tested would hide. One line names them (the first ten).
    std::vector<std::string> silent;
    for (std::size_t g = 0; g < grids.size() && !o.by.empty(); ++g)
        if (extras.tested[g] == 0) silent.push_back(run.names[g]);
    if (!silent.empty()) {
        notes += "quorvel scan: no window was tested in " + std::to_string(silent.size()) + " of " +
                 std::to_string(grids.size()) + " groups (";
        for (std::size_t k = 0; k < silent.size() && k < 10; ++k)
            notes += (k > 0 ? ", " : "") + silent[k];
        notes += silent.size() > 10 ? ", ...)" : ")";
        notes += ": each window sticks out of its range, holds no feature or holds them all\n";
    }
    if (!notes.empty()) std::fputs(notes.c_str(), stderr);
    const std::vector<region_line> found = keep_p ? regions_of(setup, grids, extras)
                                                  : std::vector<region_line>();
    if (regions != nullptr) write_regions(*regions, setup, found);
    if (svg != nullptr) write_plot(*svg, setup, extras.panels, found, threshold);
}

}  // namespace quorvel::tool
