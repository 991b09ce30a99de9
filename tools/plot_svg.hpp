// A scan drawn as a self-contained SVG: for each window the -log10 of its two-sided p against
// its centre, one panel per group or every group side by side on one axis, a dashed line at
// the run's threshold (the p_two at which q crosses the FDR level) and the regions as bars
// under the curve.
#pragma once

#include <string>
#include <vector>

#include "quorvel.hpp"

namespace quorvel::tool {

struct plot_panel {
    std::string name;  // the group, empty for a scan of all rows
    double start = 0;  // the range scanned
    double end = 0;
    std::vector<scan_window> windows;
    std::vector<double> q;               // per window: its q over the whole run
    std::vector<region_line> regions;    // the group's regions
};

struct plot_labels {
    std::string title;     // the input's name
    std::string position;  // the column names, which carry the units
    std::string score;
};

struct plot_settings {
    double fdr = 0.05;
    double threshold = 0.05;  // the run's genome-wide threshold on p_two
    std::string adjust = "bh";
    bool genome_layout = false;
};

std::string scan_plot_svg(const plot_labels& labels, const std::vector<plot_panel>& panels,
                          const plot_settings& settings);

}  // namespace quorvel::tool
