/*
 * Quorvel checked: the checked C++ interface (quorvel.hpp) behind a plain C ABI.
 *
 * A companion library, QuorvelChecked, beside the module Quorvel and QuorvelClosedForm. It is
 * what the Python package, the R package and any other host call, so that every host gets the
 * same checks, defaults, messages and speed from one C++ core: values turned into ranks,
 * running order statistics of values of four types (NaN kept out on request), a streaming
 * running median fed in chunks, feature ranks with a seeded tie draw, and the positional scans
 * with their whole window grid (centres, edges, counts, medians, statuses).
 *
 * Conventions:
 * - Every routine returns a quorvel_code. QUORVEL_OK: every output was written. Any other
 *   code: the caller's outputs may hold partial results and must not be used; when `error` is
 *   not NULL, error->message holds a NUL-terminated text that names the argument, the index
 *   and the value ("values must not be NaN with nan = raise: values[17] = nan"), and the
 *   other fields of quorvel_error say where it names which argument and element.
 * - No exception, allocation failure or undefined behaviour crosses this ABI; nothing is
 *   printed; nothing is kept between calls except inside a stream the caller opened.
 * - Counts are int64_t; arrays are plain C arrays that the caller owns and has sized as each
 *   declaration states. Calls on different outputs may run at the same time on different
 *   threads; a stream is used by one thread at a time.
 */
#ifndef QUORVEL_CHECKED_H
#define QUORVEL_CHECKED_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(QUORVEL_CHECKED_BUILDING)
#define QUORVEL_CHECKED_API __declspec(dllexport)
#else
#define QUORVEL_CHECKED_API __declspec(dllimport)
#endif
#else
#define QUORVEL_CHECKED_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum quorvel_code {
    QUORVEL_OK = 0,
    QUORVEL_INVALID_ARGUMENT = 1, /* a precondition does not hold; the message says which */
    QUORVEL_OUT_OF_MEMORY = 2,
    QUORVEL_INTERNAL_ERROR = 3,   /* a fault of the library itself; please report it */
    QUORVEL_CANCELLED = 4         /* the call's cancel token was set: it stopped early */
} quorvel_code;

/* A place in error->message that names an argument: "positions[17]" (index 17) or "width"
 * (index -1: the argument as a whole). A host that shows the message in its own terms (its
 * own argument names, indices from 1) rewrites these bytes instead of parsing the text. */
typedef struct quorvel_reference {
    int32_t offset; /* bytes into message */
    int32_t length;
    int64_t index;
    char name[32];  /* as quorvel.hpp names the argument */
} quorvel_reference;

#define QUORVEL_ERROR_REFERENCES 8

typedef struct quorvel_error {
    char message[512];
    char name[32];        /* the argument the message is about; "" when it names none */
    int64_t index;        /* the element of it the message is about; -1 when none */
    int32_t references;   /* how many of reference[] hold a reference, in order of offset */
    quorvel_reference reference[QUORVEL_ERROR_REFERENCES];
} quorvel_error;

/* The element type of a values array. */
typedef enum quorvel_dtype {
    QUORVEL_FLOAT64 = 0,
    QUORVEL_FLOAT32 = 1,
    QUORVEL_INT32 = 2,
    QUORVEL_INT64 = 3
} quorvel_dtype;

/* The library's version, "MAJOR.MINOR.PATCH". */
QUORVEL_CHECKED_API const char* quorvel_version(void);

/* ---- Stopping a long call -------------------------------------------------------------- */

/* A cancel token: a flag the caller owns, named by the options of a running statistic
 * (quorvel_median_options.cancel) or the input of a scan (quorvel_scan_input.cancel,
 * quorvel_group_input.cancel for quorvel_scan_groups). A call
 * reads it between windows and blocks of its work (for the scans and the running statistics
 * of long windows, within milliseconds of its being set) and, once it is set, stops and returns
 * QUORVEL_CANCELLED with the message "cancelled: ...". Its outputs are then not to be used: a
 * scan has written none of them, a running statistic may have written some. A call reads only
 * its own token, so a host that stops one call (on Ctrl-C, say) leaves the calls on other
 * threads running. Typical use: open a token, run the call on a worker thread, request the
 * cancel from the waiting thread, join the worker, close the token. */
typedef struct quorvel_cancel quorvel_cancel;

/* A token not set; NULL when memory is short. */
QUORVEL_CHECKED_API quorvel_cancel* quorvel_cancel_open(void);

