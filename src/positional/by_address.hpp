// The by-address calling convention of the positional scans, shared by every library that
// exports a scan: the eight arguments read into the typed scan's features and grid.
#pragma once

#include <cstdint>

#include "positional/scan_types.hpp"

namespace quorvel::positional {

using TypedScan = bool (*)(const Features&, const WindowGrid&, double*, double*) noexcept;

inline void scan_by_address(TypedScan scan, const std::int32_t* ranks, const double* positions,
                            const double* range, const std::int32_t* nfeat, const double* width,
                            const std::int32_t* nwin, double* p_upper, double* p_lower) noexcept {
    const Features features{ranks, positions, *nfeat};
    const WindowGrid grid{range[0], range[1], *width, *nwin};
    // A failed allocation has written nothing more; there is no channel to say so.
    (void)scan(features, grid, p_upper, p_lower);
}

}  // namespace quorvel::positional
