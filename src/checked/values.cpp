// Placeholder until the routines of this file land: every entry reports an internal error.
#include <stdexcept>

#include "call.hpp"

using quorvel::checked::guarded;

namespace {
[[noreturn]] void not_built() { throw std::logic_error("not built yet"); }
}  // namespace

extern "C" {

quorvel_code quorvel_rank_values(const void*, quorvel_dtype, int64_t, int32_t*, void*,
                                 quorvel_error* error) {
    return guarded(error, [] { not_built(); });
}

quorvel_median_options quorvel_median_defaults(void) {
    return quorvel_median_options{0, 0.5, QUORVEL_NAN_RAISE, 1, QUORVEL_METHOD_AUTO};
}

int64_t quorvel_running_median_count(int64_t, int32_t, int32_t) { return -1; }

quorvel_code quorvel_running_median(const void*, quorvel_dtype, int64_t, int32_t, int32_t,
                                    const quorvel_median_options*, void*, quorvel_error* error) {
    return guarded(error, [] { not_built(); });
}

}  // extern "C"