/* Sets the token: every call reading it stops at its next check. Safe from any thread, at any
 * time while the token is open, also from a signal handler (a lock-free store). */
QUORVEL_CHECKED_API void quorvel_cancel_request(quorvel_cancel* token);

/* 1 when the token was set, else 0 (0 for NULL). */
QUORVEL_CHECKED_API int32_t quorvel_cancel_requested(const quorvel_cancel* token);

/* Frees the token (NULL is allowed), once no call reads it any more. */
QUORVEL_CHECKED_API void quorvel_cancel_close(quorvel_cancel* token);

/* ---- Values to ranks ------------------------------------------------------------------- */

/* The rank signal of n values of type dtype: ranks[k] = the number of values smaller than
 * values[k] (0..n-1; equal values share the lowest rank; -0.0 equals +0.0). When sorted is not
 * NULL it receives the n values in increasing order (type dtype), so the value of rank r is
 * sorted[r]. NaN is refused (floating types). O(n) time; scratch of about 3n words.
 * Caller: n >= 0 (n <= INT32_MAX); ranks has room for n int32; sorted, if given, for n values. */
QUORVEL_CHECKED_API quorvel_code quorvel_rank_values(const void* values, quorvel_dtype dtype,
                                                     int64_t n, int32_t* ranks, void* sorted,
                                                     quorvel_error* error);

/* ---- Running order statistics of values ------------------------------------------------ */

typedef enum quorvel_nan_policy {
    QUORVEL_NAN_RAISE = 0, /* a NaN among the values is an error naming its index */
    QUORVEL_NAN_OMIT = 1   /* each window's statistic is taken over its non-NaN values */
} quorvel_nan_policy;

typedef enum quorvel_median_method {
    QUORVEL_METHOD_AUTO = 0,   /* the cheapest route for the signal, window and statistic */
    QUORVEL_METHOD_SORTED = 1, /* the sorted window on ranks */
    QUORVEL_METHOD_TABLE = 2,  /* the counting table on ranks */
    QUORVEL_METHOD_ENTRY = 3   /* the module's entry routines mmedian / mmedian_c, as they choose */
} quorvel_median_method;

typedef enum quorvel_align {
    QUORVEL_ALIGN_LEFT = 0,   /* a window belongs to its first sample */
    QUORVEL_ALIGN_CENTER = 1, /* to its centre: one sample further forward than back if even */
    QUORVEL_ALIGN_RIGHT = 2   /* to its last sample */
} quorvel_align;

typedef enum quorvel_edges {
    QUORVEL_EDGES_VALID = 0,   /* the n - window + 1 whole windows only */
    QUORVEL_EDGES_PARTIAL = 1, /* n outputs, each window cut to the signal */
    QUORVEL_EDGES_NAN = 2      /* n outputs, NaN where a window sticks out of the signal */
} quorvel_edges;

typedef enum quorvel_interpolation {
    QUORVEL_INTERPOLATION_LOWER = 0,
    QUORVEL_INTERPOLATION_HIGHER = 1,
    QUORVEL_INTERPOLATION_NEAREST = 2,
    QUORVEL_INTERPOLATION_MIDPOINT = 3,
    QUORVEL_INTERPOLATION_LINEAR = 4
} quorvel_interpolation;

/* What each window yields. Defaults (quorvel_median_defaults): order 0, quantile 0.5, nan
 * raise, min_count 1, method auto, align left, edges valid, interpolation lower: the lower
 * median of each whole window. A host fills the struct from quorvel_median_defaults() and sets
 * the fields it takes, so that fields added later keep their defaults.
 * - order >= 1: the order-th smallest of the window's m values (1 <= order <= w); NaN where
 *   m < order. An order is never interpolated.
 * - order == 0: the window's quantile by numpy's method `interpolation`, over its m values
 *   (its non-NaN values with nan omit, its values inside the signal at a cut edge): with
 *   h = quantile (m - 1), lower reads place floor(h) from 0, higher ceil(h), nearest round(h)
 *   (halves to even), midpoint the mean of those two, linear the value at h between them.
 *   quantile 0.5 with lower is the lower median; with midpoint or linear the median of numpy,
 *   pandas and bottleneck. 0 <= quantile <= 1.
 * - a window with fewer than min_count (1 <= min_count <= window) values yields NaN.
 * - align and edges (linear windows only; a circular window is centred on its sample): see
 *   quorvel_align, quorvel_edges.
 * - threads: how many threads quorvel_running_median, quorvel_running_median_lanes and
 *   quorvel_running_median_by may use:
 *   1 (the default) the caller's alone, 0 every core, N at most N; the outputs are the same for
 *   any count. The threads are started by the call and joined before it returns, and only
 *   where each has at least 32768 outputs of its own (262144 for windows under 15; lanes: a
 *   lane or more each). The stream runs on the caller's thread. A host that fills the struct field by field instead of from
 *   quorvel_median_defaults() must set it (0 is every core).
 * Integer types hold no NaN: the nan policy changes nothing for them, and where an output may
 * be fractional or NaN (quorvel_running_median_shape says) it is written as float64. */
