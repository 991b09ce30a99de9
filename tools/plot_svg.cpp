/*
 * Builds the picture by appending SVG elements to one string; SVG paints in document order, so an
 * element appended later covers the earlier ones. The windows of the panels are first encoded as
 * marks, to find one vertical scale that they share, and then the frames are drawn. A frame turns
 * positions and -log10 p values into pixels, while a placement shifts a group's positions
 * beforehand: by zero in stacked panels, by the group's stretch in the genome row. Encodings and
 * placements run parallel to the panels, and marks to a panel's windows, so their order must never
 * diverge.
 */
#include "plot_svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "numbers.hpp"

namespace quorvel::tool {

namespace {

constexpr double page_width = 960;
constexpr double left = 84;    // room for the y ticks and label
constexpr double right = 190;  // room for the legend and the names of the dashed lines
constexpr double top = 84;     // the title, the subtitle and the legend
constexpr double panel_height = 190;
constexpr double panel_gap = 64;  // x ticks, x label and the next panel's name
// What the margins leave: 960 - 84 - 190 = 686 px for the data. Widening a margin narrows the
// plots, not the page.
constexpr double plot_width = page_width - left - right;

// Takes raw text and must be applied once, as a second pass would escape the ampersands of the
// first. It goes byte by byte: bytes of UTF-8 sequences pass unchanged because the comparison is
// unsigned, where a signed char would be negative and become a space. A line break becomes a space
// too.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control bytes are not allowed in XML text.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
                    out += c;
                else
                    out += ' ';
        }
    }
    return out;
}

// snprintf bounds the text to the buffer: a number longer than 63 characters is cut, not written
// past the end.
std::string fixed(double v, int decimals = 1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Ticks at 1, 2 or 5 times a power of ten, about `wanted` of them over [lo, hi].
struct ticks {
    double first;
    double step;
    int decimals;
};

// Needs hi above lo, since the step comes from the logarithm of their distance. For 0 to 1.1 with
// 5 wanted, raw is 0.22 and power 0.1; 0.1 and 0.2 are too small, so the step is 0.5 with one
// decimal, giving 0.0, 0.5 and 1.0.
ticks nice_ticks(double lo, double hi, int wanted) {
    const double raw = (hi - lo) / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    // The first multiple that reaches raw wins, so rounding is upwards and the ticks come out
    // fewer rather than more. The 10 serves a raw between 5 and 10 times the power.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) {
            step = m * power;
            break;
        }
    // The small nudge matters for steps that are powers of ten: if the logarithm of 0.001 came out
    // a hair below -3, floor would give -4 and the labels one decimal too many.
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    // The first tick is the lowest multiple of the step not below lo: from 130 with step 100 it is
    // 200. The tolerance keeps lo itself when it is a multiple that division made slightly too
    // large.
    return {std::ceil(lo / step - 1e-9) * step, step, decimals};
}

std::string tick_text(double v, int decimals) {
    if (decimals == 0) {
        std::string s;
        // Rounding a small negative value gives -0.0, which compares equal to 0 and is replaced,
        // so that no minus sign can reach the label.
        append_number(s, std::round(v) == 0 ? 0.0 : std::round(v));
        return s;
    }
    return fixed(v, decimals);
}

// A coordinate tick as people read a genome: 50 Mb, 250 kb, 800 (bases).
std::string position_tick(double v, const ticks& t) {
    for (const auto& [unit, name] : {std::pair{1e6, " Mb"}, std::pair{1e3, " kb"}}) {
        // The step picks the unit, not the value, so the labels of one axis agree. Steps from
        // 100000 up read in Mb, from 100 up in kb, and smaller ones as plain positions; the larger
        // unit must be tried first.
        if (t.step < unit / 10) continue;
        const double scaled = v / unit;
        const double step = t.step / unit;
        // Decimals are counted again in the new unit: a step of 200000 needs none in bases but is
        // 0.2 in Mb, so 1400000 must read 1.4 Mb.
        const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
        return tick_text(scaled, decimals) + name;
    }
    return tick_text(v, t.decimals);
}

std::string colour(plot_class kind) { return std::string(colour_of(kind)); }

