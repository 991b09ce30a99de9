/* The R glue: each .Call routine turns R vectors into plain arrays, calls one routine of the C
 * interface (quorvel_checked.h) and turns its outputs into R vectors. The C interface never
 * throws, so R's error longjmp only ever leaves C frames; a failure's message is built here,
 * in R's terms, before Rf_errorcall is called with it. The R functions (R/quorvel.R) check the argument types,
 * so the conversions here can be plain. */
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "quorvel_checked.h"

/* A name of the core's that R calls otherwise (the core's "values" is R's "x"). */
typedef struct r_name {
    const char* core;
    const char* r;
} r_name;

static const r_name same_names[] = {{NULL, NULL}};
static const r_name running_median_names[] = {{"values", "x"}, {NULL, NULL}};
/* The rule a missing value breaks in a running statistic, as R's argument says it. */
static const char raise_rule[] = " with nan = 'raise'";

static const char* shown_name(const char* core, const r_name* names) {
    for (const r_name* n = names; n->core != NULL; ++n)
        if (strcmp(n->core, core) == 0) return n->r;
    return core;
}

/* Appends n bytes of text to out (size bytes, NUL-terminated), cut to fit. */
static void append(char* out, size_t size, const char* text, size_t n) {
    const size_t used = strlen(out);
    if (used + 1 >= size) return;
    if (n > size - 1 - used) n = size - 1 - used;
    memcpy(out + used, text, n);
    out[used + n] = '\0';
}

/* How a place of the core's message that names an argument is shown, into out (size bytes):
 * name is the core's, index the element (-1: the argument as a whole). */
typedef void (*show_reference)(const char* name, int64_t index, const void* context, char* out,
                               size_t size);

/* The core's message with every argument it names shown by `show`. The core says where its
 * message names them, so no text is parsed here. */
static void rewritten_message(const quorvel_error* error, show_reference show,
                              const void* context, char* out, size_t size) {
    const char* text = error->message;
    const size_t length = strnlen(text, sizeof error->message);
    size_t at = 0;
    out[0] = '\0';
    for (int32_t k = 0; k < error->references && k < QUORVEL_ERROR_REFERENCES; ++k) {
        const quorvel_reference* r = &error->reference[k];
        if (r->offset < 0 || r->length < 0 || (size_t)r->offset < at ||
            (size_t)r->offset + (size_t)r->length > length)
            break;
        append(out, size, text + at, (size_t)r->offset - at);
        char name[sizeof r->name];
        memcpy(name, r->name, sizeof name);
        name[sizeof name - 1] = '\0';
        char shown[256];
        show(name, r->index, context, shown, sizeof shown);
        append(out, size, shown, strlen(shown));
        at = (size_t)r->offset + (size_t)r->length;
    }
    append(out, size, text + at, length - at);
}

/* An argument by R's name (context: an r_name table), its element counted from 1. */
static void by_r_name(const char* name, int64_t index, const void* context, char* out,
                      size_t size) {
    const char* shown = shown_name(name, (const r_name*)context);
    if (index >= 0)
        snprintf(out, size, "%s[%lld]", shown, (long long)index + 1);
    else
        snprintf(out, size, "%s", shown);
}

/* The core's message as R shows it: every argument the core names by R's name, every index
 * counted from 1. */
static void r_message(const quorvel_error* error, const r_name* names, char* out, size_t size) {
    rewritten_message(error, by_r_name, names, out, size);
}

static void stop_with_names(quorvel_code code, const quorvel_error* error, const r_name* names) {
    if (code == QUORVEL_OK) return;
    char message[2 * sizeof error->message];
    r_message(error, names, message, sizeof message);
    if (message[0] == '\0') strcpy(message, "the Quorvel core failed without a message");
    Rf_errorcall(R_NilValue, "%s", message);
}

static void stop_on_failure(quorvel_code code, const quorvel_error* error) {
    stop_with_names(code, error, same_names);
}

/* A grouped scan's message in the terms of the data frame its features came from: a group by
 * its name, a group's length as sizes[["name"]], a feature by its row of the frame (rows[k],
 * from 1, is the row of the k-th feature handed to the core) and the two arrays by their
 * columns. terms: list(groups = names, rows = rows, position = name, score = name). */
static void in_frame_terms(const char* name, int64_t index, const void* context, char* out,
                           size_t size) {
    const SEXP terms = *(const SEXP*)context;
    const SEXP groups = VECTOR_ELT(terms, 0);
    const SEXP rows = VECTOR_ELT(terms, 1);
    const int group = strcmp(name, "groups") == 0;
    if ((group || strcmp(name, "lengths") == 0) && index >= 0 && index < XLENGTH(groups)) {
        snprintf(out, size, group ? "group %s" : "sizes[[\"%s\"]]",
                 CHAR(STRING_ELT(groups, (R_xlen_t)index)));
        return;
    }
    const char* shown = strcmp(name, "positions") == 0 ? CHAR(STRING_ELT(VECTOR_ELT(terms, 2), 0))
                        : strcmp(name, "scores") == 0  ? CHAR(STRING_ELT(VECTOR_ELT(terms, 3), 0))
                                                       : name;
    if (index >= 0 && index < XLENGTH(rows))
        snprintf(out, size, "%s[%.0f]", shown, REAL(rows)[index]);
    else
        by_r_name(shown, index, same_names, out, size);
}