typedef struct quorvel_median_options {
    int32_t order;
    double quantile;
    int32_t nan_policy;    /* a quorvel_nan_policy */
    int32_t min_count;
    int32_t method;        /* a quorvel_median_method */
    int32_t align;         /* a quorvel_align */
    int32_t edges;         /* a quorvel_edges */
    int32_t interpolation; /* a quorvel_interpolation */
    const quorvel_cancel* cancel; /* NULL (the default): the call runs to its end; a stream
                                     reads it in every update, so it must outlive the stream */
    int32_t threads;       /* >= 0; 0: every core */
} quorvel_median_options;

QUORVEL_CHECKED_API quorvel_median_options quorvel_median_defaults(void);

/* The number of outputs of a running statistic: n - window + 1 for a linear signal, n for a
 * circular one; -1 when no such call is valid (window < 1, n < 1, a linear window longer than
 * the signal, a circular window longer than 2n + 2). */
QUORVEL_CHECKED_API int64_t quorvel_running_median_count(int64_t n, int32_t window,
                                                         int32_t circular);

/* Where the windows of a running statistic over n values lie: *count receives the number of
 * outputs (as quorvel_running_median_count), *lead how many samples before sample k the
 * window of output k starts: 0 for a linear signal; for a circular one (window + 1) / 2 - 1,
 * the window centred on k. Fails with the core's message when no call with these sizes is
 * valid. A host that splits a signal (into chunks, over workers) lays its windows by this. */
QUORVEL_CHECKED_API quorvel_code quorvel_running_median_layout(int64_t n, int32_t window,
                                                               int32_t circular, int64_t* count,
                                                               int64_t* lead,
                                                               quorvel_error* error);

/* The shape of a running statistic's outputs over n values of type dtype under options (NULL:
 * the defaults): *count outputs, of type *output_dtype (dtype, or float64 for an integer dtype
 * whose outputs may be fractional or NaN), output k belonging to sample *first + k, over the
 * window that starts *lead samples before that sample (cut to the signal with edges partial or
 * nan; modulo n on a circle). Fails with the core's message when no such call is valid. Any
 * output pointer may be NULL. */
QUORVEL_CHECKED_API quorvel_code quorvel_running_median_shape(
    int64_t n, int32_t window, int32_t circular, const quorvel_median_options* options,
    quorvel_dtype dtype, int64_t* count, int64_t* first, int64_t* lead,
    quorvel_dtype* output_dtype, quorvel_error* error);

/* The running order statistic of n values of type dtype over windows of `window` samples.
 * Linear (circular == 0): medians[k] covers values[k .. k+window-1]. Circular: medians[k]
 * covers the window centred on sample k (one sample further forward than back for an even
 * window), positions taken modulo n. With edges partial or nan, n outputs: medians[k] covers the
 * window of sample k (options->align), cut to the signal. medians has the type and the room
 * that quorvel_running_median_shape gives. options NULL: the defaults.
 * Infinities are values like any other.
 * Cost with method auto (docs/benchmarks.md gives the routes and the choice between them):
 * O(n) whatever the window, about 1 to 2 ns a value for windows of 3 and 5, 6 for 15, and
 * 13 to 40 ns for windows of 101 to 100001 (float64, n = 1e5 to 1e7, noise, a smooth walk or
 * an ECG); scratch O(w) words beside the output, for blocks of max(4 w, 512) outputs. Methods
 * sorted, table and entry first rank the whole signal (O(n), about 30 to 50 ns a value at
 * n = 1e7, scratch O(n)) and then cost what the module's routine of that name costs
 * (quorvel.h): the counting table's walk grows with the distance the median moves in value,
 * about n / w values a step on noise. */
QUORVEL_CHECKED_API quorvel_code quorvel_running_median(const void* values, quorvel_dtype dtype,
                                                        int64_t n, int32_t window,
                                                        int32_t circular,
                                                        const quorvel_median_options* options,
                                                        void* medians, quorvel_error* error);

