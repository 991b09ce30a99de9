// The C ABI of values, running statistics and streams: results as the C++ core gives them,
// and every refusal as a code and a message that names the argument, index and value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_checked.h"

namespace {

// Checks the C calls for ranks, running medians, streams, lanes and position windows, mostly
// against small results that can be worked out by hand. Refusals are compared by code and by exact
// message text, so a changed wording fails here. Larger signals are compared between routes
// instead: a stream cut into chunks against one whole call, and several threads against one. A
// stream is the one object that keeps state between calls, in the order open, update, finish,
// close, and its first refusal stays until it is closed.
struct refusal {
    const char* what;
    quorvel_code code;
    std::string message;
};

TEST(CheckedValues, RanksAndSortedValuesOfEachType) {
    // Sorted this is -1, two zeros, 2.5 twice, infinity. The zeros tie at rank 1 and the 2.5s at
    // rank 3, so ranks 2 and 4 do not occur.
    const double d[] = {2.5, -0.0, 2.5, INFINITY, 0.0, -1};
    std::int32_t ranks[6];
    double sorted[6];
    quorvel_error e;
    ASSERT_EQ(quorvel_rank_values(d, QUORVEL_FLOAT64, 6, ranks, sorted, &e), QUORVEL_OK)
        << e.message;
    EXPECT_EQ(std::vector<std::int32_t>(ranks, ranks + 6),
              (std::vector<std::int32_t>{3, 1, 3, 5, 1, 0}));
    EXPECT_EQ(std::vector<double>(sorted, sorted + 6),
              (std::vector<double>{-1, 0, 0, 2.5, 2.5, INFINITY}));
    // The vector comparison above cannot see the sign of a zero, because -0.0 == 0.0. The -0.0
    // comes first in the input, so a plain stable sort would leave it in this place.
    EXPECT_FALSE(std::signbit(sorted[1]));
    // The two extremes lie further apart than an int64 can hold, so an ordering based on
    // subtraction would overflow here. The call also leaves out both the sorted values and the
    // error, which are optional.
    const std::int64_t big[] = {INT64_MAX, INT64_MIN, 0};
    ASSERT_EQ(quorvel_rank_values(big, QUORVEL_INT64, 3, ranks, nullptr, nullptr), QUORVEL_OK);
    EXPECT_EQ(std::vector<std::int32_t>(ranks, ranks + 3), (std::vector<std::int32_t>{2, 0, 1}));
}

TEST(CheckedValues, LayoutGivesTheCountAndTheLeadTheRoutesUse) {
    struct layout_case {
        std::int64_t n;
        std::int32_t window;
        std::int32_t circular;
        std::int64_t count, lead;
    };
    // An even circular window reaches one sample further forward than back.
    for (const layout_case c : {layout_case{5, 3, 0, 3, 0}, layout_case{5, 3, 1, 5, 1},
                                layout_case{5, 4, 1, 5, 1}, layout_case{5, 12, 1, 5, 5},
                                layout_case{1, 1, 1, 1, 0}}) {
        // Starts at -2, which is neither an expected result nor the -1 that
        // quorvel_running_median_count returns for a refusal, so an output left unwritten shows
        // up.
        std::int64_t count = -2, lead = -2;
        quorvel_error e;
        ASSERT_EQ(quorvel_running_median_layout(c.n, c.window, c.circular, &count, &lead, &e),
                  QUORVEL_OK)
            << e.message;
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(count, quorvel_running_median_count(c.n, c.window, c.circular));
        EXPECT_EQ(lead, c.lead);
    }
    // Circular output k of the engine is the linear window that starts lead samples before k.
    const double x[] = {5, 1, 4, 2, 3, 0};
    double circular[6], linear[6];
    std::int64_t count = 0, lead = 0;
    ASSERT_EQ(quorvel_running_median_layout(6, 4, 1, &count, &lead, nullptr), QUORVEL_OK);
    ASSERT_EQ(quorvel_running_median(x, QUORVEL_FLOAT64, 6, 4, 1, nullptr, circular, nullptr),
              QUORVEL_OK);
    // The signal unrolled: one sample in front for the lead and two behind, so that 9 samples with
    // window 4 give 9 - 4 + 1 = 6 linear windows. The first holds x[5], x[0], x[1], x[2], which is
    // circular window 0, and the last holds x[4], x[5], x[0], x[1], which is circular window 5.
    const double around[] = {x[5], x[0], x[1], x[2], x[3], x[4], x[5], x[0], x[1]};
    // The array above is laid out for a lead of 1; with another lead the two sets of windows would
    // not correspond.
    ASSERT_EQ(lead, 1);
    ASSERT_EQ(quorvel_running_median(around, QUORVEL_FLOAT64, 9, 4, 0, nullptr, linear, nullptr),
              QUORVEL_OK);
    EXPECT_EQ(std::vector<double>(circular, circular + 6), std::vector<double>(linear, linear + 6));

    // The first two rows lie one past the limits, n = 5 for a linear signal and 2 * 5 + 2 = 12 for
    // a circular one.
    const struct {
        std::int64_t n;
        std::int32_t window, circular;
        const char* message;
    } refused[] = {
        {5, 6, 0, "window must be at most n = 5 for a linear signal: window = 6"},
        {5, 13, 1, "window must be at most 2n + 2 = 12 for a circular signal of n = 5: window = 13"},
        {5, 0, 1, "window must be at least 1: window = 0"},
        {0, 1, 0, "values must not be empty"},
        {-1, 1, 0, "n must not be negative: n = -1"},
    };
    for (const auto& r : refused) {
        std::int64_t count_out = 0, lead_out = 0;
        quorvel_error e;
        EXPECT_EQ(quorvel_running_median_layout(r.n, r.window, r.circular, &count_out, &lead_out, &e),
                  QUORVEL_INVALID_ARGUMENT);
        EXPECT_STREQ(e.message, r.message);
    }
}

TEST(CheckedValues, RunningStatisticsWithOptionsAndTheirCounts) {
    EXPECT_EQ(quorvel_running_median_count(5, 3, 0), 3);
    EXPECT_EQ(quorvel_running_median_count(5, 12, 1), 5);
    // The count has no error argument and reports a refused layout as -1; windows 13 and 6 are
    // each one past their limit.
    EXPECT_EQ(quorvel_running_median_count(5, 13, 1), -1);
    EXPECT_EQ(quorvel_running_median_count(5, 6, 0), -1);
    EXPECT_EQ(quorvel_running_median_count(0, 1, 0), -1);
    EXPECT_EQ(quorvel_running_median_count(5, 0, 1), -1);

    // With quantile 1.0 each output is the maximum of its window, and the NaN is left out of the
    // windows it falls in. Window 0 wraps round to {2, 4, NaN} and gives 4; window 2 is {NaN, 3,
    // 1} and gives 3.
    const float x[] = {4, NAN, 3, 1, 2};
    float m[5];
    quorvel_median_options o = quorvel_median_defaults();
    o.nan_policy = QUORVEL_NAN_OMIT;
    o.quantile = 1.0;
    quorvel_error e;
    ASSERT_EQ(quorvel_running_median(x, QUORVEL_FLOAT32, 5, 3, 1, &o, m, &e), QUORVEL_OK)
        << e.message;
    EXPECT_EQ(std::vector<float>(m, m + 5), (std::vector<float>{4, 4, 3, 3, 4}));
    // The windows {4, 0, 3}, {0, 3, 1} and {3, 1, 2} have the medians 3, 1 and 2.
    const std::int32_t r[] = {4, 0, 3, 1, 2};
    std::int32_t lin[3];
    ASSERT_EQ(quorvel_running_median(r, QUORVEL_INT32, 5, 3, 0, nullptr, lin, &e), QUORVEL_OK);
    EXPECT_EQ(std::vector<std::int32_t>(lin, lin + 3), (std::vector<std::int32_t>{3, 1, 2}));
}

TEST(CheckedValues, EveryRefusalHasItsCodeAndMessage) {
    // Every row gets this signal, NaN included. The rows that expect a message about the window,
    // method, order or NaN policy therefore also fix that these are reported ahead of the NaN.
    const double x[] = {1, NAN, 3};
    double out[3];
    std::int32_t ranks[3];
    quorvel_median_options bad_method = quorvel_median_defaults();
    bad_method.method = 7;
    quorvel_median_options bad_order = quorvel_median_defaults();
    bad_order.order = 4;
    quorvel_median_options bad_nan = quorvel_median_defaults();
    bad_nan.nan_policy = 2;
    struct call {
        refusal expected;
        // A plain function pointer, so the lambdas in the table cannot capture: the signal, the
        // buffers and the options all come in as parameters, and a row ignores those it does not
        // need.
        quorvel_code (*run)(const double*, double*, std::int32_t*, const quorvel_median_options*,
                            quorvel_error*);
        const quorvel_median_options* options;
    };
    const call cases[] = {
        {{"NaN raised", QUORVEL_INVALID_ARGUMENT,
          "values must not be NaN with nan = raise: values[1] = nan"},
         [](const double* v, double* m, std::int32_t*, const quorvel_median_options* o,
            quorvel_error* e) {
             return quorvel_running_median(v, QUORVEL_FLOAT64, 3, 2, 0, o, m, e);
         },
         nullptr},
        {{"NaN ranked", QUORVEL_INVALID_ARGUMENT, "values must not be NaN: values[1] = nan"},
         [](const double* v, double*, std::int32_t* r, const quorvel_median_options*,
            quorvel_error* e) { return quorvel_rank_values(v, QUORVEL_FLOAT64, 3, r, nullptr, e); },
         nullptr},
        {{"dtype", QUORVEL_INVALID_ARGUMENT,
          "dtype must be float64 (0), float32 (1), int32 (2) or int64 (3): dtype = 9"},
         [](const double* v, double*, std::int32_t* r, const quorvel_median_options*,
            quorvel_error* e) {
             // Being volatile, the number is read at run time, so the compiler cannot treat the
             // cast as one of a known constant.
             volatile int nine = 9;  // as a host may pass it: a number outside the enum
             return quorvel_rank_values(v, static_cast<quorvel_dtype>(nine), 3, r, nullptr, e);
         },
         nullptr},
        {{"negative n", QUORVEL_INVALID_ARGUMENT, "n must not be negative: n = -1"},
         [](const double* v, double* m, std::int32_t*, const quorvel_median_options* o,
            quorvel_error* e) {
             return quorvel_running_median(v, QUORVEL_FLOAT64, -1, 1, 0, o, m, e);
         },
         nullptr},
        {{"NULL values", QUORVEL_INVALID_ARGUMENT, "values must not be NULL"},
         [](const double*, double*, std::int32_t* r, const quorvel_median_options*,
            quorvel_error* e) {
             return quorvel_rank_values(nullptr, QUORVEL_FLOAT64, 3, r, nullptr, e);
         },
         nullptr},
        {{"window", QUORVEL_INVALID_ARGUMENT, "window must be at least 1: window = 0"},
         [](const double* v, double* m, std::int32_t*, const quorvel_median_options* o,
            quorvel_error* e) {
             return quorvel_running_median(v, QUORVEL_FLOAT64, 3, 0, 1, o, m, e);
         },
         nullptr},
        {{"method", QUORVEL_INVALID_ARGUMENT,
          "method must be auto (0), sorted (1), table (2) or entry (3): method = 7"},
         [](const double* v, double* m, std::int32_t*, const quorvel_median_options* o,
            quorvel_error* e) {
             return quorvel_running_median(v, QUORVEL_FLOAT64, 3, 2, 0, o, m, e);
         },
         &bad_method},
        {{"order", QUORVEL_INVALID_ARGUMENT,
          "order must lie in 1..window = 2 unless a quantile is asked for: order = 4"},
         [](const double* v, double* m, std::int32_t*, const quorvel_median_options* o,
            quorvel_error* e) {
             return quorvel_running_median(v, QUORVEL_FLOAT64, 3, 2, 0, o, m, e);
         },
         &bad_order},
        {{"nan policy", QUORVEL_INVALID_ARGUMENT,
          "nan_policy must be raise (0) or omit (1): nan_policy = 2"},
         [](const double* v, double* m, std::int32_t*, const quorvel_median_options* o,
            quorvel_error* e) {
             return quorvel_running_median(v, QUORVEL_FLOAT64, 3, 2, 0, o, m, e);
         },
         &bad_nan},
    };
    for (const call& c : cases) {
        SCOPED_TRACE(c.expected.what);
        quorvel_error e;
        // out and ranks are scratch space shared by all rows; their contents are not checked after
        // a refusal.
        EXPECT_EQ(c.run(x, out, ranks, c.options, &e), c.expected.code);
        EXPECT_EQ(std::string(e.message), c.expected.message);
        EXPECT_EQ(c.run(x, out, ranks, c.options, nullptr), c.expected.code);  // no message wanted
    }
}

TEST(CheckedValues, StreamGivesTheWholeSignalsOutputsAndKeepsItsFailure) {
    std::vector<double> x(1000);
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = std::sin(static_cast<double>(k) * 0.37) * 100;
    // A linear window of 31 gives 1000 - 31 + 1 = 970 outputs.
    std::vector<double> whole(x.size() - 30);
    ASSERT_EQ(quorvel_running_median(x.data(), QUORVEL_FLOAT64, 1000, 31, 0, nullptr, whole.data(),
                                     nullptr),
              QUORVEL_OK);

    quorvel_stream* s = nullptr;
    quorvel_error e;
    ASSERT_EQ(quorvel_stream_open(QUORVEL_FLOAT64, 31, nullptr, &s, &e), QUORVEL_OK) << e.message;
    // A sample completes at most one window here, so one place per input sample is enough; the
    // vector is cut to the number written before the comparison.
    std::vector<double> got(x.size());
    std::int64_t at = 0;
    // The chunk sizes run 1, 3, 9, 27, 81, 49, 50 and so on, both below and above the window of
    // 31. They cannot become 0, which would stall the loop, because 97 is prime and the start is
    // no multiple of it. from has to advance by the current size before the size changes.
    for (std::size_t from = 0, size = 1; from < x.size(); from += size, size = size * 3 % 97) {
        size = std::min(size, x.size() - from);
        std::int64_t written = -1;
        // The outputs of each chunk go right behind those already received, so written has to be
        // added to at after every update.
        ASSERT_EQ(quorvel_stream_update(s, x.data() + from, static_cast<std::int64_t>(size),
                                        got.data() + at, &written, &e),
                  QUORVEL_OK);
        at += written;
    }
    std::int64_t total = -1;
    ASSERT_EQ(quorvel_stream_finish(s, &total, &e), QUORVEL_OK);
    EXPECT_EQ(total, static_cast<std::int64_t>(whole.size()));
    got.resize(static_cast<std::size_t>(at));
    EXPECT_EQ(got, whole);

    // The index in the message counts over the whole stream: 1000 samples came before this chunk
    // and the NaN is at place 1 in it, hence 1001. The finish above does not reset that count.
    const double nan_chunk[] = {1, NAN};
    double out[2];
    std::int64_t written;
    EXPECT_EQ(quorvel_stream_update(s, nan_chunk, 2, out, &written, &e), QUORVEL_INVALID_ARGUMENT);
    EXPECT_STREQ(e.message, "values must not be NaN with nan = raise: values[1001] = nan");
    // These two samples hold no NaN, yet the first failure is reported again, with its old index.
    EXPECT_EQ(quorvel_stream_update(s, x.data(), 2, out, &written, &e), QUORVEL_INVALID_ARGUMENT);
    EXPECT_STREQ(e.message, "values must not be NaN with nan = raise: values[1001] = nan");
    EXPECT_EQ(std::pair(std::string(e.name), e.index),
              std::pair(std::string("values"), std::int64_t{1001}));
    quorvel_stream_close(s);

    // A call refused on its own C arguments leaves the stream unusable as well: every later
    // update and finish fails with its code and message.
    struct Refusal {
        const void* values;
        std::int64_t n;
        void* medians;
        const char* message;
    };
    for (const Refusal& r : {Refusal{nullptr, 2, out, "values must not be NULL"},
                             Refusal{x.data(), 2, nullptr, "medians must not be NULL"},
                             Refusal{x.data(), -1, out, "n must not be negative: n = -1"}}) {
        SCOPED_TRACE(r.message);
        ASSERT_EQ(quorvel_stream_open(QUORVEL_FLOAT64, 2, nullptr, &s, &e), QUORVEL_OK);
        // A good update comes first, so that the refusal meets a stream already in use. With
        // window 2 these two samples complete one window and leave written at 1, so the 0 checked
        // below must come from a refused update.
        ASSERT_EQ(quorvel_stream_update(s, x.data(), 2, out, &written, &e), QUORVEL_OK);
        EXPECT_EQ(quorvel_stream_update(s, r.values, r.n, r.medians, &written, &e),
                  QUORVEL_INVALID_ARGUMENT);
        EXPECT_STREQ(e.message, r.message);
        EXPECT_EQ(quorvel_stream_update(s, x.data(), 2, out, &written, &e),
                  QUORVEL_INVALID_ARGUMENT);
        EXPECT_STREQ(e.message, r.message);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(quorvel_stream_finish(s, &total, &e), QUORVEL_INVALID_ARGUMENT);
        EXPECT_STREQ(e.message, r.message);
        // A refused stream stays refused, so each row needs a fresh one, and s is closed here
        // before the next open overwrites it.
        quorvel_stream_close(s);
    }
    quorvel_stream_close(nullptr);

    // Starts as some pointer that is not null and is not read through, so that the check for null
    // proves that a refused open sets it.
    quorvel_stream* none = reinterpret_cast<quorvel_stream*>(&e);
    EXPECT_EQ(quorvel_stream_open(QUORVEL_INT64, 0, nullptr, &none, &e), QUORVEL_INVALID_ARGUMENT);
    EXPECT_EQ(none, nullptr);
    EXPECT_STREQ(e.message, "window must be at least 1: window = 0");
    ASSERT_EQ(quorvel_stream_open(QUORVEL_INT32, 5, nullptr, &s, &e), QUORVEL_OK);
    const std::int32_t three[] = {1, 2, 3};
    std::int32_t iout[3];
    // Three samples cannot fill a window of 5, but more could still arrive, so the update succeeds
    // with no output. That the signal is too short is known once finish is called.
    ASSERT_EQ(quorvel_stream_update(s, three, 3, iout, &written, &e), QUORVEL_OK);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(quorvel_stream_finish(s, &total, &e), QUORVEL_INVALID_ARGUMENT);
    EXPECT_STREQ(e.message, "window must be at most n = 3 for a linear signal: window = 5");
    quorvel_stream_close(s);
}

TEST(CheckedValues, ShapeLanesAndPositionsTakeTheNewOptions) {
    quorvel_median_options o = quorvel_median_defaults();
    o.edges = QUORVEL_EDGES_PARTIAL;
    o.align = QUORVEL_ALIGN_RIGHT;
    o.interpolation = QUORVEL_INTERPOLATION_MIDPOINT;
    std::int64_t count = 0, first = 0, lead = 0;
    // Starts as the input type, so the expected QUORVEL_FLOAT64 must have been written by the
    // call. The midpoint of two int32 values can be a half, such as 1.5.
    quorvel_dtype out = QUORVEL_INT32;
    quorvel_error e;
    ASSERT_EQ(quorvel_running_median_shape(4, 2, 0, &o, QUORVEL_INT32, &count, &first, &lead, &out,
                                           &e),
              QUORVEL_OK)
        << e.message;
    EXPECT_EQ(count, 4);
    EXPECT_EQ(first, 0);
    // Right-aligned windows of 2 end at their own sample and start one before it; with partial
    // edges the first one, cut to a single sample, still gives an output, hence 4 outputs from 4
    // samples.
    EXPECT_EQ(lead, 1);
    EXPECT_EQ(out, QUORVEL_FLOAT64);
    // The shape refuses what the call would: here a negative thread count.
    o.threads = -1;
    EXPECT_EQ(quorvel_running_median_shape(4, 2, 0, &o, QUORVEL_INT32, &count, &first, &lead,
                                           &out, &e),
              QUORVEL_INVALID_ARGUMENT);
    EXPECT_STREQ(e.message, "threads must be at least 0 (0: every core): threads = -1");
    // The same options object serves the calls below, so the refused count must be taken out
    // again.
    o.threads = 1;
    // Two lanes of a 2 x 4 array, the second first: int32 in, float64 out.
    const std::int32_t values[] = {1, 2, 3, 4, 8, 6, 4, 2};
    // Offsets count elements: 4 is the start of {8, 6, 4, 2}. The outputs follow the order of the
    // offsets, so this lane's 8, 7, 5, 3 come before the 1, 1.5, 2.5, 3.5 of the lane at 0.
    const std::int64_t offsets[] = {4, 0};
    double medians[8];
    ASSERT_EQ(quorvel_running_median_lanes(values, QUORVEL_INT32, 4, 2, offsets, 2, 0, &o,
                                           medians, &e),
              QUORVEL_OK)
        << e.message;
    EXPECT_EQ(std::vector<double>(medians, medians + 8),
              (std::vector<double>{8, 7, 5, 3, 1, 1.5, 2.5, 3.5}));
    const double holed[] = {1, NAN, 3, 4};
    const std::int64_t one[] = {0};
    EXPECT_EQ(quorvel_running_median_lanes(holed, QUORVEL_FLOAT64, 4, 1, one, 2, 0, &o, medians,
                                           &e),
              QUORVEL_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(e.message), "lane 0: values must not be NaN with nan = raise: values[1] = nan");
    // 49 is where "values[1]" begins in the message: 41 characters into the text itself, plus the
    // 8 of the prefix "lane 0: ".
    EXPECT_EQ(e.reference[1].offset, 49);
    // Windows over positions: right-aligned, 2 ticks wide.
    const std::int64_t ticks[] = {0, 1, 3, 4};
    const quorvel_position_window by{ticks, QUORVEL_INT64, 0, 2, QUORVEL_CLOSED_RIGHT};
    o.edges = QUORVEL_EDGES_VALID;
    ASSERT_EQ(quorvel_running_median_by(values, QUORVEL_INT32, 4, &by, &o, medians, &e),
              QUORVEL_OK)
        << e.message;
    EXPECT_EQ(std::vector<double>(medians, medians + 4), (std::vector<double>{1, 1.5, 3, 3.5}));
    o.align = 7;
    EXPECT_EQ(quorvel_running_median_by(values, QUORVEL_INT32, 4, &by, &o, medians, &e),
              QUORVEL_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(e.message), "align must be left, center or right: align = 7");
    // What a C host can get wrong: NULLs, a position type, a NaN position.
    const double at[] = {0, NAN, 2, 3};
    // The array holds doubles, but this row is refused for the type it declares, before the NaN in
    // it is reported.
    const quorvel_position_window float32_positions{at, QUORVEL_FLOAT32, 1, 0, 0};
    const quorvel_position_window nan_position{at, QUORVEL_FLOAT64, 1, 0, 0};
    // std::function instead of a function pointer, because these lambdas capture the local arrays.
    // They pass null options, so the align = 7 left in o plays no part.
    const std::pair<std::function<quorvel_code(quorvel_error*)>, const char*> refused[] = {
        {[&](quorvel_error* f) {
             return quorvel_running_median_lanes(values, QUORVEL_INT32, 4, 2, nullptr, 2, 0,
                                                 nullptr, medians, f);
         },
         "offsets must not be NULL"},
        {[&](quorvel_error* f) {
             return quorvel_running_median_by(values, QUORVEL_INT32, 4, nullptr, nullptr, medians,
                                              f);
         },
         "window must not be NULL"},
        {[&](quorvel_error* f) {
             return quorvel_running_median_by(values, QUORVEL_INT32, 4, &float32_positions,
                                              nullptr, medians, f);
         },
         "positions must be float64 (0) or int64 (3): dtype = 1"},
        {[&](quorvel_error* f) {
             return quorvel_running_median_by(values, QUORVEL_INT32, 4, &nan_position, nullptr,
                                              medians, f);
         },
         "positions must be finite: positions[1] = nan"},
    };
    for (const auto& [call, message] : refused) {
        EXPECT_EQ(call(&e), QUORVEL_INVALID_ARGUMENT) << message;
        EXPECT_EQ(std::string(e.message), message);
    }
}

// threads: the defaults give 1; any count gives the one-thread outputs, of one signal and of
// lanes (split between the threads), and a failing lane is the first in lane order, as alone.
TEST(CheckedValues, ThreadsGiveTheOneThreadOutputsAndFailures) {
    quorvel_median_options o = quorvel_median_defaults();
    EXPECT_EQ(o.threads, 1);
    const std::int64_t n = 70000, lanes = 9;
    std::vector<double> values(static_cast<std::size_t>(n * lanes));
    // Gives multiples of 1/8 from 0 to 124.875, which doubles hold exactly. With 1000 possible
    // levels, a signal of 70000 samples is full of duplicates.
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<double>((k * 2654435761u) % 1000) / 8;
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(lanes));
    for (std::int64_t lane = 0; lane < lanes; ++lane) offsets[static_cast<std::size_t>(lane)] = lane * n;
    const std::int32_t w = 301;
    const auto count = static_cast<std::size_t>(n - w + 1);
    // Runs either call and returns an empty string on success, else the message. A lane_count of 0
    // stands for the call on one signal, which reads the first n values.
    const auto run = [&](std::int32_t threads, std::int64_t lane_count, std::vector<double>& out) {
        o.threads = threads;
        // The fill of -1 lies below every value in the signal, so an output that a thread fails to
        // write differs from a real median. The maximum with 1 keeps room for the call without
        // lanes.
        out.assign(count * static_cast<std::size_t>(std::max<std::int64_t>(lane_count, 1)), -1);
        quorvel_error e;
        const quorvel_code code = lane_count == 0
            ? quorvel_running_median(values.data(), QUORVEL_FLOAT64, n, w, 0, &o, out.data(), &e)
            : quorvel_running_median_lanes(values.data(), QUORVEL_FLOAT64, n, lane_count,
                                           offsets.data(), w, 0, &o, out.data(), &e);
        return code == QUORVEL_OK ? std::string() : std::string(e.message);
    };
    std::vector<double> alone, many;
    // Two lanes are fewer than the 3 threads and nine are more, so both ways of sharing out the
    // work are compared.
    for (const std::int64_t lane_count : {std::int64_t{0}, std::int64_t{2}, lanes}) {
        ASSERT_EQ(run(1, lane_count, alone), "");
        for (const std::int32_t threads : {3, 0}) {
            ASSERT_EQ(run(threads, lane_count, many), "");
            EXPECT_EQ(many, alone) << "lanes " << lane_count << ", threads " << threads;
        }
    }
    // Lane 7 has its NaN at place 5 and lane 4 at place 60000, so a thread working on lane 7 may
    // well meet its NaN first. Lane 4 must be reported all the same.
    values[static_cast<std::size_t>(7 * n + 5)] = NAN;
    values[static_cast<std::size_t>(4 * n + 60000)] = NAN;
    const std::string first = run(1, lanes, alone);
    EXPECT_EQ(first, "lane 4: values must not be NaN with nan = raise: values[60000] = nan");
    EXPECT_EQ(run(4, lanes, many), first);
    // This compares the returned messages, not the medians; both NaNs lie beyond the first n
    // values that the call on one signal reads.
    EXPECT_EQ(run(4, 0, many), run(1, 0, alone));
    EXPECT_EQ(run(-2, 0, many), "threads must be at least 0 (0: every core): threads = -2");
}

}  // namespace
