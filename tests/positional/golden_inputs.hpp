// The fixed inputs of the golden table: the worked example and a larger set drawn from a
// linear congruential generator written out here, so the inputs are the same everywhere.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvel::testing::golden {

struct Case {
    const char* name;
    bool circular;
    std::vector<std::int32_t> ranks;
    std::vector<double> positions;
    double start;
    double end;
    double width;
    std::int32_t windows;
};

inline std::vector<Case> cases() {
    const std::vector<std::int32_t> worked_ranks = {3, 4, 1, 6, 2, 5};
    const std::vector<double> worked_positions = {0, 10, 10, 25, 40, 59};
    std::vector<Case> out = {
        {"worked linear, width 10", false, worked_ranks, worked_positions, 0, 60, 10, 6},
        {"worked circular, width 20", true, worked_ranks, worked_positions, 0, 60, 20, 6},
    };
    std::uint64_t state = 12345;
    const auto next = [&](std::uint64_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % n;
    };
    std::vector<std::int32_t> ranks;
    std::vector<double> positions;
    for (std::int32_t t = 0; t < 97; ++t) {
        ranks.push_back(t + 1);
        positions.push_back(static_cast<double>(next(400)) * 0.5);
    }
    std::sort(positions.begin(), positions.end());
    for (std::size_t t = ranks.size(); t > 1; --t) std::swap(ranks[t - 1], ranks[next(t)]);
    out.push_back({"97 features, linear", false, ranks, positions, 0, 200, 31, 12});
    out.push_back({"97 features, circular", true, ranks, positions, 0, 200, 31, 12});
    return out;
}

}  // namespace quorvel::testing::golden