static void stop_in_frame_terms(quorvel_code code, const quorvel_error* error, SEXP terms) {
    if (code == QUORVEL_OK) return;
    char message[2 * sizeof error->message];
    rewritten_message(error, in_frame_terms, &terms, message, sizeof message);
    Rf_errorcall(R_NilValue, "%s", message);
}

/* The core calls any NaN among doubles "nan"; R has two missing values and names them NA and
 * NaN. When the core refused an element of x (its "values") that is one of them, R's message
 * says which, in R's words: "x must not be NA with nan = 'raise': x[5] = NA". */
static void stop_naming_missing(quorvel_code code, const quorvel_error* error,
                                const r_name* names, SEXP x, const char* rule) {
    if (code != QUORVEL_OK && TYPEOF(x) == REALSXP && strcmp(error->name, "values") == 0 &&
        error->index >= 0 && error->index < (int64_t)XLENGTH(x) &&
        ISNAN(REAL(x)[error->index])) {
        const char* shown = shown_name("values", names);
        const char* what = R_IsNA(REAL(x)[error->index]) ? "NA" : "NaN";
        Rf_errorcall(R_NilValue, "%s must not be %s%s: %s[%lld] = %s", shown, what, rule, shown,
                     (long long)error->index + 1, what);
    }
    stop_with_names(code, error, names);
}

/* ---- Long calls, stopped by an interrupt ------------------------------------------------
 * R's API is R's thread's alone, and an interrupt (Ctrl-C, SIGINT) is seen only where that
 * thread checks for it. So a core call that may be long runs on a worker thread, which touches
 * no R object (its arrays were laid out before), while R's thread waits in slices of 50 ms and
 * checks for an interrupt between them: on one it sets the call's cancel token, waits for the
 * core to stop (within milliseconds), frees what the call holds, and raises R's interrupt. */

/* A call expected to take less than this many seconds runs on R's thread, as before. */
static const double long_call_seconds = 0.01;

typedef struct worker_call {
    quorvel_code (*body)(void* data);
    void* data;
    quorvel_code code;
    int done;
    pthread_mutex_t lock;
    pthread_cond_t ended;
} worker_call;

static void* run_worker(void* p) {
    worker_call* call = (worker_call*)p;
    const quorvel_code code = call->body(call->data);
    pthread_mutex_lock(&call->lock);
    call->code = code;
    call->done = 1;
    pthread_cond_signal(&call->ended);
    pthread_mutex_unlock(&call->lock);
    return NULL;
}

/* Waits up to 50 ms for the worker to end; whether it has. */
static int ended_within_a_slice(worker_call* call) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 50L * 1000L * 1000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&call->lock);
    while (!call->done && pthread_cond_timedwait(&call->ended, &call->lock, &until) == 0) {
    }
    const int done = call->done;
    pthread_mutex_unlock(&call->lock);
    return done;
}

static void check_interrupt(void* unused) {
    (void)unused;
    R_CheckUserInterrupt();
}

/* Whether R has an interrupt pending: R_ToplevelExec keeps the jump of R_CheckUserInterrupt
 * in, so the check returns here, and the interrupt is raised again once the call has ended. */
static int interrupt_pending(void) { return R_ToplevelExec(check_interrupt, NULL) == FALSE; }

/* R's own interrupt: the condition for the handlers (tryCatch(interrupt = )), then back to
 * the top level (R/quorvel.R). */
static void raise_interrupt(void) {
    SEXP name = PROTECT(Rf_mkString("quorvel"));
    SEXP namespace = PROTECT(R_FindNamespace(name));
    SEXP call = PROTECT(Rf_lang1(Rf_install(".interrupted")));
    Rf_eval(call, namespace);
    UNPROTECT(3);
}

/* body(data), on a worker thread when it may take `seconds` or more: *token names the token
 * of the call's options or input while it runs. */
static quorvel_code stoppable(double seconds, const quorvel_cancel** token,
                              quorvel_code (*body)(void*), void* data) {
    if (seconds < long_call_seconds) return body(data);
    quorvel_cancel* cancel = quorvel_cancel_open();
    if (cancel == NULL) Rf_error("out of memory");
    worker_call call;
    memset(&call, 0, sizeof call);
    call.body = body;
    call.data = data;
    pthread_mutex_init(&call.lock, NULL);
    pthread_cond_init(&call.ended, NULL);
    *token = cancel;
    /* The worker starts with every signal blocked, so that SIGINT reaches R's thread, whose
     * handler R_CheckUserInterrupt answers. */
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    pthread_t worker;
    const int started = pthread_create(&worker, NULL, run_worker, &call) == 0;
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    int interrupted = 0;
    if (started) {
        while (!ended_within_a_slice(&call))
            if (!interrupted && interrupt_pending()) {
                interrupted = 1;
                quorvel_cancel_request(cancel);
            }
        pthread_join(worker, NULL);
    } else {
        run_worker(&call); /* no thread to be had: the call runs here, to its end */
    }
    *token = NULL;
    quorvel_cancel_close(cancel);
    pthread_cond_destroy(&call.ended);
    pthread_mutex_destroy(&call.lock);
    if (interrupted) raise_interrupt();
    return call.code;
}

