// The positional-scan exports: by-address wrappers over the typed scans.
#include "positional/circular_scan.hpp"
#include "positional/linear_scan.hpp"
#include "quorvel.h"

namespace {

using Scan = bool (*)(const quorvel::positional::Features&,
                      const quorvel::positional::WindowGrid&, double*, double*) noexcept;

inline void run(Scan scan, const int32_t* ranks, const double* positions, const double* range,
                const int32_t* nfeat, const double* width, const int32_t* nwin, double* p_upper,
                double* p_lower) noexcept {
    const quorvel::positional::Features features{ranks, positions, *nfeat};
    const quorvel::positional::WindowGrid grid{range[0], range[1], *width, *nwin};
    // A failed allocation has written nothing; there is no channel to say more.
    (void)scan(features, grid, p_upper, p_lower);
}

}  // namespace

extern "C" {

QUORVEL_API void pos_pmedian(const int32_t* ranks, const double* positions, const double* range,
                             const int32_t* nfeat, const double* width, const int32_t* nwin,
                             double* p_upper, double* p_lower) {
    run(quorvel::positional::pos_pmedian, ranks, positions, range, nfeat, width, nwin, p_upper,
        p_lower);
}

QUORVEL_API void pos_pmedian_c(const int32_t* ranks, const double* positions,
                               const double* range, const int32_t* nfeat, const double* width,
                               const int32_t* nwin, double* p_upper, double* p_lower) {
    run(quorvel::positional::pos_pmedian_c, ranks, positions, range, nfeat, width, nwin, p_upper,
        p_lower);
}

}  // extern "C"
