// Values to ranks and running order statistics of values behind the C ABI: the arguments
// that C passes loosely (types as numbers, options as a struct) are checked here, the rest
// by the C++ core.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "abi/call.hpp"
#include "interface/blocks.hpp"
#include "interface/running_blocks.hpp"
#include "quorvel.hpp"
#include "values/running_values.hpp"

using quorvel::checked::guarded;

namespace quorvel::checked {

// Both limits are tested before the cast, since a negative n would turn into a huge size_t.
// 2147483647 is accepted and 2147483648 refused, so an accepted count also fits an int32_t.
std::size_t checked_length(std::int64_t n) {
    if (n < 0) refuse("n must not be negative: n = " + std::to_string(n));
    if (n > INT32_MAX) refuse("n must be at most 2147483647: n = " + std::to_string(n));
    return static_cast<std::size_t>(n);
}

// NULL is allowed for an array of no elements, so callers with n = 0 need not invent a pointer.
// Only the pointer is tested; the room behind it is the caller's promise.
void need(const void* p, const char* name, std::size_t n) {
    if (p == nullptr && n > 0) refuse(std::string(name) + " must not be NULL");
}

// Translates the C options for the entries that take them. A NULL pointer gives the defaults of
// the C++ struct; otherwise every field is taken from the caller, so a C caller should start from
// quorvel_median_defaults and change what it needs.
median_options options_from(const quorvel_median_options* o) {
    median_options out;
    if (o == nullptr) return out;
    out.order = o->order;
    out.quantile = o->quantile;
    // The policy has to be checked before the line that converts it: that line maps everything but
    // omit to raise, so an unknown code would otherwise pass silently as raise.
    if (o->nan_policy != QUORVEL_NAN_RAISE && o->nan_policy != QUORVEL_NAN_OMIT)
        refuse("nan_policy must be raise (0) or omit (1): nan_policy = " +
               std::to_string(o->nan_policy));
    out.nan = o->nan_policy == QUORVEL_NAN_OMIT ? nan_policy::omit : nan_policy::raise;
    out.min_count = o->min_count;
    switch (o->method) {
        case QUORVEL_METHOD_AUTO:
            out.method = median_method::automatic;
            break;
        case QUORVEL_METHOD_SORTED:
            out.method = median_method::sorted;
            break;
        case QUORVEL_METHOD_TABLE:
            out.method = median_method::table;
            break;
        case QUORVEL_METHOD_ENTRY:
            out.method = median_method::entry;
            break;
        default:
            refuse("method must be auto (0), sorted (1), table (2) or entry (3): method = " +
                   std::to_string(o->method));
    }
    // Scoped enumerations hold any int: the core names a code it does not know.
    out.align = static_cast<alignment>(o->align);
    out.edges = static_cast<edge_rule>(o->edges);
    out.interpolate = static_cast<interpolation>(o->interpolation);
    out.cancel = token_of(o->cancel);
    out.threads = o->threads;
    return out;
}

// A C caller can put any number in the enumeration. Copying the bytes yields that number without
// reading it as an enumerator, so a code outside the list reaches the dtype check intact. The
// assertion keeps the copy from reading past the argument.
std::int32_t raw_code(const quorvel_dtype& e) noexcept {
    static_assert(sizeof(quorvel_dtype) == sizeof(std::int32_t));
    std::int32_t code;
    std::memcpy(&code, &e, sizeof code);
    return code;
}

}  // namespace quorvel::checked