/* A generous estimate of a running statistic's time: 1 to 40 ns a value. */
static double running_seconds(R_xlen_t n) { return (double)n * 4e-8; }

typedef struct running_call {
    const void* values;
    quorvel_dtype dtype;
    int64_t n;
    int32_t window;
    int32_t circular;
    const quorvel_position_window* by; /* windows over positions, or NULL */
    quorvel_median_options options;
    void* medians;
    quorvel_error error;
} running_call;

static quorvel_code run_running_median(void* p) {
    running_call* c = (running_call*)p;
    if (c->by != NULL)
        return quorvel_running_median_by(c->values, c->dtype, c->n, c->by, &c->options,
                                         c->medians, &c->error);
    return quorvel_running_median(c->values, c->dtype, c->n, c->window, c->circular,
                                  &c->options, c->medians, &c->error);
}

/* A scan's arguments, laid out before it runs (on a worker, see stoppable), and the body that
 * runs it: scan_call and run_scan for quorvel_scan, group_call and run_groups for
 * quorvel_scan_groups. */
#define SCAN_CALL(call, run, routine, input_type, output_type) \
    typedef struct call {                                     \
        input_type input;                                     \
        output_type output;                                   \
        quorvel_error error;                                  \
    } call;                                                   \
    static quorvel_code run(void* p) {                        \
        call* c = (call*)p;                                   \
        return routine(&c->input, &c->output, &c->error);     \
    }

SCAN_CALL(scan_call, run_scan, quorvel_scan, quorvel_scan_input, quorvel_scan_output)
SCAN_CALL(group_call, run_groups, quorvel_scan_groups, quorvel_group_input, quorvel_group_output)

/* A generous estimate of a scan's seconds, which decides whether it runs on a worker: the
 * closed-form tails cost a few microseconds a window, the exact ones up to N terms. */
static double scan_seconds(double n, double windows, int32_t method) {
    return method == QUORVEL_SCAN_EXACT ? n * windows * 2e-7 : (n + windows) * 3e-7;
}

static quorvel_dtype dtype_of(SEXP x) {
    return TYPEOF(x) == INTSXP ? QUORVEL_INT32 : QUORVEL_FLOAT64;
}

static const void* values_of(SEXP x) {
    return TYPEOF(x) == INTSXP ? (const void*)INTEGER(x) : (const void*)REAL(x);
}

static void* output_of(SEXP x) {
    return TYPEOF(x) == INTSXP ? (void*)INTEGER(x) : (void*)REAL(x);
}

/* The seed arrives as the decimal text of a whole number in 0 .. 2^64 - 1 (R has no 64-bit
 * integer and a double holds every whole number only up to 2^53). */
static uint64_t seed_of(SEXP seed) {
    const char* text = CHAR(STRING_ELT(seed, 0));
    char* end = NULL;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno == ERANGE)
        Rf_error("seed must be a whole number from 0 to 18446744073709551615: seed = %s", text);
    return (uint64_t)value;
}

static SEXP C_version(void) { return Rf_mkString(quorvel_version()); }

static SEXP C_default_seed(void) {
    char text[24];
    snprintf(text, sizeof text, "%llu", (unsigned long long)QUORVEL_DEFAULT_SEED);
    return Rf_mkString(text);
}

/* The core's text for each of three codes, in order. */
static SEXP texts_of(const char* (*text_of)(int32_t), const int32_t codes[3]) {
    SEXP texts = PROTECT(Rf_allocVector(STRSXP, 3));
    for (int k = 0; k < 3; ++k) SET_STRING_ELT(texts, k, Rf_mkChar(text_of(codes[k])));
    UNPROTECT(1);
    return texts;
}

static SEXP C_status_names(void) {
    const int32_t statuses[] = {QUORVEL_TESTED, QUORVEL_NOT_TESTED, QUORVEL_EMPTY};
    return texts_of(quorvel_status_name, statuses);
}

static SEXP C_rank_values(SEXP values) {
    const R_xlen_t n = XLENGTH(values);
    SEXP ranks = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP sorted = PROTECT(Rf_allocVector(TYPEOF(values), n));
    quorvel_error error;
    stop_naming_missing(quorvel_rank_values(values_of(values), dtype_of(values), (int64_t)n,
                                            INTEGER(ranks), output_of(sorted), &error),
                        &error, same_names, values, "");
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(result, 0, ranks);
    SET_VECTOR_ELT(result, 1, sorted);
    UNPROTECT(3);
    return result;
}

static quorvel_median_options options_of(SEXP order, SEXP quantile, SEXP nan_policy,
                                         SEXP min_count, SEXP method, SEXP align, SEXP edges,
                                         SEXP interpolation) {
    quorvel_median_options options = quorvel_median_defaults();
    options.order = Rf_asInteger(order);
    options.quantile = Rf_asReal(quantile);
    options.nan_policy = Rf_asInteger(nan_policy);
    options.min_count = Rf_asInteger(min_count);
    options.method = Rf_asInteger(method);
    options.align = Rf_asInteger(align);
    options.edges = Rf_asInteger(edges);
    options.interpolation = Rf_asInteger(interpolation);
    return options;
}