// Maps data to pixels. Start and end land on the left and right edges, so they must differ, and
// y_max must not be 0. SVG's y grows downwards, hence the 1 - ...: height 0 is the bottom edge and
// y_max the top. With y0 = 98 and y_max = 1.1, a height of 0.55 lands at 98 + 190 * 0.5 = 193.
// Nothing is clipped to the frame.
struct frame {
    double x0, y0;  // top left of the plotting area
    double start, end;
    double y_max;
    double x(double position) const { return x0 + (position - start) / (end - start) * plot_width; }
    double y(double minus_log_p) const { return y0 + panel_height * (1 - minus_log_p / y_max); }
    double bottom() const { return y0 + panel_height; }
};

void draw_frame(std::string& svg, const frame& f) {
    svg += "<rect x=\"" + fixed(f.x0) + "\" y=\"" + fixed(f.y0) + "\" width=\"" +
           fixed(plot_width) + "\" height=\"" + fixed(panel_height) +
           "\" fill=\"none\" stroke=\"#444\"/>\n";
}

void draw_x_tick(std::string& svg, double x, double bottom, const std::string& label) {
    svg += "<line x1=\"" + fixed(x) + "\" y1=\"" + fixed(bottom) + "\" x2=\"" + fixed(x) +
           "\" y2=\"" + fixed(bottom + 5) + "\" stroke=\"#444\"/>\n";
    svg += "<text x=\"" + fixed(x) + "\" y=\"" + fixed(bottom + 18) +
           "\" text-anchor=\"middle\">" + escaped(label) + "</text>\n";
}

void draw_y_axis(std::string& svg, const frame& f) {
    const ticks yt = nice_ticks(0, f.y_max, 5);
    // Adding the step repeatedly gathers rounding error; the slack of a billionth of a step keeps
    // a tick that falls right on the upper end.
    for (double v = yt.first; v <= f.y_max + yt.step * 1e-9; v += yt.step) {
        const double y = f.y(v);
        svg += "<line x1=\"" + fixed(f.x0 - 5) + "\" y1=\"" + fixed(y) + "\" x2=\"" + fixed(f.x0) +
               "\" y2=\"" + fixed(y) + "\" stroke=\"#444\"/>\n";
        // The y of SVG text is its baseline, so 4 px more centres the digits on the tick.
        svg += "<text x=\"" + fixed(f.x0 - 8) + "\" y=\"" + fixed(y + 4) +
               "\" text-anchor=\"end\">" + tick_text(v, yt.decimals) + "</text>\n";
    }
    const double mid = f.y0 + panel_height / 2;
    // The translation comes first, so the label turns about its own anchor and not about the
    // page's corner.
    svg += "<text transform=\"translate(" + fixed(f.x0 - 52) + "," + fixed(mid) +
           ") rotate(-90)\" text-anchor=\"middle\">-log10 p_two</text>\n";
}

void draw_axes(std::string& svg, const frame& f, const plot_labels& labels) {
    draw_frame(svg, f);
    const ticks xt = nice_ticks(f.start, f.end, 8);
    for (double v = xt.first; v <= f.end + xt.step * 1e-9; v += xt.step)
        draw_x_tick(svg, f.x(v), f.bottom(), position_tick(v, xt));
    svg += "<text x=\"" + fixed(f.x0 + plot_width / 2) + "\" y=\"" +
           fixed(f.bottom() + 36) + "\" text-anchor=\"middle\">" +
           escaped(labels.position) + "</text>\n";
    draw_y_axis(svg, f);
}

// The line stays within the frame because the shared y_max is chosen to cover the threshold's
// height as well as the marks. The name goes into the right margin.
void draw_threshold(std::string& svg, const frame& f, double height, const std::string& name) {
    const double y = f.y(height);
    svg += "<line x1=\"" + fixed(f.x0) + "\" y1=\"" + fixed(y) + "\" x2=\"" +
           fixed(f.x0 + plot_width) + "\" y2=\"" + fixed(y) +
           "\" stroke=\"#555\" stroke-dasharray=\"6,4\"/>\n";
    svg += "<text x=\"" + fixed(f.x0 + plot_width + 6) + "\" y=\"" + fixed(y + 4) + "\">" +
           escaped(name) + "</text>\n";
}

// Where a group lies on the frame's axis: its own range, or its stretch of a genome's row.
struct placement {
    double offset = 0;  // added to the group's positions
};