extern "C" {

// The sorted array is optional. When it is NULL the core gets an empty span in its place, while
// ranks is required as soon as n is positive.
quorvel_code quorvel_rank_values(const void* values, quorvel_dtype dtype, int64_t n, int32_t* ranks,
                                 void* sorted, quorvel_error* error) {
    return guarded(error, [&] {
        using namespace quorvel::checked;
        // with_dtype picks the element type at run time and hands it over as a pointer type. The
        // pointer serves only to name T and is not dereferenced here.
        with_dtype(raw_code(dtype), [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            const std::size_t count = checked_length(n);
            need(values, "values", count);
            need(ranks, "ranks", count);
            const std::span<const T> in(static_cast<const T*>(values), count);
            quorvel::rank_values(
                in, std::span<std::int32_t>(ranks, count),
                sorted == nullptr ? std::span<T>() : std::span<T>(static_cast<T*>(sorted), count));
        });
    });
}

quorvel_median_options quorvel_median_defaults(void) {
    // The values are matched to the struct by position, so a field added or moved in the C header
    // needs the same change here.
    return quorvel_median_options{0,
                                  0.5,
                                  QUORVEL_NAN_RAISE,
                                  1,
                                  QUORVEL_METHOD_AUTO,
                                  QUORVEL_ALIGN_LEFT,
                                  QUORVEL_EDGES_VALID,
                                  QUORVEL_INTERPOLATION_LOWER,
                                  nullptr,
                                  1};
}

// Without an error argument this entry can only return a number; quorvel_running_median_layout
// takes the same sizes and can report why they are refused.
int64_t quorvel_running_median_count(int64_t n, int32_t window, int32_t circular) {
    return quorvel::values::output_count(n, window, circular != 0);
}

quorvel_code quorvel_running_median_layout(int64_t n, int32_t window, int32_t circular,
                                           int64_t* count, int64_t* lead, quorvel_error* error) {
    return guarded(error, [&] {
        // Both outputs are required here, unlike in quorvel_running_median_shape, where each may
        // be NULL.
        if (count == nullptr || lead == nullptr) quorvel::checked::refuse("count and lead must not be NULL");
        const quorvel::values::running_layout l =
            quorvel::values::layout_of_running(n, window, circular != 0);
        *count = l.count;
        *lead = l.lead;
    });
}

// Lets a caller size and type its buffer before the run. The outputs are written last, so a
// refused call changes none of them.
quorvel_code quorvel_running_median_shape(int64_t n, int32_t window, int32_t circular,
                                          const quorvel_median_options* options,
                                          quorvel_dtype dtype, int64_t* count, int64_t* first,
                                          int64_t* lead, quorvel_dtype* output_dtype,
                                          quorvel_error* error) {
    return guarded(error, [&] {
        using namespace quorvel::checked;
        const quorvel::median_options o = options_from(options);
        quorvel::blocks::check_threads(o.threads);
        quorvel_dtype out = dtype;
        with_dtype(raw_code(dtype), [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            // Integer input becomes float64 when the options need real output, so the buffer must
            // then hold doubles. Floating input keeps its type: float32 stays float32.
            if (!std::is_floating_point_v<T> && quorvel::needs_real_output(o)) out = QUORVEL_FLOAT64;
        });
        const quorvel::values::running_layout l =
            quorvel::values::layout_of_running(n, window, circular != 0, o);
        if (count != nullptr) *count = l.count;
        if (first != nullptr) *first = l.first;
        if (lead != nullptr) *lead = l.lead;
        if (output_dtype != nullptr) *output_dtype = out;
    });
}

}  // extern "C"

namespace {

// One signal's outputs, in the type its options give them.
template <class T>
void running_of(std::span<const T> in, std::int32_t window, bool circular,
                const quorvel::median_options& o, void* medians) {
    using quorvel::threaded::running_into;
    // This condition must stay the same as the one in quorvel_running_median_shape and
    // size_of_output. If they disagreed, the caller's buffer would be sized for one type and
    // written as another.
    if (!std::is_floating_point_v<T> && quorvel::needs_real_output(o))
        running_into<T, quorvel::real_output_t<T>>(
            in, window, circular, o, static_cast<quorvel::real_output_t<T>*>(medians));
    else
        running_into<T, T>(in, window, circular, o, static_cast<T*>(medians));
}

// A count of zero or less becomes 0. Cast directly, -1 would be an enormous size_t, and need()
// would then complain about medians where no output is due.
std::size_t outputs_of(std::int64_t n, std::int32_t window, int32_t circular,
                       const quorvel::median_options& o) {
    const std::int64_t outputs = quorvel::values::output_count(n, window, circular != 0, o.edges);
    return outputs > 0 ? static_cast<std::size_t>(outputs) : 0;
}

// Bytes per output, needed because the lanes entry steps through an untyped buffer. For int32
// input this is 8 when real output is needed and 4 otherwise.
std::size_t size_of_output(std::int32_t dtype, const quorvel::median_options& o) {
    std::size_t size = 0;
    quorvel::checked::with_dtype(dtype, [&](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        size = !std::is_floating_point_v<T> && quorvel::needs_real_output(o) ? sizeof(double)
                                                                              : sizeof(T);
    });
    return size;
}

// The core's message about one lane, said to be about that lane; its references move along.
[[noreturn]] void fail_in_lane(const quorvel::argument_error& e, std::int64_t lane) {
    // The references hold offsets into the message, so each must move by the length of the prefix.
    // "lane 3: " has 8 characters, so a reference at offset 10 moves to 18.
    const std::string prefix = "lane " + std::to_string(lane) + ": ";
    std::vector<quorvel::argument_reference> moved = e.references();
    for (quorvel::argument_reference& r : moved) r.offset += prefix.size();
    throw quorvel::argument_error(prefix + e.what(), std::move(moved));
}

}  // namespace