/* Only windows left without values hold NaN; R calls a missing value NA. One pass here costs a
 * fraction of what is.nan() and a subassignment cost in R. */
static void nan_as_na(SEXP out) {
    if (TYPEOF(out) != REALSXP) return;
    double* v = REAL(out);
    for (R_xlen_t k = 0; k < XLENGTH(out); ++k)
        if (ISNAN(v[k])) v[k] = NA_REAL;
}

/* Runs a call of the running statistic (on a thread of its own when long, so that an interrupt
 * stops it), names a refused missing value as R does, and gives windows left without values
 * R's NA. */
static void run_into_medians(running_call* call, SEXP x, SEXP medians) {
    const quorvel_code code = stoppable(running_seconds(XLENGTH(x)), &call->options.cancel,
                                        run_running_median, call);
    stop_naming_missing(code, &call->error, running_median_names, x, raise_rule);
    nan_as_na(medians);
}

static SEXP C_running_median(SEXP x, SEXP window, SEXP circular, SEXP order, SEXP quantile,
                             SEXP nan_policy, SEXP min_count, SEXP method, SEXP align, SEXP edges,
                             SEXP interpolation, SEXP threads) {
    const R_xlen_t n = XLENGTH(x);
    const int32_t w = Rf_asInteger(window);
    const int32_t is_circular = Rf_asLogical(circular) == TRUE;
    quorvel_median_options options = options_of(order, quantile, nan_policy, min_count, method,
                                                align, edges, interpolation);
    /* The core's threads never call R: they only read x and write medians. */
    options.threads = Rf_asInteger(threads);
    quorvel_error error;
    int64_t count = 0;
    quorvel_dtype out_dtype = dtype_of(x);
    stop_with_names(quorvel_running_median_shape((int64_t)n, w, is_circular, &options,
                                                 dtype_of(x), &count, NULL, NULL, &out_dtype,
                                                 &error),
                    &error, running_median_names);
    SEXP medians = PROTECT(
        Rf_allocVector(out_dtype == QUORVEL_INT32 ? INTSXP : REALSXP, (R_xlen_t)count));
    running_call call = {values_of(x), dtype_of(x), (int64_t)n, w, is_circular, NULL, options,
                         output_of(medians)};
    run_into_medians(&call, x, medians);
    UNPROTECT(1);
    return medians;
}

static SEXP C_running_median_by(SEXP x, SEXP positions, SEXP width, SEXP closed, SEXP order,
                                SEXP quantile, SEXP nan_policy, SEXP min_count, SEXP align,
                                SEXP edges, SEXP interpolation, SEXP threads) {
    const R_xlen_t n = XLENGTH(x);
    SEXP method = PROTECT(Rf_ScalarInteger(QUORVEL_METHOD_AUTO));
    quorvel_median_options options = options_of(order, quantile, nan_policy, min_count, method,
                                                align, edges, interpolation);
    options.threads = Rf_asInteger(threads);
    quorvel_position_window by;
    memset(&by, 0, sizeof by);
    by.positions = REAL(positions);
    by.dtype = QUORVEL_FLOAT64;
    by.width = Rf_asReal(width);
    by.closed = Rf_asInteger(closed);
    /* Positions the core counts per value: a shorter vector is its message, not a read past. */
    if (XLENGTH(positions) != n)
        Rf_error("positions must hold one position per value: %lld positions for %lld values",
                 (long long)XLENGTH(positions), (long long)n);
    SEXP medians = PROTECT(Rf_allocVector(REALSXP, n));
    running_call call = {values_of(x), dtype_of(x), (int64_t)n, 0, 0, &by, options,
                         REAL(medians)};
    run_into_medians(&call, x, medians);
    UNPROTECT(2);
    return medians;
}

static SEXP C_feature_ranks(SEXP scores, SEXP ties, SEXP seed) {
    const R_xlen_t n = XLENGTH(scores);
    SEXP ranks = PROTECT(Rf_allocVector(INTSXP, n));
    quorvel_error error;
    stop_on_failure(quorvel_feature_ranks(REAL(scores), (int64_t)n, Rf_asInteger(ties),
                                          seed_of(seed), INTEGER(ranks), &error),
                    &error);
    UNPROTECT(1);
    return ranks;
}

/* Window counts fit R's integers unless a circular window counts past 2^31 - 1. */
static SEXP counts_vector(const int64_t* counts, R_xlen_t windows) {
    int fits = 1;
    for (R_xlen_t k = 0; k < windows; ++k)
        if (counts[k] > INT_MAX || counts[k] < 0) fits = 0;
    SEXP result = PROTECT(Rf_allocVector(fits ? INTSXP : REALSXP, windows));
    for (R_xlen_t k = 0; k < windows; ++k) {
        if (fits)
            INTEGER(result)[k] = (int)counts[k];
        else
            REAL(result)[k] = (double)counts[k];
    }
    UNPROTECT(1);
    return result;
}

/* An optional number: NULL from R is NULL here, else *value holds it. */
static const double* optional_number(SEXP x, double* value) {
    if (Rf_isNull(x)) return NULL;
    *value = Rf_asReal(x);
    return value;
}

/* The fields a scan's inputs and a grouped scan's share (quorvel_scan_input,
 * quorvel_group_input), from the R arguments of the same names in the calling routine. */
