// The tool's two subcommands. Each reads its whole input, computes, and returns the whole
// output as text, so that nothing is written unless everything succeeded.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::tool {

struct median_options {
    std::string input = "-";
    std::string column = "1";
    std::int32_t window = 0;
    bool circular = false;
};

struct scan_options {
    std::string input = "-";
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
    std::string ties = "position";
    std::uint64_t seed = 0;
};

std::string run_median(const median_options& options);
std::string run_scan(const scan_options& options);

}  // namespace quorvel::tool