/* The same over `lanes` signals of n values each at once (the rows or columns of an array):
 * lane i starts at element offsets[i] of values (counted in elements of dtype, the lane's values
 * then contiguous), and its outputs go to medians + i * count (count and type as
 * quorvel_running_median_shape gives them). A failure names its lane ("lane 3: ..."). */
QUORVEL_CHECKED_API quorvel_code quorvel_running_median_lanes(
    const void* values, quorvel_dtype dtype, int64_t n, int64_t lanes, const int64_t* offsets,
    int32_t window, int32_t circular, const quorvel_median_options* options, void* medians,
    quorvel_error* error);

typedef enum quorvel_closed {
    QUORVEL_CLOSED_RIGHT = 0, /* the window's right end belongs to it (pandas' default) */
    QUORVEL_CLOSED_LEFT = 1,
    QUORVEL_CLOSED_BOTH = 2,
    QUORVEL_CLOSED_NEITHER = 3
} quorvel_closed;

/* Windows over positions: a width along a coordinate or a time instead of a count. */
typedef struct quorvel_position_window {
    const void* positions; /* n non-decreasing positions */
    int32_t dtype;         /* QUORVEL_FLOAT64 (finite) or QUORVEL_INT64 (ticks, exact) */
    double width;          /* above 0, for float64 positions */
    int64_t whole_width;   /* above 0, for int64 positions */
    int32_t closed;        /* a quorvel_closed */
} quorvel_position_window;

/* The running statistic of n values over windows of a width along their positions: the window
 * of sample k holds the samples whose position lies within the width of positions[k] on the
 * side options->align says: right (t - width, t] (as pandas' rolling("10s")), center
 * (t - width / 2, t + width / 2], left (t, t + width], the ends as `closed` says. n outputs,
 * partial by nature: NaN where a window has fewer than min_count values (or than order), of
 * type dtype for float64 and float32, float64 for integers. options->edges: valid or partial.
 * Cost: O(n) beside ranking blocks of a few windows' worth of values, about what a fixed window
 * of the same mean length costs on the blocks of local ranks. */
QUORVEL_CHECKED_API quorvel_code quorvel_running_median_by(
    const void* values, quorvel_dtype dtype, int64_t n, const quorvel_position_window* window,
    const quorvel_median_options* options, void* medians, quorvel_error* error);

/* ---- A running median fed in chunks ---------------------------------------------------- */

/* A linear running order statistic over a signal that arrives in chunks: the outputs are
 * exactly those of one quorvel_running_median call over the whole signal, in order. Memory is
 * bounded by the window and the largest chunk, independent of the signal's length. A stream
 * gives the whole windows: edges must be valid (align only says which sample an output belongs
 * to, which the caller applies), and an integer stream takes no interpolation midpoint or
 * linear. */
typedef struct quorvel_stream quorvel_stream;

/* Opens a stream of values of type dtype; *stream receives it (NULL on failure). */
QUORVEL_CHECKED_API quorvel_code quorvel_stream_open(quorvel_dtype dtype, int32_t window,
                                                     const quorvel_median_options* options,
                                                     quorvel_stream** stream,
                                                     quorvel_error* error);

/* Feeds the next n values and writes the outputs they complete (at most n, type dtype) into
 * medians; *written receives how many. Each value costs what it costs in
 * quorvel_running_median with the same options. A failed update leaves the stream unusable,
 * whatever failed (a NaN refused, its own arguments: values or medians NULL, n negative or
 * beyond INT32_MAX; memory): every later update and finish fails with the same code, message
 * and fields. Only close is left to do. */
QUORVEL_CHECKED_API quorvel_code quorvel_stream_update(quorvel_stream* stream, const void* values,
                                                       int64_t n, void* medians,
                                                       int64_t* written, quorvel_error* error);

/* Ends the signal: fails, as the whole-signal call would, when fewer values than the window
 * arrived, and that failure too stays with the stream. *total receives the number of outputs
 * written over the stream's life. */
QUORVEL_CHECKED_API quorvel_code quorvel_stream_finish(quorvel_stream* stream, int64_t* total,
                                                       quorvel_error* error);

/* Frees the stream (NULL is allowed). */
QUORVEL_CHECKED_API void quorvel_stream_close(quorvel_stream* stream);

/* ---- Feature ranks and positional scans ------------------------------------------------ */

typedef enum quorvel_ties {
    QUORVEL_TIES_RANDOM = 0,  /* equal scores in an order drawn from the seed */
    QUORVEL_TIES_POSITION = 1 /* equal scores in input order (position order) */
} quorvel_ties;