// Bands behind the points over the cells of the significant windows (q <= the FDR level):
// where the signal is, at a glance. A cell, not the whole window, so that overlapping windows
// do not pile up.
void draw_bands(std::string& svg, const frame& f, const plot_panel& p, const run_plot_encoding& e,
                placement at) {
    // The range divided evenly among the windows, then halved: 10 windows over 0 to 1000 give
    // cells of 100 and a half of 50. The max keeps a panel without windows from dividing by zero.
    const double half_cell = (p.end - p.start) / static_cast<double>(std::max<std::size_t>(1, p.windows.size())) / 2;
    const double lo_edge = f.x(p.start + at.offset);
    const double hi_edge = f.x(p.end + at.offset);
    for (std::size_t k = 0; k < p.windows.size(); ++k) {
        const plot_mark& m = e.marks[k];
        if (!m.significant) continue;
        const double c = p.windows[k].centre + at.offset;
        // Cells are cut at the group's own edges, so that in the genome row a band cannot spill
        // into the neighbour's stretch.
        const double lo = std::max(f.x(c - half_cell), lo_edge);
        const double hi = std::min(f.x(c + half_cell), hi_edge);
        // Written as a negation so that a NaN edge is skipped along with an empty cell.
        if (!(hi > lo)) continue;
        svg += "<rect x=\"" + fixed(lo) + "\" y=\"" + fixed(f.y0) + "\" width=\"" +
               fixed(hi - lo) + "\" height=\"" + fixed(panel_height) + "\" fill=\"" +
               colour(m.kind) + "\" fill-opacity=\"0.15\"/>\n";
    }
}

// The regions as bars along the bottom of the frame, in their direction's colour.
void draw_regions(std::string& svg, const frame& f, const plot_panel& p, placement at) {
    for (const region_line& r : p.regions) {
        const double lo = f.x(static_cast<double>(r.start) + at.offset);
        // A region too short to see at this scale still gets a bar 1.5 px wide.
        const double hi = std::max(f.x(static_cast<double>(r.end) + at.offset), lo + 1.5);
        svg += "<rect class=\"region\" x=\"" + fixed(lo) + "\" y=\"" + fixed(f.bottom() - 7) +
               "\" width=\"" + fixed(hi - lo) + "\" height=\"6\" fill=\"" +
               colour(r.high ? plot_class::high : plot_class::low) + "\"/>\n";
    }
}

void draw_points(std::string& svg, const frame& f, const plot_panel& p, const run_plot_encoding& e,
                 placement at, double radius) {
    // A line through consecutive tested windows; an untested window breaks it.
    std::string path;
    bool open = false;
    for (std::size_t k = 0; k < p.windows.size(); ++k) {
        const plot_mark& m = e.marks[k];
        if (m.kind == plot_class::untested) {
            open = false;
            continue;
        }
        // M starts a new piece and L continues it: tested, untested, tested, tested gives M, M, L.
        // A tested window with no tested neighbour leaves a lone M, which draws no line, but it
        // still gets its circle below.
        path += (open ? " L" : " M") + fixed(f.x(p.windows[k].centre + at.offset)) + "," +
                fixed(f.y(m.height));
        open = true;
    }
    // Each piece was added with a leading space; substr drops the first one. The path goes in
    // before the circles so that they lie on top of it.
    if (!path.empty())
        svg += "<path d=\"" + path.substr(1) +
               "\" fill=\"none\" stroke=\"#999\" stroke-width=\"1\"/>\n";
    for (std::size_t k = 0; k < p.windows.size(); ++k) {
        const plot_mark& m = e.marks[k];
        // Untested: a hollow grey mark on the axis, so gaps read as gaps, not as p = 1. A
        // tested window is filled only where it is significant.
        const bool untested = m.kind == plot_class::untested;
        const std::string paint = m.significant
                                      ? "fill=\"" + colour(m.kind) + "\""
                                      : "fill=\"none\" stroke=\"" + colour(m.kind) + "\"";
        svg += "<circle cx=\"" + fixed(f.x(p.windows[k].centre + at.offset)) + "\" cy=\"" +
               fixed(f.y(untested ? 0 : m.height)) + "\" r=\"" + fixed(radius) + "\" " + paint +
               "/>\n";
    }
}