#define SET_SCAN_FIELDS(input)                                  \
    do {                                                        \
        (input).positions = REAL(positions);                    \
        (input).scores = REAL(scores);                          \
        (input).n = (int64_t)XLENGTH(positions);                \
        (input).start = optional_number(start, &start_value);   \
        (input).end = optional_number(end, &end_value);         \
        (input).width = Rf_asReal(width);                       \
        (input).windows = Rf_asInteger(windows);                \
        (input).circular = Rf_asLogical(circular) == TRUE;      \
        (input).sort = Rf_asLogical(sort) == TRUE;              \
        (input).ties = Rf_asInteger(ties);                      \
        (input).seed = seed_of(seed);                           \
        (input).method = Rf_asInteger(method);                  \
    } while (0)

static SEXP C_scan(SEXP positions, SEXP scores, SEXP start, SEXP end, SEXP length, SEXP width,
                   SEXP windows, SEXP circular, SEXP sort, SEXP ties, SEXP seed, SEXP method) {
    const R_xlen_t n = XLENGTH(positions);
    if (XLENGTH(scores) != n) Rf_error("scores must have one value per position");
    const int32_t s = Rf_asInteger(windows);
    const R_xlen_t count = s > 0 ? s : 0;
    double start_value = 0, end_value = 0, length_value = 0;
    scan_call call;
    memset(&call, 0, sizeof call);
    quorvel_scan_input* input = &call.input;
    SET_SCAN_FIELDS(*input);
    input->length = optional_number(length, &length_value);

    const char* names[] = {"centre", "lo",     "hi",    "features", "median", "p_upper",
                           "p_lower", "status", "ranks", "start",    "end"};
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 11));
    SEXP result_names = PROTECT(Rf_allocVector(STRSXP, 11));
    for (int k = 0; k < 11; ++k) SET_STRING_ELT(result_names, k, Rf_mkChar(names[k]));
    Rf_setAttrib(result, R_NamesSymbol, result_names);
    for (int k = 0; k < 7; ++k)
        if (k != 3) SET_VECTOR_ELT(result, k, Rf_allocVector(REALSXP, count));
    SET_VECTOR_ELT(result, 7, Rf_allocVector(INTSXP, count));
    SET_VECTOR_ELT(result, 8, Rf_allocVector(INTSXP, n));
    int64_t* features = (int64_t*)R_alloc(count > 0 ? (size_t)count : 1, sizeof(int64_t));

    quorvel_scan_output* output = &call.output;
    output->centre = REAL(VECTOR_ELT(result, 0));
    output->lo = REAL(VECTOR_ELT(result, 1));
    output->hi = REAL(VECTOR_ELT(result, 2));
    output->features = features;
    output->median = REAL(VECTOR_ELT(result, 4));
    output->p_upper = REAL(VECTOR_ELT(result, 5));
    output->p_lower = REAL(VECTOR_ELT(result, 6));
    output->status = INTEGER(VECTOR_ELT(result, 7));
    output->ranks = INTEGER(VECTOR_ELT(result, 8));
    const double seconds = scan_seconds((double)n, (double)count, input->method);
    stop_on_failure(stoppable(seconds, &input->cancel, run_scan, &call), &call.error);

    SET_VECTOR_ELT(result, 3, counts_vector(features, count));
    SET_VECTOR_ELT(result, 9, Rf_ScalarReal(output->start));
    SET_VECTOR_ELT(result, 10, Rf_ScalarReal(output->end));
    UNPROTECT(2);
    return result;
}

/* A list of named vectors, as the glue hands several outputs back to R. */
static SEXP named_list(const char* const* names, int count) {
    SEXP result = PROTECT(Rf_allocVector(VECSXP, count));
    SEXP result_names = PROTECT(Rf_allocVector(STRSXP, count));
    for (int k = 0; k < count; ++k) SET_STRING_ELT(result_names, k, Rf_mkChar(names[k]));
    Rf_setAttrib(result, R_NamesSymbol, result_names);
    UNPROTECT(2);
    return result;
}

/* The per-window marks of a plot encoding (kind, height, significant: n each) as the first
 * three vectors of a named list of `count`, the rest left for the caller's scalars. */
static SEXP plot_marks(const char* const* names, int count, R_xlen_t n, int32_t** kind,
                       double** height, int32_t** significant) {
    SEXP result = PROTECT(named_list(names, count));
    SET_VECTOR_ELT(result, 0, Rf_allocVector(INTSXP, n));
    SET_VECTOR_ELT(result, 1, Rf_allocVector(REALSXP, n));
    SET_VECTOR_ELT(result, 2, Rf_allocVector(INTSXP, n));
    *kind = INTEGER(VECTOR_ELT(result, 0));
    *height = REAL(VECTOR_ELT(result, 1));
    *significant = INTEGER(VECTOR_ELT(result, 2));
    UNPROTECT(1);
    return result;
}

/* The core's encoding of a scan's picture for R's plot: class, height and significance per
 * window, and the heights of the two lines. status holds the core's status codes; R's NA
 * p-values arrive as NA (a NaN), which the core never reads for an untested window. */
