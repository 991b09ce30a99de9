// The exports of the companion library: by-address wrappers over the closed-form scans.
#include "closed_form/scans.hpp"
#include "positional/by_address.hpp"
#include "quorvel_closed_form.h"

extern "C" {

// Scalars such as nfeat and width come in as addresses too, like the arrays, so a caller that
// passes everything by reference can use it. The tails of window k land in p_upper[k] and
// p_lower[k].
QUORVEL_CF_API void pos_pmedian_cf(const int32_t* ranks, const double* positions,
                                   const double* range, const int32_t* nfeat, const double* width,
                                   const int32_t* nwin, double* p_upper, double* p_lower) {
    quorvel::positional::scan_by_address(quorvel::closed_form::pos_pmedian_cf, ranks, positions,
                                         range, nfeat, width, nwin, p_upper, p_lower);
}

QUORVEL_CF_API void pos_pmedian_cf_c(const int32_t* ranks, const double* positions,
                                     const double* range, const int32_t* nfeat, const double* width,
                                     const int32_t* nwin, double* p_upper, double* p_lower) {
    // Only the scan handed over differs from the linear export, so both scans must keep one
    // parameter list for the shared wrapper.
    quorvel::positional::scan_by_address(quorvel::closed_form::pos_pmedian_cf_c, ranks, positions,
                                         range, nfeat, width, nwin, p_upper, p_lower);
}

}  // extern "C"