// One row under the title: what the colours and the hollow marks stand for.
void draw_legend(std::string& svg, double x, double y, const plot_labels& labels) {
    const auto entry = [&](const std::string& paint, const std::string& text) {
        svg += "<circle cx=\"" + fixed(x + 4) + "\" cy=\"" + fixed(y - 4) + "\" r=\"3.5\" " +
               paint + "/>\n";
        svg += "<text x=\"" + fixed(x + 13) + "\" y=\"" + fixed(y) + "\">" + escaped(text) +
               "</text>\n";
        // Moves the captured x on for the next entry by an estimated text width: 40 bytes advance
        // it by 30 + 252 = 282 px. The raw text is measured, since escapes show as one character.
        x += 30 + 6.3 * static_cast<double>(text.size());
    };
    entry("fill=\"" + colour(plot_class::high) + "\"",
          "median high: upper tail smaller (high " + labels.score + ")");
    entry("fill=\"" + colour(plot_class::low) + "\"",
          "median low: lower tail smaller (low " + labels.score + ")");
    entry("fill=\"none\" stroke=\"" + colour(plot_class::untested) + "\"", "not tested or empty");
}

std::string threshold_name(const plot_settings& s) {
    std::string level;
    append_number(level, s.fdr);
    return s.adjust == "none" ? "p_two = " + level : "q = " + level + " (" + s.adjust + ")";
}

// Every group side by side on one axis: its stretch of the row, its name under it, and every
// other group shaded so that neighbours can be told apart.
void draw_genome_row(std::string& svg, const frame& f, const std::vector<plot_panel>& panels,
                     const std::vector<run_plot_encoding>& encodings,
                     const std::vector<placement>& places, const plot_settings& settings,
                     const plot_labels& labels) {
    // Shading, then bands, then the frame: the backgrounds of all groups must be down before any
    // curve or bar is drawn, or they would tint it.
    for (std::size_t k = 0; k < panels.size(); ++k) {
        const plot_panel& p = panels[k];
        const double lo = f.x(p.start + places[k].offset);
        const double hi = f.x(p.end + places[k].offset);
        if (k % 2 == 1)
            svg += "<rect x=\"" + fixed(lo) + "\" y=\"" + fixed(f.y0) + "\" width=\"" +
                   fixed(hi - lo) + "\" height=\"" + fixed(panel_height) +
                   "\" fill=\"#000\" fill-opacity=\"0.04\"/>\n";
    }
    for (std::size_t k = 0; k < panels.size(); ++k)
        draw_bands(svg, f, panels[k], encodings[k], places[k]);
    draw_frame(svg, f);
    // Each name goes on the first of three rows where it clears the name before it (about
    // 6 px a character at this size), so that the names of short neighbours do not overlap.
    constexpr int name_rows = 3;
    // Where the last name on each row ends; the huge negative start means an empty row accepts any
    // name.
    std::vector<double> row_end(name_rows, -1e300);
    int rows_used = 1;
    for (std::size_t k = 0; k < panels.size(); ++k) {
        const plot_panel& p = panels[k];
        const double mid = f.x((p.start + p.end) / 2 + places[k].offset);
        const double half = 3.0 * static_cast<double>(p.name.size());
        int row = 0;
        // Two four-letter names centred at 100 and 110 px reach 12 px to each side: the first ends
        // at 112, the second would begin at 98, so it drops to the second row. The last row is
        // taken without a check, so names can still meet there.
        while (row + 1 < name_rows && mid - half < row_end[static_cast<std::size_t>(row)] + 2)
            ++row;
        row_end[static_cast<std::size_t>(row)] = mid + half;
        rows_used = std::max(rows_used, row + 1);
        svg += "<text class=\"group\" x=\"" + fixed(mid) + "\" y=\"" +
               fixed(f.bottom() + 16 + 12 * row) +
               "\" text-anchor=\"middle\" font-size=\"10\">" + escaped(p.name) + "</text>\n";
    }
    // The axis label sinks with the rows in use. With three it sits 64 px under the frame, at 352
    // on a page 354 px high, so a fourth row would need a larger panel_gap.
    svg += "<text x=\"" + fixed(f.x0 + plot_width / 2) + "\" y=\"" +
           fixed(f.bottom() + 20 + 12 * rows_used + 8) + "\" text-anchor=\"middle\">" +
           escaped(labels.position) + " by group</text>\n";
    draw_y_axis(svg, f);
    draw_threshold(svg, f, encodings.empty() ? 0 : encodings.front().threshold_height,
                   threshold_name(settings));
    for (std::size_t k = 0; k < panels.size(); ++k) {
        draw_regions(svg, f, panels[k], places[k]);
        draw_points(svg, f, panels[k], encodings[k], places[k], 1.5);
    }
}

}  // namespace