static SEXP C_plot_encoding(SEXP p_upper, SEXP p_lower, SEXP status, SEXP scan_windows,
                            SEXP alpha) {
    const R_xlen_t n = XLENGTH(status);
    if (XLENGTH(p_upper) != n || XLENGTH(p_lower) != n)
        Rf_error("p_upper, p_lower and status must have one value per window");
    const char* names[] = {"kind", "height", "significant", "alpha_height", "corrected_height"};
    quorvel_plot_output output;
    memset(&output, 0, sizeof output);
    SEXP result = PROTECT(
        plot_marks(names, 5, n, &output.kind, &output.height, &output.significant));
    quorvel_error error;
    stop_on_failure(quorvel_plot_encoding(REAL(p_upper), REAL(p_lower), INTEGER(status),
                                          (int64_t)n, (int64_t)Rf_asReal(scan_windows),
                                          Rf_asReal(alpha), &output, &error),
                    &error);
    SET_VECTOR_ELT(result, 3, Rf_ScalarReal(output.alpha_height));
    SET_VECTOR_ELT(result, 4, Rf_ScalarReal(output.corrected_height));
    UNPROTECT(1);
    return result;
}

/* The colours of the core's plot classes, high, low and untested in that order. */
static SEXP C_plot_colours(void) {
    const int32_t kinds[] = {QUORVEL_PLOT_HIGH, QUORVEL_PLOT_LOW, QUORVEL_PLOT_UNTESTED};
    return texts_of(quorvel_plot_colour, kinds);
}

/* Whole numbers R holds as doubles (offsets, counts past 2^31 - 1) as the int64_t the core
 * reads; the memory is R's, freed when the call returns. */
static int64_t* int64_of(SEXP x) {
    const R_xlen_t n = XLENGTH(x);
    int64_t* out = (int64_t*)R_alloc(n > 0 ? (size_t)n : 1, sizeof(int64_t));
    for (R_xlen_t k = 0; k < n; ++k) out[k] = (int64_t)REAL(x)[k];
    return out;
}

static SEXP doubles_of(const int64_t* values, R_xlen_t n) {
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t k = 0; k < n; ++k) REAL(out)[k] = (double)values[k];
    UNPROTECT(1);
    return out;
}

/* A grouped scan (quorvel_scan_groups): group g holds features offsets[g] .. offsets[g + 1] - 1
 * of positions and scores, already in group order. The windows of every group come back
 * group after group, with each group's range, windows and tested windows; a refusal is told
 * in the frame's terms (see in_frame_terms). */
static SEXP C_scan_groups(SEXP positions, SEXP scores, SEXP offsets, SEXP lengths, SEXP start,
                          SEXP end, SEXP width, SEXP windows, SEXP step, SEXP circular,
                          SEXP sort, SEXP ties, SEXP seed, SEXP method, SEXP rank_scope,
                          SEXP threads, SEXP terms) {
    const R_xlen_t n = XLENGTH(positions);
    if (XLENGTH(scores) != n) Rf_error("scores must have one value per position");
    const R_xlen_t groups = XLENGTH(offsets) - 1;
    if (groups < 0 || (!Rf_isNull(lengths) && XLENGTH(lengths) != groups))
        Rf_error("offsets and lengths must describe the same groups");
    double start_value = 0, end_value = 0, step_value = 0;
    group_call call;
    memset(&call, 0, sizeof call);
    quorvel_group_input input;
    memset(&input, 0, sizeof input);
    SET_SCAN_FIELDS(input);
    input.offsets = int64_of(offsets);
    input.groups = (int64_t)groups;
    input.lengths = Rf_isNull(lengths) ? NULL : REAL(lengths);
    input.step = optional_number(step, &step_value);
    input.rank_scope = Rf_asInteger(rank_scope);
    input.threads = Rf_asInteger(threads);

    const R_xlen_t group_slots = groups > 0 ? groups : 1;
    int32_t* group_windows = (int32_t*)R_alloc((size_t)group_slots, sizeof(int32_t));
    int64_t total = 0;
    quorvel_error error;
    stop_in_frame_terms(quorvel_group_grid(&input, group_windows, NULL, NULL, &total, &error),
                        &error, terms);
    const R_xlen_t count = (R_xlen_t)total;

    const char* names[] = {"centre",  "lo",    "hi",           "features", "median",
                           "p_upper", "p_lower", "p_two",      "median_score", "status",
                           "group_start", "group_end", "group_windows", "group_tested",
                           "tied"};
    SEXP result = PROTECT(named_list(names, 15));
    const int doubles[] = {0, 1, 2, 4, 5, 6, 7, 8};
    for (int k = 0; k < 8; ++k)
        SET_VECTOR_ELT(result, doubles[k], Rf_allocVector(REALSXP, count));
    SET_VECTOR_ELT(result, 9, Rf_allocVector(INTSXP, count));
    SET_VECTOR_ELT(result, 10, Rf_allocVector(REALSXP, groups));
    SET_VECTOR_ELT(result, 11, Rf_allocVector(REALSXP, groups));
    int64_t* features = (int64_t*)R_alloc(count > 0 ? (size_t)count : 1, sizeof(int64_t));
    int64_t* first_window = (int64_t*)R_alloc((size_t)groups + 1, sizeof(int64_t));
    int64_t* tested = (int64_t*)R_alloc((size_t)group_slots, sizeof(int64_t));

    quorvel_group_output output;
    memset(&output, 0, sizeof output);
    output.windows.centre = REAL(VECTOR_ELT(result, 0));
    output.windows.lo = REAL(VECTOR_ELT(result, 1));
    output.windows.hi = REAL(VECTOR_ELT(result, 2));
    output.windows.features = features;
    output.windows.median = REAL(VECTOR_ELT(result, 4));
    output.windows.p_upper = REAL(VECTOR_ELT(result, 5));
    output.windows.p_lower = REAL(VECTOR_ELT(result, 6));
    output.windows.status = INTEGER(VECTOR_ELT(result, 9));
    output.p_two = REAL(VECTOR_ELT(result, 7));
    output.median_score = REAL(VECTOR_ELT(result, 8));
    output.first_window = first_window;
    output.group_start = REAL(VECTOR_ELT(result, 10));
    output.group_end = REAL(VECTOR_ELT(result, 11));
    output.tested = tested;
    /* Stoppable by an interrupt as quorvel_scan is: each group costs what its own scan would. */
    double seconds = 0;
    for (R_xlen_t g = 0; g < groups; ++g)
        seconds += scan_seconds((double)(input.offsets[g + 1] - input.offsets[g]),
                                (double)group_windows[g], input.method);
    call.input = input;
    call.output = output;
    stop_in_frame_terms(stoppable(seconds, &call.input.cancel, run_groups, &call), &call.error,
                        terms);

    SET_VECTOR_ELT(result, 3, counts_vector(features, count));
    SEXP windows_of_group = PROTECT(Rf_allocVector(REALSXP, groups));
    for (R_xlen_t g = 0; g < groups; ++g)
        REAL(windows_of_group)[g] = (double)(first_window[g + 1] - first_window[g]);
    SET_VECTOR_ELT(result, 12, windows_of_group);
    SET_VECTOR_ELT(result, 13, doubles_of(tested, groups));
    SET_VECTOR_ELT(result, 14, Rf_ScalarReal((double)call.output.tied));
    UNPROTECT(2);
    return result;
}

