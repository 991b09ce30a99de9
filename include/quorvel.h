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
 * Costs are stated with each routine. The figures are from bench/bench_median (one thread, a
 * shared 15-core AMD EPYC, Release build; "permutation" is a random permutation of 0..n-1)
 * and are meant for choosing a routine, not as guarantees.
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

/* ---- Running medians: sorted-window method (scratch: w + 2 r int32 values, ------------
 * ---- r = min(w, 65536) rounded up to a multiple of 16: room for the window to move) ----- */

/* Cost of the sorted window: O(w log w) to sort the first window, then per output two
 * binary searches (O(log w)) and one move of the values between the leaving and the entering
 * one, or of the two outer runs when they are fewer: at most w / 2 values, about w / 3 on a
 * signal without trend; a window of up to 16 values slides in vector registers, and on a
 * steady trend a window of up to 384 moves by one store. So a call costs O(n w) in the worst
 * case, independent of the range of the values. Measured on a permutation, n = 1e6, ns per
 * output: w = 3: 4.0, w = 15: 4.0, w = 101: 12.4, w = 1001: 31. */

/* Linear running lower median. w = 5 is served by min/max networks, O(1) per output.
 * Reads:  *n, *w; if 1 <= *w <= *n, signal[0 .. *n-1].
 * Writes: if 1 <= *w <= *n, medians[0 .. *n-*w] (n - w + 1 values): medians[k] is the lower
 *         median of signal[k .. k+w-1]. If *w > *n, *n < 1 or *w < 1: reads no sample and
 *         writes nothing.
 * Caller: signal holds *n values (any int32 values are ordered correctly); medians has room
 *         for *n - *w + 1 values. */
QUORVEL_API void heap_mmedian(const int32_t* signal, const int32_t* n, const int32_t* w,
                              int32_t* medians);

/* Circular running lower median (signal[n-1] is followed by signal[0]). w = 3 and w = 5 are
 * served by min/max networks, O(1) per output (0.15 ns at n = 1e6, w = 3).
 * Reads:  *n, *w; if *n >= 1 and *w >= 1, signal[0 .. *n-1].
 * Writes: medians[0 .. *n-1] (n values): medians[k] is the lower median of the w samples at
 *         positions k-(a-1) .. k+(w-a) modulo n. A window longer than the signal counts some
 *         samples more than once. *n < 1 or *w < 1: nothing is read or written.
 * Caller: signal holds *n values (any int32 values); medians has room for *n values. */
QUORVEL_API void heap_mmedian_c(const int32_t* signal, const int32_t* n, const int32_t* w,
                                int32_t* medians);

/* ---- Running medians: counting-table method (scratch: n int32 counters) ---------------- */

/* Circular running lower median, the same contract and the same outputs as heap_mmedian_c.
 * A signal holding a value outside 0..n-1 is served by the sorted-window method instead,
 * with the same result.
 * Cost: O(n) to clear the table and count the first window; then per output one counter
 * down, one up, and a walk of the median to the nearest nonzero counters between its old and
 * its new value. The walk does not grow with w: it grows with the distance the median moves
 * in value, a few values a step on a smooth or trending signal, about n / w on a signal
 * without trend. When 32 w < n and a sample of the signal says the median moves more than 8
 * values a step, a tree of occupancy bits over the counters (about n / 8 more bytes of
 * scratch) crosses any run of empty counters in a few word reads; otherwise the walk goes one
 * counter at a time. A signal of few distinct values (a sample of up to 2048 of its values
 * repeats itself, and it holds at most n / 4 distinct ones: the ranks of values read on a
 * coarse scale) is counted by its distinct values in order, one counter each, with 2 n + 1
 * more int32 values of scratch, and the medians are mapped back. Measured on a permutation,
 * n = 1e6, ns per output: w = 3: 34, w = 15: 26, w = 101: 19, w = 1001: 14. A table that
 * outgrows the caches (n in the millions) costs more a step, as the counters of the leaving
 * and the entering sample miss them. */
QUORVEL_API void table_mmedian_c(const int32_t* signal, const int32_t* n, const int32_t* w,
                                 int32_t* medians);

/* ---- Running medians: entry routines --------------------------------------------------- */

/* Linear running lower median, the same contract and outputs as heap_mmedian. w = 3 uses a
 * median-of-three loop with no scratch memory; otherwise the sorted window runs when
 * n > 1000 * w and the counting table when n <= 1000 * w.
 * Cost: the chosen method's. w = 3: O(1) per output (0.18 ns at n = 1e6). The switch keeps the
 * counting table's walk on a permutation at about 1000 values a step or fewer, so neither
 * method runs far from its good range: on a permutation at n = 1e6, ns per output, w = 15:
 * 9.8, w = 101: 13.6, w = 1001: 37, w = 10001: 19, w = 100001: 12; at n = 1e7, w = 1001: 52,
 * w = 10001: 48. */
