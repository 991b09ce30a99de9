// The running-median exports: by-address wrappers over the typed routines. A call with
// n < 1 reads nothing; the typed routines handle every other argument.
#include <span>

#include "median/counting_table.hpp"
#include "median/entry_points.hpp"
#include "median/sorted_window.hpp"
#include "quorvel.h"

namespace {

using Method = bool (*)(std::span<const std::int32_t>, std::int32_t, std::int32_t*) noexcept;

inline void run(Method method, const int32_t* signal, const int32_t* n, const int32_t* w,
                int32_t* medians) noexcept {
    if (*n < 1) return;
    // A failed allocation has written nothing; there is no channel to say more.
    (void)method(std::span<const std::int32_t>(signal, static_cast<std::size_t>(*n)), *w,
                 medians);
}

}  // namespace

extern "C" {

QUORVEL_API void heap_mmedian(const int32_t* signal, const int32_t* n, const int32_t* w,
                              int32_t* medians) {
    run(quorvel::median::sorted_mmedian, signal, n, w, medians);
}

QUORVEL_API void heap_mmedian_c(const int32_t* signal, const int32_t* n, const int32_t* w,
                                int32_t* medians) {
    run(quorvel::median::sorted_mmedian_c, signal, n, w, medians);
}

QUORVEL_API void table_mmedian_c(const int32_t* signal, const int32_t* n, const int32_t* w,
                                 int32_t* medians) {
    run(quorvel::median::table_mmedian_c, signal, n, w, medians);
}

QUORVEL_API void mmedian(const int32_t* signal, const int32_t* n, const int32_t* w,
                         int32_t* medians) {
    run(quorvel::median::mmedian, signal, n, w, medians);
}

QUORVEL_API void mmedian_c(const int32_t* signal, const int32_t* n, const int32_t* w,
                           int32_t* medians) {
    run(quorvel::median::mmedian_c, signal, n, w, medians);
}

}  // extern "C"
