// Inputs shared by the positional benchmarks: feature sets of a given layout and a check that
// every output pair is a marker pair or two probabilities.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "positional/scan_types.hpp"

namespace quorvel::bench {

using Scan = bool (*)(const quorvel::positional::Features&,
                      const quorvel::positional::WindowGrid&, double*, double*) noexcept;

enum Layout : std::int64_t { even = 0, scattered = 1 };

struct Features {
    std::vector<std::int32_t> ranks;
    std::vector<double> positions;
};

// Even: feature t at t + 0.5, so a window of integer width w holds exactly w features
// wherever it lies. Scattered: N uniform positions over [0, N), sorted. Ranks at random.
Features make_features(std::int32_t n, Layout layout) {
    Features f;
    std::mt19937_64 rng(7);
    for (std::int32_t t = 0; t < n; ++t) {
        f.positions.push_back(layout == even ? t + 0.5
                                             : static_cast<double>(rng() % (1ULL << 40)) *
                                                   (n / static_cast<double>(1ULL << 40)));
        f.ranks.push_back(t + 1);
    }
    std::sort(f.positions.begin(), f.positions.end());
    for (std::size_t t = f.ranks.size(); t > 1; --t)
        std::swap(f.ranks[t - 1], f.ranks[static_cast<std::size_t>(rng() % t)]);
    return f;
}

void check(const std::vector<double>& upper, const std::vector<double>& lower) {
    for (std::size_t k = 0; k < upper.size(); ++k) {
        const bool marker = (upper[k] == 1.0 || upper[k] == 2.0) && upper[k] == lower[k];
        const bool probability = upper[k] >= 0.0 && upper[k] <= 1.0 + 1e-9 && lower[k] >= 0.0 &&
                                 lower[k] <= 1.0 + 1e-9;
        if (!marker && !probability) {
            std::fprintf(stderr, "window %zu: %.17g %.17g is neither\n", k, upper[k], lower[k]);
            std::abort();
        }
    }
}

}  // namespace quorvel::bench
