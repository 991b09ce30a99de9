/*
 * Quorvel: order statistics of rank data.
 *
 * Seven routines with one calling convention: every argument, scalars included, is passed by
 * address; results go into arrays that the caller owns and has sized; nothing is returned and
 * nothing is validated beyond what each declaration states. Every routine runs on the caller's
 * thread, keeps no state between calls and frees all of its scratch memory before it returns,
 * so calls on different output arrays may run at the same time on different threads.
 *
 * When scratch memory cannot be allocated a routine returns without writing anything more;
 * no exception, signal or abort ever leaves the library.
 *
 * Running medians. A rank signal is an array of n int32 values in 0..n-1 (values may repeat).
 * The lower median of w values is the a-th smallest, a = (w + 1) / 2 (integer division).
 * Linear windows are x[k..k+w-1]; circular window k is the w samples at positions
 * k-(a-1) .. k+(w-a), taken modulo n (centred for odd w, one further forward for even w).
 *
 * Positional scans. N features, ranks[t] in 1..N (each once) at positions[t] (non-decreasing).
 * s windows of one width are centred on the midpoints of s equal cells of [start, end); a
 * feature belongs to a window when lo <= position < hi. Per window the scans write the exact
 * upper-tail probability P(M >= m) and lower-tail probability P(M <= m) of the window median m,
 * or a marker in both outputs: 1.0 = not tested, 2.0 = the window holds no feature.
 */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(QUORVEL_BUILDING)
#define QUORVEL_API __declspec(dllexport)
#else
#define QUORVEL_API __declspec(dllimport)
#endif
#else
#define QUORVEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Running medians: sorted-window method (scratch: w int32 values) ------------------- */

/* Linear running lower median.
 * Reads:  *n, *w; if 1 <= *w <= *n, signal[0 .. *n-1].
 * Writes: if 1 <= *w <= *n, medians[0 .. *n-*w] (n - w + 1 values): medians[k] is the lower
 *         median of signal[k .. k+w-1]. If *w > *n, *n < 1 or *w < 1: reads no sample and
 *         writes nothing.
 * Caller: signal holds *n values (any int32 values are ordered correctly); medians has room
 *         for *n - *w + 1 values. */
QUORVEL_API void heap_mmedian(const int32_t* signal, const int32_t* n, const int32_t* w,
                              int32_t* medians);

/* Circular running lower median (signal[n-1] is followed by signal[0]).
 * Reads:  *n, *w; if *n >= 1 and *w >= 1, signal[0 .. *n-1].
 * Writes: medians[0 .. *n-1] (n values): medians[k] is the lower median of the w samples at
 *         positions k-(a-1) .. k+(w-a) modulo n. A window longer than the signal counts some
 *         samples more than once. *n < 1 or *w < 1: nothing is read or written.
 * Caller: signal holds *n values (any int32 values); medians has room for *n values. */
QUORVEL_API void heap_mmedian_c(const int32_t* signal, const int32_t* n, const int32_t* w,
                                int32_t* medians);

/* ---- Running medians: counting-table method (scratch: n int32 counters) ---------------- */

/* Circular running lower median, the same contract and the same outputs as heap_mmedian_c.
 * Its step cost does not grow with w. A signal holding a value outside 0..n-1 is served by
 * the sorted-window method instead, with the same result. */
QUORVEL_API void table_mmedian_c(const int32_t* signal, const int32_t* n, const int32_t* w,
                                 int32_t* medians);

/* ---- Running medians: entry routines --------------------------------------------------- */

/* Linear running lower median, the same contract and outputs as heap_mmedian. w = 3 uses a
 * median-of-three loop with no scratch memory; otherwise the sorted window runs when
 * n > 1000 * w and the counting table when n <= 1000 * w. */
QUORVEL_API void mmedian(const int32_t* signal, const int32_t* n, const int32_t* w,
                         int32_t* medians);

/* Circular running lower median, the same contract and outputs as heap_mmedian_c; the sorted
 * window runs when n > 1000 * w and the counting table otherwise. */
QUORVEL_API void mmedian_c(const int32_t* signal, const int32_t* n, const int32_t* w,
                           int32_t* medians);

/* ---- Positional median significance ---------------------------------------------------- */

/* Linear positional scan.
 * Reads:  *nfeat (N), *width, *nwin (s), range[0] (start), range[1] (end); ranks[0 .. N-1]
 *         and positions[0 .. N-1] when s >= 1.
 * Writes: if s >= 1, p_upper[0 .. s-1] and p_lower[0 .. s-1]; window k has centre
 *         start + step/2 + k*step (accumulated by addition), step = (end - start) / s, edges
 *         lo = centre - width/2 and hi = centre + width/2. A window with lo < start or
 *         hi > end, or one holding all N features, gets 1.0 in both; an empty window inside
 *         the range 2.0 in both; every other window the exact P(M >= m) and P(M <= m) of its
 *         median m (the middle rank, or the mean of the two middle ranks). s <= 0: nothing.
 * Caller: N >= 0; width >= 0 (a negative width makes every window empty); positions
 *         non-decreasing; ranks a permutation of 1..N for the p-values to mean what they say;
 *         p_upper and p_lower each have room for s doubles. */
QUORVEL_API void pos_pmedian(const int32_t* ranks, const double* positions, const double* range,
                             const int32_t* nfeat, const double* width, const int32_t* nwin,
                             double* p_upper, double* p_lower);

/* Circular positional scan: [start, end) is a circle of circumference end - start and windows
 * that reach past either end wrap around; no window is "outside", so 1.0 marks only a window
 * holding N or more features (a window wider than the circle among them).
 * Reads and writes as pos_pmedian.
 * Caller: as pos_pmedian, and every position lies in [start, end) with start < end. N = 0 is
 *         served: every window gets 2.0. */
QUORVEL_API void pos_pmedian_c(const int32_t* ranks, const double* positions,
                               const double* range, const int32_t* nfeat, const double* width,
                               const int32_t* nwin, double* p_upper, double* p_lower);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