/* The seed that the hosts use when the caller gives none. */
#define QUORVEL_DEFAULT_SEED UINT64_C(1)

/* Feature ranks 1..n of n finite scores, each rank once, the lowest score rank 1, ties as
 * `ties` says (the same ranks for the same seed on every platform and in every host).
 * O(n): a radix sort of the scores, and one draw per tied score. */
QUORVEL_CHECKED_API quorvel_code quorvel_feature_ranks(const double* scores, int64_t n,
                                                       int32_t ties, uint64_t seed,
                                                       int32_t* ranks, quorvel_error* error);

typedef enum quorvel_scan_method {
    QUORVEL_SCAN_CLOSED_FORM = 0, /* QuorvelClosedForm: within about 1e-12 of the exact tails */
    QUORVEL_SCAN_EXACT = 1        /* the module's exact sums, the same bits on every build */
} quorvel_scan_method;

typedef enum quorvel_window_status {
    QUORVEL_TESTED = 0,
    QUORVEL_NOT_TESTED = 1, /* sticks out of a linear range, or holds every feature */
    QUORVEL_EMPTY = 2
} quorvel_window_status;

/* A scan's inputs, the fields of quorvel::scan_request. Exactly one of scores (ranked by
 * quorvel_feature_ranks with ties and seed) and ranks (a permutation of 1..n) is given.
 * start, end and length: NULL takes the data's own default (the same rule in every host);
 * length gives the range [start, start + length), start 0 unless given, and excludes end; a
 * circular scan needs end or length. sort != 0: the features are sorted by position first
 * (stably), else the positions must be non-decreasing; ranks out are in the order given. */
typedef struct quorvel_scan_input {
    const double* positions; /* n, finite */
    const double* scores;    /* n, or NULL */
    const int32_t* ranks;    /* n, or NULL */
    int64_t n;
    const double* start;
    const double* end;
    double width;
    int32_t windows;
    int32_t circular;
    int32_t ties;   /* a quorvel_ties */
    uint64_t seed;
    int32_t method; /* a quorvel_scan_method */
    const double* length;
    int32_t sort;
    const quorvel_cancel* cancel; /* NULL: the scan runs to its end */
} quorvel_scan_input;

/* A scan's outputs, each an array of `windows` elements (ranks: n) that the caller owns; any
 * pointer may be NULL to skip that output. p_upper = P(M >= median) and p_lower = P(M <= median)
 * for a tested window and NaN otherwise; median NaN for an empty window. */
typedef struct quorvel_scan_output {
    double* centre;
    double* lo;
    double* hi;
    int64_t* features;
    double* median;
    double* p_upper;
    double* p_lower;
    int32_t* status;  /* quorvel_window_status */
    int32_t* ranks;   /* n: the feature ranks used */
    double start;     /* the range used (filled in by the scan) */
    double end;
} quorvel_scan_output;

/* The whole window grid, with the features' ranks (O(n) from scores), each window's count and
 * median from a Fenwick tree over the ranks that slides with the grid (O(log n) per feature
 * entering or leaving, or a selection per window where windows barely overlap), and the tails.
 * Closed form: computed once per (count, median) that windows share, a few microseconds each:
 * n = 1e6 features in 1e5 windows of about 1000 take about 0.3 s, n = 20000 in 2000 windows of
 * 200 about 6 ms (bench/bench_checked_scan). Exact: the module's pos_pmedian / pos_pmedian_c,
 * with their cost (quorvel.h), about 5.5 s for the second case. Scratch: O(n + windows). */
QUORVEL_CHECKED_API quorvel_code quorvel_scan(const quorvel_scan_input* input,
                                              quorvel_scan_output* output, quorvel_error* error);

/* Checks the rules of a scan that need no features (quorvel::check_request): the fields other
 * than positions, scores, ranks and n, so a host can refuse a request before it reads data. A
 * length stands for any group's length. */
QUORVEL_CHECKED_API quorvel_code quorvel_scan_check(const quorvel_scan_input* input,
                                                    quorvel_error* error);

/* "tested", "not_tested" or "empty"; NULL for another value. */
QUORVEL_CHECKED_API const char* quorvel_status_name(int32_t status);

/* ---- Plots of a scan ------------------------------------------------------------------- */

/* How every host draws a scan (quorvel::encode_plot): a mark per window at its centre and its
 * height, in its class's colour, filled where significant; untested windows grey on the
 * baseline; the curve through tested windows broken at an untested one; dashed lines at
 * alpha_height and corrected_height. */
