// Placeholder until the routines of this file land: every entry reports an internal error.
#include <stdexcept>

#include "call.hpp"

using quorvel::checked::guarded;

namespace {
[[noreturn]] void not_built() { throw std::logic_error("not built yet"); }
}  // namespace

extern "C" {

quorvel_code quorvel_stream_open(quorvel_dtype, int32_t, const quorvel_median_options*,
                                 quorvel_stream** stream, quorvel_error* error) {
    if (stream != nullptr) *stream = nullptr;
    return guarded(error, [] { not_built(); });
}

quorvel_code quorvel_stream_update(quorvel_stream*, const void*, int64_t, void*, int64_t*,
                                   quorvel_error* error) {
    return guarded(error, [] { not_built(); });
}

quorvel_code quorvel_stream_finish(quorvel_stream*, int64_t*, quorvel_error* error) {
    return guarded(error, [] { not_built(); });
}

void quorvel_stream_close(quorvel_stream*) {}

}  // extern "C"
