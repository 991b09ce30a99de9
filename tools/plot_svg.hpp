// A scan drawn as a self-contained SVG: for each window the -log10 of its smaller tail against
// its centre, one panel per group, with dashed lines at alpha and at alpha / windows.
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
};

struct plot_labels {
    std::string title;     // the input's name
    std::string position;  // the column names, which carry the units
    std::string score;
};

std::string scan_plot_svg(const plot_labels& labels, const std::vector<plot_panel>& panels,
                          double alpha);

}  // namespace quorvel::tool