typedef enum quorvel_plot_class {
    QUORVEL_PLOT_HIGH = 0,    /* the upper tail is the smaller: a high median rank */
    QUORVEL_PLOT_LOW = 1,     /* the lower tail is the smaller */
    QUORVEL_PLOT_UNTESTED = 2 /* not tested or empty */
} quorvel_plot_class;

/* Per window (arrays of n, any may be NULL to skip): its class, its height (-log10 of the
 * smaller tail, NaN when untested) and whether that tail lies below alpha; and the heights of
 * the two lines: -log10 alpha and -log10 (alpha / scan_windows). */
typedef struct quorvel_plot_output {
    int32_t* kind; /* quorvel_plot_class */
    double* height;
    int32_t* significant;
    double alpha_height;
    double corrected_height;
} quorvel_plot_output;

/* The encoding of n windows as quorvel_scan wrote them (p_upper, p_lower, status). They may be
 * a subset of the scan's rows: scan_windows counts every window of the whole scan (>= n,
 * >= 1), which the corrected line divides alpha by. 0 < alpha < 1. */
QUORVEL_CHECKED_API quorvel_code quorvel_plot_encoding(const double* p_upper,
                                                       const double* p_lower,
                                                       const int32_t* status, int64_t n,
                                                       int64_t scan_windows, double alpha,
                                                       quorvel_plot_output* output,
                                                       quorvel_error* error);

/* The colour of a quorvel_plot_class as "#rrggbb"; NULL for another value. */
QUORVEL_CHECKED_API const char* quorvel_plot_colour(int32_t kind);

/* ---- Genome scans: many groups, one answer --------------------------------------------- */

/* A run of many groups (chromosomes) is scanned group by group and read as one: every tested
 * window's p_two is adjusted over the whole run, and the windows significant at the run's level
 * merge into regions. The order a host calls the routines in:
 *   one machine: quorvel_scan_groups (ranks, scans every group on `threads` threads, the same
 *                bits as one), then quorvel_adjust over the p_two of every window (group order,
 *                then window order), quorvel_adjusted_threshold and quorvel_regions.
 *   many (dask): the driver ranks the run once with quorvel_rank_groups when ranks = all
 *                (each worker then passes its slice of them with the population); each worker
 *                runs quorvel_scan_groups on whole groups; the driver concatenates p_two in
 *                group order and calls quorvel_adjust, quorvel_adjusted_threshold and
 *                quorvel_regions: the same bits as one machine. */

typedef enum quorvel_adjust {
    QUORVEL_ADJUST_BH = 0,         /* Benjamini-Hochberg: the false discovery rate */
    QUORVEL_ADJUST_BY = 1,         /* Benjamini-Yekutieli: the FDR under any dependence */
    QUORVEL_ADJUST_BONFERRONI = 2, /* the family-wise error: min(1, m p) */
    QUORVEL_ADJUST_NONE = 3        /* q = p */
} quorvel_adjust_method;

typedef enum quorvel_rank_scope {
    QUORVEL_RANKS_GROUP = 0, /* each group ranked on its own: a draw from the group */
    QUORVEL_RANKS_ALL = 1    /* every feature of the run ranked together: a draw from the genome */
} quorvel_rank_scope;

/* A grouped scan's inputs. Group g holds features offsets[g] .. offsets[g + 1] - 1 of
 * positions, scores and ranks (offsets: groups + 1 values, non-decreasing, from 0 to n).
 * lengths (groups values, or NULL) gives each group's range [start, start + length); without
 * lengths each group takes the data's own range (scan's rule). A feature at or beyond its
 * group's length is refused, naming the group. Scores, ranks or both are given; ranks
 * are, per group, a permutation of 1..n_g (rank_scope group) or distinct values of
 * 1..population (rank_scope all, population the run's N, as quorvel_rank_groups gives them);
 * given ranks are used as they are, and scores given with them give the median score (NaN
 * without scores). windows is the count per group, or 0 when step
 * (bases between window centres, > 0) is given: then each group has
 * quorvel_windows_for_step(its length, *step) windows. threads: groups scanned at once, 0 one
 * per core; the results do not depend on it. The other fields as in quorvel_scan_input. */
