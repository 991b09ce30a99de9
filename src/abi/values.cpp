// Values to ranks and running order statistics of values behind the C ABI: the arguments
// that C passes loosely (types as numbers, options as a struct) are checked here, the rest
// by the C++ core.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "abi/call.hpp"
#include "quorvel.hpp"
#include "values/running_values.hpp"

using quorvel::checked::guarded;

namespace quorvel::checked {

std::size_t checked_length(std::int64_t n) {
    if (n < 0) refuse("n must not be negative: n = " + std::to_string(n));
    if (n > INT32_MAX) refuse("n must be at most 2147483647: n = " + std::to_string(n));
    return static_cast<std::size_t>(n);
}

void need(const void* p, const char* name, std::size_t n) {
    if (p == nullptr && n > 0) refuse(std::string(name) + " must not be NULL");
}

median_options options_from(const quorvel_median_options* o) {
    median_options out;
    if (o == nullptr) return out;
    out.order = o->order;
    out.quantile = o->quantile;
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
    return out;
}

std::int32_t raw_code(const quorvel_dtype& e) noexcept {
    static_assert(sizeof(quorvel_dtype) == sizeof(std::int32_t));
    std::int32_t code;
    std::memcpy(&code, &e, sizeof code);
    return code;
}

}  // namespace quorvel::checked

extern "C" {

quorvel_code quorvel_rank_values(const void* values, quorvel_dtype dtype, int64_t n, int32_t* ranks,
                                 void* sorted, quorvel_error* error) {
    return guarded(error, [&] {
        using namespace quorvel::checked;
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
    return quorvel_median_options{0, 0.5, QUORVEL_NAN_RAISE, 1, QUORVEL_METHOD_AUTO};
}

int64_t quorvel_running_median_count(int64_t n, int32_t window, int32_t circular) {
    return quorvel::values::output_count(n, window, circular != 0);
}

quorvel_code quorvel_running_median_layout(int64_t n, int32_t window, int32_t circular,
                                           int64_t* count, int64_t* lead, quorvel_error* error) {
    return guarded(error, [&] {
        if (count == nullptr || lead == nullptr) quorvel::checked::refuse("count and lead must not be NULL");
        const quorvel::values::running_layout l =
            quorvel::values::layout_of_running(n, window, circular != 0);
        *count = l.count;
        *lead = l.lead;
    });
}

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
            const std::int64_t outputs = quorvel::values::output_count(n, window, circular != 0);
            need(medians, "medians", outputs > 0 ? static_cast<std::size_t>(outputs) : 0);
            quorvel::values::running_into(std::span<const T>(static_cast<const T*>(values), count),
                                          window, circular != 0, o, static_cast<T*>(medians));
        });
    });
}

}  // extern "C"