std::string scan_plot_svg(const plot_labels& labels, const std::vector<plot_panel>& panels,
                          const plot_settings& settings) {
    // The line is the run's threshold, the same in every panel: q counts every window.
    std::vector<run_plot_encoding> encodings;
    encodings.reserve(panels.size());
    std::size_t windows = 0;
    // Starting from 1 keeps the scale usable when nothing was tested, and stops tiny values from
    // being stretched to the full height. One maximum serves every panel, so heights compare
    // between groups.
    double y_max = 1;
    for (const plot_panel& p : panels) {
        windows += p.windows.size();
        encodings.push_back(encode_run_plot(p.windows, p.q, settings.threshold, settings.fdr));
        y_max = std::max(y_max, encodings.back().threshold_height);
        // The height of an untested window is left out, as it is drawn on the axis instead.
        for (const plot_mark& m : encodings.back().marks)
            if (m.kind != plot_class::untested) y_max = std::max(y_max, m.height);
    }
    // Headroom: the tallest mark or threshold reaches at most 1 / 1.1, about 91%, of the panel.
    y_max *= 1.1;

    const std::size_t rows = settings.genome_layout ? 1 : panels.size();
    // Two stacked panels give 84 + 2 * 254 + 16 = 608 px; the genome row counts as one panel
    // however many groups it holds.
    const double height = top + static_cast<double>(rows) * (panel_height + panel_gap) + 16;
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        fixed(page_width, 0) + "\" height=\"" + fixed(height, 0) + "\" viewBox=\"0 0 " +
        fixed(page_width, 0) + " " + fixed(height, 0) +
        "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + fixed(left) + "\" y=\"24\" font-size=\"16\" font-weight=\"bold\">" +
           escaped(labels.title) + "</text>\n";
    svg += "<text x=\"" + fixed(left) + "\" y=\"42\" fill=\"#555\">median rank of " +
           escaped(labels.score) + " in " + std::to_string(windows) +
           " windows; filled and shaded: q at most " + threshold_name(settings).substr(4) +
           " over the whole run; bars: regions</text>\n";
    draw_legend(svg, left, 62, labels);
    if (settings.genome_layout) {
        std::vector<placement> places;
        double total = 0;
        for (const plot_panel& p : panels) {
            // Lays the groups end to end from 0. Ranges 100 to 600 and 0 to 300 get offsets -100
            // and 500, so they cover 0 to 500 and 500 to 800. The offset must be taken before
            // total grows by the group's own length.
            places.push_back({total - p.start});
            total += p.end - p.start;
        }
        // A total of 0 would make the frame divide by zero, so the axis then runs from 0 to 1.
        const frame f{left, top + 14, 0, total > 0 ? total : 1, y_max};
        draw_genome_row(svg, f, panels, encodings, places, settings, labels);
        svg += "</svg>\n";
        return svg;
    }
    for (std::size_t k = 0; k < panels.size(); ++k) {
        const plot_panel& p = panels[k];
        // Each panel has its own horizontal range but the shared y_max. The frames start at 98,
        // 352 and so on, 254 px apart.
        const frame f{left, top + static_cast<double>(k) * (panel_height + panel_gap) + 14, p.start,
                      p.end, y_max};
        if (!p.name.empty())
            svg += "<text x=\"" + fixed(f.x0) + "\" y=\"" + fixed(f.y0 - 5) +
                   "\" font-weight=\"bold\">" + escaped(p.name) + "</text>\n";
        const run_plot_encoding& e = encodings[k];
        draw_bands(svg, f, p, e, {});
        draw_axes(svg, f, labels);
        draw_threshold(svg, f, e.threshold_height, threshold_name(settings));
        draw_regions(svg, f, p, {});
        // Evenly spread, 400 windows lie about 1.7 px apart, so beyond that the circles are drawn
        // at half the radius.
        draw_points(svg, f, p, e, {}, p.windows.size() > 400 ? 1.5 : 3);
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace quorvel::tool