typedef struct quorvel_group_input {
    const double* positions;
    const double* scores;
    const int32_t* ranks;
    int64_t n;
    const int64_t* offsets;
    int64_t groups;
    const double* lengths;
    const double* start;
    const double* end;
    double width;
    int32_t windows;
    const double* step;
    int32_t circular;
    int32_t ties;
    uint64_t seed;
    int32_t method;
    int32_t sort;
    int32_t rank_scope; /* a quorvel_rank_scope */
    int64_t population; /* with ranks given and rank_scope all: the run's N; else 0 */
    int32_t threads;
    const quorvel_cancel* cancel; /* NULL: the scan runs to its end; every thread reads it */
} quorvel_group_input;

/* The grid of every group before any scan: windows[g], start[g] and end[g] (groups values each,
 * any may be NULL) and *total, the windows of all groups (the size of every per-window output of
 * quorvel_scan_groups). Checks what quorvel_scan_groups checks. O(n). */
QUORVEL_CHECKED_API quorvel_code quorvel_group_grid(const quorvel_group_input* input,
                                                    int32_t* windows, double* start, double* end,
                                                    int64_t* total, quorvel_error* error);

/* The ranks of every feature (n int32) in the scope of input->rank_scope, ties drawn as ties
 * and seed say, and *tied: the features that share their score with another in their scope.
 * A dask driver ranks a run with rank_scope all once, and hands each worker its slice. O(n). */
QUORVEL_CHECKED_API quorvel_code quorvel_rank_groups(const quorvel_group_input* input,
                                                     int32_t* ranks, int64_t* tied,
                                                     quorvel_error* error);

/* A grouped scan's outputs: per window (total of quorvel_group_grid, group after group, any
 * pointer NULL to skip) the fields of quorvel_scan_output (its ranks: n, the ranks used; its
 * start and end are not written) and p_two, min(1, 2 min(p_upper, p_lower)) (NaN untested),
 * median_score, the lower median of the window's scores in their units (NaN empty); per group
 * (groups values) first_window (groups + 1: group g's windows are first_window[g] ..
 * first_window[g + 1] - 1), start and end (the range used) and tested (its tested windows, 0
 * for a group to name in a notice); *tied as quorvel_rank_groups gives it. */
typedef struct quorvel_group_output {
    quorvel_scan_output windows;
    double* p_two;
    double* median_score;
    int64_t* first_window;
    double* group_start;
    double* group_end;
    int64_t* tested;
    int64_t tied;
} quorvel_group_output;

/* Every group's scan: quorvel_rank_groups, then each group as quorvel_scan would scan it alone
 * (with the run's population for rank_scope all), on `threads` threads. Cost: that of each
 * group's quorvel_scan, divided among the threads; scratch O(n + windows). */
QUORVEL_CHECKED_API quorvel_code quorvel_scan_groups(const quorvel_group_input* input,
                                                     quorvel_group_output* output,
                                                     quorvel_error* error);

/* The windows of a group laid every `step` along `length`: round(length / step), at least 1
 * (*windows). Fails when either is not finite and above 0, or above INT32_MAX windows. */
QUORVEL_CHECKED_API quorvel_code quorvel_windows_for_step(double length, double step,
                                                          int32_t* windows, quorvel_error* error);

/* Where a BED feature [start, end) stands: it covers the bases start .. end - 1 (whole
 * coordinates, 0 <= start < end), and is placed on the middle of them, (start + end - 1) / 2
 * (QUORVEL_ANCHOR_MID, the default), the first (START) or the last (END). */
typedef enum quorvel_bed_anchor {
    QUORVEL_ANCHOR_MID = 0,
    QUORVEL_ANCHOR_START = 1,
    QUORVEL_ANCHOR_END = 2
} quorvel_bed_anchor;

/* positions[k], the position of feature [start[k], end[k]) by anchor (a quorvel_bed_anchor),
 * for all n (positions may be start or end). Fails on the first interval that is not one,
 * naming it: "a BED interval needs whole coordinates 0 <= start < end: start[k] = ..., end[k]
 * = ..." (nothing is written then). O(n). */
QUORVEL_CHECKED_API quorvel_code quorvel_anchor(const double* start, const double* end, int64_t n,
                                                int32_t anchor, double* positions,
                                                quorvel_error* error);

/* q[k], p[k] adjusted over the non-NaN p of all n (NaN: not tested, stays NaN, not counted).
 * BH: q_(i) = min over j >= i of min(1, m p_(j) / j), p sorted increasing, ties by index, in a
 * fixed order of operations: the same p give the same bits on every host and however they were
 * computed. BY: BH times sum 1/i, i = 1..m. q may be p. Each p NaN or in [0, 1].
 * O(n log n); scratch 4 bytes a value (none for bonferroni and none). */