extern "C" {

// The options are read before medians is checked, because the number of outputs depends on them,
// through the edge rule.
quorvel_code quorvel_running_median(const void* values, quorvel_dtype dtype, int64_t n,
                                    int32_t window, int32_t circular,
                                    const quorvel_median_options* options, void* medians,
                                    quorvel_error* error) {
    return guarded(error, [&] {
        using namespace quorvel::checked;
        with_dtype(raw_code(dtype), [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            const std::size_t count = checked_length(n);
            const quorvel::median_options o = options_from(options);
            need(values, "values", count);
            need(medians, "medians", outputs_of(n, window, circular, o));
            running_of(std::span<const T>(static_cast<const T*>(values), count), window,
                       circular != 0, o, medians);
        });
    });
}

// Runs the same window over several signals of n values each. Inputs may start anywhere, as
// offsets say, but the outputs are packed one lane after another in medians.
quorvel_code quorvel_running_median_lanes(const void* values, quorvel_dtype dtype, int64_t n,
                                          int64_t lanes, const int64_t* offsets, int32_t window,
                                          int32_t circular, const quorvel_median_options* options,
                                          void* medians, quorvel_error* error) {
    return guarded(error, [&] {
        using namespace quorvel::checked;
        with_dtype(raw_code(dtype), [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            const std::size_t count = checked_length(n);
            if (lanes < 0) refuse("lanes must not be negative: lanes = " + std::to_string(lanes));
            const quorvel::median_options o = options_from(options);
            const auto many = static_cast<std::size_t>(lanes);
            need(offsets, "offsets", many);
            need(values, "values", count * many);
            const std::size_t outputs = outputs_of(n, window, circular, o);
            need(medians, "medians", outputs * many);
            // The step is in bytes, as out is a byte pointer. With 100 outputs of 8 bytes each,
            // lane 2 starts at byte 1600.
            const std::size_t step = outputs * size_of_output(raw_code(dtype), o);
            const auto* base = static_cast<const T*>(values);
            auto* out = static_cast<unsigned char*>(medians);
            const auto one_lane = [&](std::size_t lane, const quorvel::median_options& asked) {
                // Offsets count elements of T, not bytes, since they are added to a typed pointer.
                // They are not checked against the size of values, which this entry is not told.
                const std::span<const T> in(base + offsets[lane], count);
                try {
                    running_of(in, window, circular != 0, asked, out + lane * step);
                } catch (const quorvel::argument_error& e) {
                    fail_in_lane(e, static_cast<std::int64_t>(lane));
                }
            };
            // Lanes enough for every thread: a lane a block, each on one thread; fewer: one lane
            // after another, each on every thread it asks for.
            const unsigned threads = quorvel::blocks::threads_of(o.threads);
            // Splitting by lane needs enough work in total for two threads. With 8 lanes of 100
            // outputs there are 800, which is enough while the least per thread is at most 400.
            const bool pays =
                outputs * many >= 2 * quorvel::threaded::least_outputs_per_thread(window);
            if (threads > 1 && many >= threads && pays) {
                // Each lane gets a copy of the options with one thread; with the original, every
                // block would ask for its own threads on top of those already running.
                quorvel::median_options one = o;
                one.threads = 1;
                quorvel::blocks::run(many, threads, [&](std::size_t lane) { one_lane(lane, one); });
            } else {
                for (std::size_t lane = 0; lane < many; ++lane) one_lane(lane, o);
            }
        });
    });
}

// The window is measured in positions, not in elements, and there is one output per value, so
// medians needs n entries.
quorvel_code quorvel_running_median_by(const void* values, quorvel_dtype dtype, int64_t n,
                                       const quorvel_position_window* window,
                                       const quorvel_median_options* options, void* medians,
                                       quorvel_error* error) {
    return guarded(error, [&] {
        using namespace quorvel::checked;
        if (window == nullptr) refuse("window must not be NULL");
        with_dtype(raw_code(dtype), [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            const std::size_t count = checked_length(n);
            const quorvel::median_options o = options_from(options);
            need(values, "values", count);
            need(window->positions, "positions", count);
            need(medians, "medians", count);
            const std::span<const T> in(static_cast<const T*>(values), count);
            // The output type here is real_output_t whatever the options say, unlike in
            // running_of, where integer input can keep its type.
            auto* out = static_cast<quorvel::real_output_t<T>*>(medians);
            const auto closed = static_cast<quorvel::closed_side>(window->closed);
            // Each position type has its own width field: width for float64, whole_width for
            // int64. Whole positions stay integers because a double cannot hold every int64 value;
            // 9007199254740993, for one, would be rounded.
            if (window->dtype == QUORVEL_FLOAT64) {
                const quorvel::position_window<double> w{
                    {static_cast<const double*>(window->positions), count}, window->width, closed};
                quorvel::threaded::running_by_into(in, w, o, out);
            } else if (window->dtype == QUORVEL_INT64) {
                const quorvel::position_window<std::int64_t> w{
                    {static_cast<const std::int64_t*>(window->positions), count},
                    window->whole_width, closed};
                quorvel::threaded::running_by_into(in, w, o, out);
            } else {
                refuse("positions must be float64 (0) or int64 (3): dtype = " +
                       std::to_string(window->dtype));
            }
        });
    });
}

}  // extern "C"
