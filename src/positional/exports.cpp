// The positional-scan exports: by-address wrappers over the typed scans.
#include "positional/by_address.hpp"
#include "positional/circular_scan.hpp"
#include "positional/linear_scan.hpp"
#include "quorvel.h"

extern "C" {

// range must hold two doubles, start then end; nfeat, width and nwin are read unconditionally, so
// none may be null.
QUORVEL_API void pos_pmedian(const int32_t* ranks, const double* positions, const double* range,
                             const int32_t* nfeat, const double* width, const int32_t* nwin,
                             double* p_upper, double* p_lower) {
    // The qualified name picks the typed scan; unqualified it would name this export, whose
    // signature is not a TypedScan.
    quorvel::positional::scan_by_address(quorvel::positional::pos_pmedian, ranks, positions, range,
                                         nfeat, width, nwin, p_upper, p_lower);
}

// With range {0, 100}, nwin 4 and width 30, the first centre is 12.5 and its window, -2.5 to 27.5,
// wraps.
QUORVEL_API void pos_pmedian_c(const int32_t* ranks, const double* positions, const double* range,
                               const int32_t* nfeat, const double* width, const int32_t* nwin,
                               double* p_upper, double* p_lower) {
    quorvel::positional::scan_by_address(quorvel::positional::pos_pmedian_c, ranks, positions,
                                         range, nfeat, width, nwin, p_upper, p_lower);
}

}  // extern "C"