/* The positions of BED features [start, end) by anchor (quorvel_anchor's code). */
static SEXP C_anchor(SEXP start, SEXP end, SEXP anchor) {
    const R_xlen_t n = XLENGTH(start);
    if (XLENGTH(end) != n) Rf_error("start and end must have one value per feature");
    SEXP positions = PROTECT(Rf_allocVector(REALSXP, n));
    quorvel_error error;
    stop_on_failure(quorvel_anchor(REAL(start), REAL(end), (int64_t)n, Rf_asInteger(anchor),
                                   REAL(positions), &error),
                    &error);
    UNPROTECT(1);
    return positions;
}

static SEXP C_adjust(SEXP p, SEXP method) {
    const R_xlen_t n = XLENGTH(p);
    SEXP q = PROTECT(Rf_allocVector(REALSXP, n));
    quorvel_error error;
    stop_on_failure(quorvel_adjust(REAL(p), (int64_t)n, Rf_asInteger(method), REAL(q), &error),
                    &error);
    UNPROTECT(1);
    return q;
}

static SEXP C_adjusted_threshold(SEXP p, SEXP q, SEXP method, SEXP level) {
    const R_xlen_t n = XLENGTH(p);
    if (XLENGTH(q) != n) Rf_error("p and q must have one value per window");
    double threshold = 0;
    quorvel_error error;
    stop_on_failure(quorvel_adjusted_threshold(REAL(p), REAL(q), (int64_t)n,
                                               Rf_asInteger(method), Rf_asReal(level),
                                               &threshold, &error),
                    &error);
    return Rf_ScalarReal(threshold);
}

/* The regions of a run (quorvel_regions) from its windows, group after group (windows per
 * group in group_windows), as BED lines: every column a vector of the lines' count. */
