// The tool's two subcommands. Each reads its input, computes and appends its rows to the
// group's rows (and any other file it writes to the group); a failure is thrown as input_error
// or usage_error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "output.hpp"
#include "quorvel.hpp"

namespace quorvel::tool {

struct median_options {
    std::string input = "-";
    std::string output = "-";
    std::string column = "1";
    std::int32_t window = 0;
    bool has_window = false;
    bool circular = false;
    std::string nan = "raise";  // raise or omit
    std::int32_t min_count = 1;
    std::optional<std::int32_t> order;  // the order-th smallest of each window
    std::optional<double> quantile;     // or its numpy "lower" quantile; default the lower median
    std::string method = "auto";        // auto, sorted, table or entry
    std::string align;                  // left, center or right; default left (right by position)
    std::string edges = "valid";        // valid, partial or nan
    std::string interpolation = "lower";  // lower, higher, nearest, midpoint or linear
    std::string position;               // a column of positions: windows of --width along it
    std::optional<double> width;
    std::string closed = "right";       // right, left, both or neither
    std::int32_t threads = 1;           // 0: every core
};

struct scan_options {
    std::string input = "-";
    std::string output = "-";
    std::string position = "1";
    std::string score = "2";
    std::string by;  // empty: one scan of all rows
    bool has_start = false;
    bool has_end = false;
    double start = 0;
    double end = 0;
    double width = 0;
    std::int32_t windows = 0;
    bool circular = false;
    bool sort = false;
    std::string ties = "random";   // random (from seed) or position
    std::uint64_t seed = quorvel::default_seed;
    std::string method = "closed-form";  // closed-form or exact
    std::string sizes;             // a file of lengths per group, if any
    unsigned jobs = 0;             // 0: one per core
    std::string plot;              // an SVG file to draw the scan in, if any
    double alpha = 0.05;           // the former name of fdr, for the plot
    bool has_alpha = false;
    bool has_windows = false;
    bool has_score = false;
    bool has_step = false;
    double step = 0;               // bases between window centres, on every group
    std::string adjust = "bh";     // bh, by, bonferroni or none
    double fdr = 0.05;             // the level of the regions and of the plot's line
    std::string regions;           // a BED file of regions, if any
    std::string bedgraph;          // a bedGraph track, if any
    std::string ranks = "group";   // group or all
    std::string anchor;            // BED input: start, mid or end; empty: by the file's name
    std::string plot_layout = "panels";  // panels or genome
};

void run_median(const median_options& options, output_group& outputs);
void run_scan(const scan_options& options, output_group& outputs);

}  // namespace quorvel::tool
