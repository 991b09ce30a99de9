// Placeholder until the routines of this file land: every entry reports an internal error.
#include <stdexcept>

#include "call.hpp"

using quorvel::checked::guarded;

namespace {
[[noreturn]] void not_built() { throw std::logic_error("not built yet"); }
}  // namespace

extern "C" {

quorvel_code quorvel_feature_ranks(const double*, int64_t, int32_t, uint64_t, int32_t*,
                                   quorvel_error* error) {
    return guarded(error, [] { not_built(); });
}

quorvel_code quorvel_scan(const quorvel_scan_input*, quorvel_scan_output*, quorvel_error* error) {
    return guarded(error, [] { not_built(); });
}

const char* quorvel_status_name(int32_t status) {
    switch (status) {
        case QUORVEL_TESTED: return "tested";
        case QUORVEL_NOT_TESTED: return "not_tested";
        case QUORVEL_EMPTY: return "empty";
        default: return nullptr;
    }
}

}  // extern "C"