static SEXP C_regions(SEXP lo, SEXP hi, SEXP p_two, SEXP q, SEXP direction, SEXP features,
                      SEXP group_start, SEXP group_end, SEXP group_windows, SEXP circular,
                      SEXP level) {
    const R_xlen_t n = XLENGTH(lo);
    const R_xlen_t groups = XLENGTH(group_start);
    if (XLENGTH(hi) != n || XLENGTH(p_two) != n || XLENGTH(q) != n ||
        XLENGTH(direction) != n || XLENGTH(features) != n || XLENGTH(group_end) != groups ||
        XLENGTH(group_windows) != groups)
        Rf_error("the windows and groups of the regions must have matching lengths");
    int64_t* first_window = (int64_t*)R_alloc((size_t)groups + 1, sizeof(int64_t));
    first_window[0] = 0;
    for (R_xlen_t g = 0; g < groups; ++g)
        first_window[g + 1] = first_window[g] + (int64_t)REAL(group_windows)[g];
    int32_t* on_circle = (int32_t*)R_alloc(groups > 0 ? (size_t)groups : 1, sizeof(int32_t));
    for (R_xlen_t g = 0; g < groups; ++g) on_circle[g] = Rf_asLogical(circular) == TRUE;
    quorvel_region_input input;
    memset(&input, 0, sizeof input);
    input.lo = REAL(lo);
    input.hi = REAL(hi);
    input.p_two = REAL(p_two);
    input.q = REAL(q);
    input.direction = INTEGER(direction);
    input.features = int64_of(features);
    input.n = (int64_t)n;
    input.group_start = REAL(group_start);
    input.group_end = REAL(group_end);
    input.circular = on_circle;
    input.first_window = first_window;
    input.groups = (int64_t)groups;
    input.level = Rf_asReal(level);

    const R_xlen_t capacity = n + groups + 1;  /* a line per window, one more per circle */
    enum { GROUP, START, END, REGION, WINDOWS, FEATURES, WHOLE };
    int64_t* whole[WHOLE];
    for (int k = 0; k < WHOLE; ++k)
        whole[k] = (int64_t*)R_alloc((size_t)capacity, sizeof(int64_t));
    int32_t* high = (int32_t*)R_alloc((size_t)capacity, sizeof(int32_t));
    int32_t* score = (int32_t*)R_alloc((size_t)capacity, sizeof(int32_t));
    double* p = (double*)R_alloc((size_t)capacity, sizeof(double));
    double* region_q = (double*)R_alloc((size_t)capacity, sizeof(double));
    quorvel_region_output output = {whole[GROUP], whole[START], whole[END], whole[REGION],
                                    high, whole[WINDOWS], whole[FEATURES], p, region_q, score};
    int64_t count = 0;
    quorvel_error error;
    stop_on_failure(quorvel_regions(&input, (int64_t)capacity, &output, &count, &error),
                    &error);

    const char* names[] = {"group", "start", "end", "region", "windows", "features",
                           "high", "score", "p", "q"};
    SEXP result = PROTECT(named_list(names, 10));
    for (int k = 0; k < WHOLE; ++k) SET_VECTOR_ELT(result, k, doubles_of(whole[k], count));
    SEXP high_out = PROTECT(Rf_allocVector(LGLSXP, count));
    SEXP score_out = PROTECT(Rf_allocVector(INTSXP, count));
    SEXP p_out = PROTECT(Rf_allocVector(REALSXP, count));
    SEXP q_out = PROTECT(Rf_allocVector(REALSXP, count));
    for (int64_t k = 0; k < count; ++k) {
        LOGICAL(high_out)[k] = high[k] != 0;
        INTEGER(score_out)[k] = score[k];
        REAL(p_out)[k] = p[k];
        REAL(q_out)[k] = region_q[k];
    }
    SET_VECTOR_ELT(result, 6, high_out);
    SET_VECTOR_ELT(result, 7, score_out);
    SET_VECTOR_ELT(result, 8, p_out);
    SET_VECTOR_ELT(result, 9, q_out);
    UNPROTECT(5);
    return result;
}

/* The core's encoding of a run's picture (quorvel_run_plot_encoding): class, height and
 * significance per window, and the height of the threshold line. */
static SEXP C_run_plot_encoding(SEXP p_upper, SEXP p_lower, SEXP q, SEXP status,
                                SEXP threshold, SEXP level) {
    const R_xlen_t n = XLENGTH(status);
    if (XLENGTH(p_upper) != n || XLENGTH(p_lower) != n || XLENGTH(q) != n)
        Rf_error("p_upper, p_lower, q and status must have one value per window");
    const char* names[] = {"kind", "height", "significant", "threshold_height"};
    quorvel_run_plot_output output;
    memset(&output, 0, sizeof output);
    SEXP result = PROTECT(
        plot_marks(names, 4, n, &output.kind, &output.height, &output.significant));
    quorvel_error error;
    stop_on_failure(quorvel_run_plot_encoding(REAL(p_upper), REAL(p_lower), REAL(q),
                                              INTEGER(status), (int64_t)n, Rf_asReal(threshold),
                                              Rf_asReal(level), &output, &error),
                    &error);
    SET_VECTOR_ELT(result, 3, Rf_ScalarReal(output.threshold_height));
    UNPROTECT(1);
    return result;
}

static const R_CallMethodDef call_routines[] = {
    {"version", (DL_FUNC)&C_version, 0},
    {"default_seed", (DL_FUNC)&C_default_seed, 0},
    {"status_names", (DL_FUNC)&C_status_names, 0},
    {"rank_values", (DL_FUNC)&C_rank_values, 1},
    {"running_median", (DL_FUNC)&C_running_median, 12},
    {"running_median_by", (DL_FUNC)&C_running_median_by, 12},
    {"feature_ranks", (DL_FUNC)&C_feature_ranks, 3},
    {"scan", (DL_FUNC)&C_scan, 12},
    {"plot_encoding", (DL_FUNC)&C_plot_encoding, 5},
    {"plot_colours", (DL_FUNC)&C_plot_colours, 0},
    {"scan_groups", (DL_FUNC)&C_scan_groups, 17},
    {"anchor", (DL_FUNC)&C_anchor, 3},
    {"adjust", (DL_FUNC)&C_adjust, 2},
    {"adjusted_threshold", (DL_FUNC)&C_adjusted_threshold, 4},
    {"regions", (DL_FUNC)&C_regions, 11},
    {"run_plot_encoding", (DL_FUNC)&C_run_plot_encoding, 6},
    {NULL, NULL, 0}};

void R_init_quorvel(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