QUORVEL_CHECKED_API quorvel_code quorvel_adjust(const double* p, int64_t n, int32_t method,
                                                double* q, quorvel_error* error);

/* The genome-wide threshold (*threshold): the largest p[k] whose q[k] <= level; when none, the
 * p the smallest would have needed (bh, bonferroni: level / m; by: level / (m c(m)); none:
 * level). 0 < level < 1. O(n). */
QUORVEL_CHECKED_API quorvel_code quorvel_adjusted_threshold(const double* p, const double* q,
                                                            int64_t n, int32_t method,
                                                            double level, double* threshold,
                                                            quorvel_error* error);

/* The windows the regions read, n of them in group order: lo, hi, p_two, q (NaN untested),
 * direction (a quorvel_plot_class: high, low, untested) and features. The groups (groups of
 * them): start, end, circular, and first_window (groups + 1, as quorvel_group_output gives). */
typedef struct quorvel_region_input {
    const double* lo;
    const double* hi;
    const double* p_two;
    const double* q;
    const int32_t* direction;
    const int64_t* features;
    int64_t n;
    const double* group_start;
    const double* group_end;
    const int32_t* circular;
    const int64_t* first_window;
    int64_t groups;
    double level; /* 0 < level < 1: the windows with q <= level merge */
} quorvel_region_input;

/* The regions as the lines of a BED, each array of `capacity` values (n + groups always
 * suffices; any may be NULL): group, start, end (0-based, half-open integers inside the
 * group's range), region (shared by the two lines of a circular region split at the origin),
 * high (1 high, 0 low), windows, features, p (Simes over its windows' p_two), q (BH over the
 * run's regions), score (BED: min(1000, round(100 -log10 q))). Every host names a line
 * "region_<region + 1>" (the BED's name column), as the tool does. */
typedef struct quorvel_region_output {
    int64_t* group;
    int64_t* start;
    int64_t* end;
    int64_t* region;
    int32_t* high;
    int64_t* windows;
    int64_t* features;
    double* p;
    double* q;
    int32_t* score;
} quorvel_region_output;

/* Windows with q <= level and one direction that overlap or touch (the next one's lo at most
 * the region's hi) merged into regions: from the first's lo (floor) to the last's hi (ceil),
 * clipped to the group's range; on a circle the last region and the first merge across the
 * origin, and one that crosses it becomes two lines. Sorted by group then start. *count
 * receives the lines written; fails when they would exceed capacity.
 * O(n + regions log regions). */
QUORVEL_CHECKED_API quorvel_code quorvel_regions(const quorvel_region_input* input,
                                                 int64_t capacity, quorvel_region_output* output,
                                                 int64_t* count, quorvel_error* error);

/* The track (bedGraph) interval of each of the `windows` windows of a group on [start, end)
 * (starts and ends: windows values): the window's cell of the grid in whole coordinates,
 * sorted and never overlapping (a cell of no whole coordinate has start == end: leave it
 * out), and values[k] = -log10 p_two[k] (p_two NULL: values not written; NaN untested). */
QUORVEL_CHECKED_API quorvel_code quorvel_track(double start, double end, int32_t windows,
                                               const double* p_two, int64_t* starts,
                                               int64_t* ends, double* values,
                                               quorvel_error* error);

/* How every host draws a run (quorvel::encode_run_plot): per window (n, any NULL to skip) its
 * class, its height -log10 p_two (NaN untested) and whether q <= level; one dashed line at
 * threshold_height = -log10 threshold, the genome-wide threshold of quorvel_adjusted_threshold,
 * labelled with the level. Regions are drawn as bars under the curve from quorvel_regions. */
typedef struct quorvel_run_plot_output {
    int32_t* kind;
    double* height;
    int32_t* significant;
    double threshold_height;
} quorvel_run_plot_output;

QUORVEL_CHECKED_API quorvel_code quorvel_run_plot_encoding(
    const double* p_upper, const double* p_lower, const double* q, const int32_t* status,
    int64_t n, double threshold, double level, quorvel_run_plot_output* output,
    quorvel_error* error);

/* The bytes a run holds at its peak (quorvel::scan_memory_needed), and those the process may
 * use (*available, -1 when unknown): free memory, RLIMIT_AS, the cgroup's memory.max. */
QUORVEL_CHECKED_API int64_t quorvel_scan_memory_needed(int64_t features, int64_t windows,
                                                       int64_t largest_windows, int32_t keep_p);
QUORVEL_CHECKED_API int64_t quorvel_memory_available(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_CHECKED_H */
