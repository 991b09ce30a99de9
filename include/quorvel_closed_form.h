/*
 * Quorvel closed form: the positional scans of quorvel.h with the tails in closed form.
 *
 * A companion library, QuorvelClosedForm, beside the module Quorvel. It lays exactly the same
 * window grid (step, centres by repeated addition, edges, cursors, markers and window median)
 * and takes the same eight by-address arguments as pos_pmedian and pos_pmedian_c, but computes
 * each window's P(M >= m) and P(M <= m) from hypergeometric tails and, for even counts, one
 * sum over the lower middle rank, instead of the exact sums of log-factorial terms. The
 * values agree with the exact rational tails to about 1e-12 relative (not bit for bit with
 * Quorvel); the cost of a window grows with the spread of its median's distribution, not
 * with N squared, so N may be in the millions.
 *
 * Same calling convention as Quorvel: every argument by address, outputs in arrays the caller
 * owns and has sized, nothing returned or validated beyond what each declaration states, no
 * state kept between calls, safe on different output arrays from several threads. When its
 * scratch (N int32 offsets) cannot be allocated a routine returns without writing anything.
 */
#ifndef QUORVEL_CLOSED_FORM_H
#define QUORVEL_CLOSED_FORM_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(QUORVEL_CLOSED_FORM_BUILDING)
#define QUORVEL_CF_API __declspec(dllexport)
#else
#define QUORVEL_CF_API __declspec(dllimport)
#endif
#else
#define QUORVEL_CF_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Linear positional scan with closed-form tails. Reads, writes and marks exactly as
 * pos_pmedian (quorvel.h): per window 1.0 and 1.0 when it sticks out of [start, end] or holds
 * all N features, 2.0 and 2.0 when it lies inside and holds none, else p_upper[k] = P(M >= m)
 * and p_lower[k] = P(M <= m). s <= 0 writes nothing.
 * Caller: as pos_pmedian (N >= 0, width >= 0, room for s values in each output).
 * Scratch: N int32 offsets. Cost: the positions are passed once; a window costs O(n) for its
 *          median and about as many terms as its median's distribution spans, at most N, with
 *          no table of N entries. Measured (bench/bench_closed_form): at N = 20000, 1000
 *          windows all of one count, 0.8 us a window for 11 features, 3.1 for 201, 6.2 for
 *          200, 14.5 for 10; at N = 1e6, 1e4 windows of about 100 features at random
 *          positions, 2.7 us a window (4.2 on the circle). */
QUORVEL_CF_API void pos_pmedian_cf(const int32_t* ranks, const double* positions,
                                   const double* range, const int32_t* nfeat,
                                   const double* width, const int32_t* nwin, double* p_upper,
                                   double* p_lower);

/* Circular positional scan with closed-form tails: the grid, markers and requirements of
 * pos_pmedian_c (quorvel.h), the tails, scratch and cost as pos_pmedian_cf. */
QUORVEL_CF_API void pos_pmedian_cf_c(const int32_t* ranks, const double* positions,
                                     const double* range, const int32_t* nfeat,
                                     const double* width, const int32_t* nwin,
                                     double* p_upper, double* p_lower);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_CLOSED_FORM_H */