QUORVEL_API void mmedian(const int32_t* signal, const int32_t* n, const int32_t* w,
                         int32_t* medians);

/* Circular running lower median, the same contract and outputs as heap_mmedian_c; the sorted
 * window runs when n > 1000 * w and the counting table otherwise.
 * Cost: the chosen method's, as for mmedian (on a permutation at n = 1e6, ns per output,
 * w = 3: 0.15, w = 15: 8.1, w = 101: 13.6, w = 1001: 37.5, w = 10001: 21, w = 100001: 13.5). */
QUORVEL_API void mmedian_c(const int32_t* signal, const int32_t* n, const int32_t* w,
                           int32_t* medians);

/* ---- Positional median significance ---------------------------------------------------- */

/* Linear positional scan.
 * Reads:  *nfeat (N), *width, *nwin (s), range[0] (start) and range[1] (end); ranks and
 *         positions of the first N features only, and none when N <= 0.
 * Writes: if s >= 1, p_upper[0 .. s-1] and p_lower[0 .. s-1] (s values each); s <= 0: nothing.
 *         step = (end - start) / s; window k has centre step/2 + start + k*step (accumulated
 *         by one addition per window), lo = centre - width/2, hi = width/2 + centre, and holds
 *         the features with lo <= position < hi. Per window, in both outputs:
 *           1.0 when it sticks out (lo < start or hi > end), or holds all N features;
 *           2.0 when it lies inside the range and holds no feature;
 *           else p_upper[k] = P(M >= m) and p_lower[k] = P(M <= m), the exact tails of the
 *           median M of as many ranks dealt at random from 1..N, m being the window median
 *           (the middle rank, or the exact mean of the two middle ranks).
 *         The bits of every output are the same on every build over the same math library.
 * Caller: N >= 0 (N < 0 is taken as 0); ranks and positions hold N values, positions
 *         non-decreasing, ranks a permutation of 1..N for the p-values to mean what they say;
 *         width >= 0 (a window whose edges cross, width < 0, holds no feature: 2.0 inside the
 *         range); p_upper and p_lower have room for s values each. Features outside
 *         [start, end] count in N but never fall into a tested window.
 * Scratch: N + 1 doubles and N int32 offsets; if they cannot be allocated nothing is written.
 *         Besides, 16 bytes per window and up to 2N + 3 doubles, so that windows of one
 *         count share their probabilities; without them the same bits come window by window.
 * Cost:   the positions are passed once; within a call each probability of a window count is
 *         computed once: O(N) exponentials for an odd count, O(N) times the number of middle
 *         pairs for an even one (a pair sum stops where its remaining terms cannot change it),
 *         and O(N) additions per window. Even counts are the dear ones. Measured at
 *         N = 20000, 1000 windows all of one count (bench/bench_positional): 2.9 ms for counts
 *         of 11, 5.9 ms for 201, 0.52 s for 10, 0.11 s for 200; 2000 windows of about 200
 *         features at random positions, so of many counts, about 5.5 s
 *         (bench/bench_checked_scan, exact:1). The closed-form tails of quorvel_closed_form.h
 *         take 1 to 20 microseconds a window there. */
QUORVEL_API void pos_pmedian(const int32_t* ranks, const double* positions, const double* range,
                             const int32_t* nfeat, const double* width, const int32_t* nwin,
                             double* p_upper, double* p_lower);

/* Circular positional scan: [start, end) is a circle of circumference L = end - start, on
 * which a feature at p also stands at p - L and p + L; windows that reach past either end
 * wrap around, so no window sticks out.
 * Reads and writes as pos_pmedian, with the same grid. Per window, in both outputs:
 *           2.0 when it holds no feature (every window when N <= 0, or when width < 0);
 *           1.0 when it holds N or more features (a window wider than the circle among them);
 *           else the exact tails P(M >= m) and P(M <= m), as pos_pmedian.
 * Caller: as pos_pmedian, and start < end with every position in [start, end). N = 0 is
 *         served (no position is read). Same scratch and cost as pos_pmedian. */
QUORVEL_API void pos_pmedian_c(const int32_t* ranks, const double* positions,
                               const double* range, const int32_t* nfeat, const double* width,
                               const int32_t* nwin, double* p_upper, double* p_lower);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_H */
