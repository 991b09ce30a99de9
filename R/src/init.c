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

/* The core's message as R shows it: every argument the core names by R's name, every index
 * counted from 1. The core says where its message names them, so no text is parsed here. */
static void r_message(const quorvel_error* error, const r_name* names, char* out, size_t size) {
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
        const char* shown = shown_name(name, names);
        append(out, size, shown, strlen(shown));
        if (r->index >= 0) {
            char index[32];
            snprintf(index, sizeof index, "[%lld]", (long long)r->index + 1);
            append(out, size, index, strlen(index));
        }
        at = (size_t)r->offset + (size_t)r->length;
    }
    append(out, size, text + at, length - at);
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

typedef struct scan_call {
    quorvel_scan_input input;
    quorvel_scan_output output;
    quorvel_error error;
} scan_call;

static quorvel_code run_scan(void* p) {
    scan_call* c = (scan_call*)p;
    return quorvel_scan(&c->input, &c->output, &c->error);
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
    const quorvel_code code =
        stoppable(running_seconds(n), &call.options.cancel, run_running_median, &call);
    stop_naming_missing(code, &call.error, running_median_names, x, raise_rule);
    nan_as_na(medians);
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
    const quorvel_code code =
        stoppable(running_seconds(n), &call.options.cancel, run_running_median, &call);
    stop_naming_missing(code, &call.error, running_median_names, x, raise_rule);
    nan_as_na(medians);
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
    input->positions = REAL(positions);
    input->scores = REAL(scores);
    input->n = (int64_t)n;
    input->start = optional_number(start, &start_value);
    input->end = optional_number(end, &end_value);
    input->length = optional_number(length, &length_value);
    input->sort = Rf_asLogical(sort) == TRUE;
    input->width = Rf_asReal(width);
    input->windows = s;
    input->circular = Rf_asLogical(circular) == TRUE;
    input->ties = Rf_asInteger(ties);
    input->seed = seed_of(seed);
    input->method = Rf_asInteger(method);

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
    /* The closed-form tails cost a few microseconds a window, the exact ones up to N terms. */
    const double windows_laid = (double)count;
    const double seconds = input->method == QUORVEL_SCAN_EXACT
                               ? (double)n * windows_laid * 2e-7
                               : ((double)n + windows_laid) * 3e-7;
    stop_on_failure(stoppable(seconds, &input->cancel, run_scan, &call), &call.error);

    SET_VECTOR_ELT(result, 3, counts_vector(features, count));
    SET_VECTOR_ELT(result, 9, Rf_ScalarReal(output->start));
    SET_VECTOR_ELT(result, 10, Rf_ScalarReal(output->end));
    UNPROTECT(2);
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
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 5));
    SEXP result_names = PROTECT(Rf_allocVector(STRSXP, 5));
    for (int k = 0; k < 5; ++k) SET_STRING_ELT(result_names, k, Rf_mkChar(names[k]));
    Rf_setAttrib(result, R_NamesSymbol, result_names);
    SET_VECTOR_ELT(result, 0, Rf_allocVector(INTSXP, n));
    SET_VECTOR_ELT(result, 1, Rf_allocVector(REALSXP, n));
    SET_VECTOR_ELT(result, 2, Rf_allocVector(INTSXP, n));
    quorvel_plot_output output;
    memset(&output, 0, sizeof output);
    output.kind = INTEGER(VECTOR_ELT(result, 0));
    output.height = REAL(VECTOR_ELT(result, 1));
    output.significant = INTEGER(VECTOR_ELT(result, 2));
    quorvel_error error;
    stop_on_failure(quorvel_plot_encoding(REAL(p_upper), REAL(p_lower), INTEGER(status),
                                          (int64_t)n, (int64_t)Rf_asReal(scan_windows),
                                          Rf_asReal(alpha), &output, &error),
                    &error);
    SET_VECTOR_ELT(result, 3, Rf_ScalarReal(output.alpha_height));
    SET_VECTOR_ELT(result, 4, Rf_ScalarReal(output.corrected_height));
    UNPROTECT(2);
    return result;
}

/* The colours of the core's plot classes, high, low and untested in that order. */
static SEXP C_plot_colours(void) {
    const int32_t kinds[] = {QUORVEL_PLOT_HIGH, QUORVEL_PLOT_LOW, QUORVEL_PLOT_UNTESTED};
    return texts_of(quorvel_plot_colour, kinds);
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
    {NULL, NULL, 0}};

void R_init_quorvel(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
