// bytes -> (n, w, signal) for every running-median export and every internal method, each
// compared with the plain reference (sort every window); aborts on the first difference. The
// methods' slide loops and the windows of three and five also run with each instruction set
// this processor has, forced.
// The inputs reach past the preconditions on purpose: values outside 0..n-1 (up to the int32
// extremes), w < 1, w far beyond n, circular windows many times longer than the signal, and
// n < 1. Outputs are sized exactly, so a write past them is a sanitizer report, and a call
// that must read no sample gets a signal pointer whose first read is one.
//
// Layout: byte 0 value mode, byte 1 window mode (bit 7: pass a negative or zero n),
// bytes 2-5 raw w, bytes 6-7 n, then n int32 values.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "byte_reader.hpp"
#include "median/counting_table.hpp"
#include "median/entry_points.hpp"
#include "median/isa.hpp"
#include "median/median_of_three.hpp"
#include "median/sorted_window.hpp"
#include "quorvel.h"
#include "support/reference.hpp"

namespace {

using quorvel::fuzzing::ByteReader;
using Export = void (*)(const int32_t*, const int32_t*, const int32_t*, int32_t*);

constexpr std::int32_t sentinel = INT32_MIN + 7;
constexpr std::int32_t max_n = 600;

[[noreturn]] void fail(const char* what, const char* routine, std::int32_t n, std::int32_t w) {
    std::fprintf(stderr, "%s: %s, n = %d, w = %d\n", routine, what, n, w);
    std::abort();
}

std::int32_t value_for(std::uint8_t mode, std::int32_t raw, std::int32_t n) {
    const auto un = static_cast<std::uint32_t>(n);
    const auto r = static_cast<std::uint32_t>(raw);
    switch (mode % 6) {
        case 0:
        case 1: return static_cast<std::int32_t>(r % un);                  // ranks
        case 2: return static_cast<std::int32_t>(r % 4);                   // heavy ties
        case 3: return static_cast<std::int32_t>(r % (un + 6)) - 3;        // just outside
        case 4: return raw;                                                // any int32
        default: return (r & 1) ? INT32_MAX - static_cast<std::int32_t>(r % 3)
                                : INT32_MIN + static_cast<std::int32_t>(r % 3);
    }
}

// The window length: near n, beyond n, many times the circle, 3, or any int32.
std::int32_t window_for(std::uint8_t mode, std::int32_t raw, std::int32_t n) {
    const auto r = static_cast<std::uint32_t>(raw);
    const auto un = static_cast<std::uint32_t>(n);
    switch (mode % 6) {
        case 0: return static_cast<std::int32_t>(r % (un + 5)) - 2;
        case 1: return static_cast<std::int32_t>(r % 16) + 1;
        case 2: return n + static_cast<std::int32_t>(r % (un + 4));
        case 3: return static_cast<std::int32_t>(r % (48 * un + 64)) + 1;
        case 4: return (r & 1) ? 5 : 3;
        default: return raw;
    }
}

// Circular windows cost the reference n * w; longer ones than this are only checked for
// what must not happen (reads, writes) on the linear side.
bool circular_affordable(std::int32_t n, std::int32_t w) {
    return static_cast<std::int64_t>(n) * w <= 200'000;
}

void check_export(const char* name, Export fn, const std::vector<std::int32_t>& x,
                  std::int32_t n_arg, std::int32_t w, const std::vector<std::int32_t>& expected,
                  const std::int32_t* unreadable) {
    const std::int32_t* signal = expected.empty() ? unreadable : x.data();
    if (expected.empty()) {
        std::int32_t out = sentinel;
        fn(signal, &n_arg, &w, &out);
        if (out != sentinel) fail("wrote where nothing may be written", name, n_arg, w);
        return;
    }
    std::vector<std::int32_t> out(expected.size(), sentinel);
    fn(signal, &n_arg, &w, out.data());
    if (out != expected) fail("differs from the reference", name, n_arg, w);
}

template <class Fn>
void check_method(const char* name, Fn fn, const std::vector<std::int32_t>& x, std::int32_t w,
                  const std::vector<std::int32_t>& expected) {
    const auto n = static_cast<std::int32_t>(x.size());
    std::vector<std::int32_t> out(expected.empty() ? 1 : expected.size(), sentinel);
    if (!fn(std::span<const std::int32_t>(x), w, out.data()))
        fail("reported an allocation failure", name, n, w);
    if (expected.empty()) {
        if (out[0] != sentinel) fail("wrote where nothing may be written", name, n, w);
    } else if (out != expected) {
        fail("differs from the reference", name, n, w);
    }
}

bool median_of_three_method(std::span<const std::int32_t> x, std::int32_t,
                            std::int32_t* medians) noexcept {
    quorvel::median::median_of_three(x, medians);
    return true;
}

// Every slide loop for each instruction set this processor runs, forced: the exports only
// ever take the preferred one.
void check_each_isa(const std::vector<std::int32_t>& x, std::int32_t w,
                    const std::vector<std::int32_t>& linear,
                    const std::vector<std::int32_t>* circular) {
    namespace qm = quorvel::median;
    for (qm::Isa isa : {qm::Isa::plain, qm::Isa::avx2}) {
        if (!qm::isa_available(isa)) continue;
        const bool plain = isa == qm::Isa::plain;
        using Span = std::span<const std::int32_t>;
        check_method(plain ? "heap_mmedian plain" : "heap_mmedian avx2",
                     [isa](Span s, std::int32_t v, std::int32_t* m) noexcept {
                         return qm::sorted_mmedian_using(s, v, m, isa);
                     }, x, w, linear);
        check_method(plain ? "table_mmedian plain" : "table_mmedian avx2",
                     [isa](Span s, std::int32_t v, std::int32_t* m) noexcept {
                         return qm::table_mmedian_using(s, v, m, isa);
                     }, x, w, linear);
        if (w == 3)
            check_method(plain ? "median_of_three plain" : "median_of_three avx2",
                         [isa](Span s, std::int32_t, std::int32_t* m) noexcept {
                             qm::median_of_three_using(s, m, isa);
                             return true;
                         }, x, w, linear);
        if (w == 5)
            check_method(plain ? "median_of_five plain" : "median_of_five avx2",
                         [isa](Span s, std::int32_t, std::int32_t* m) noexcept {
                             qm::median_of_five_using(s, m, isa);
                             return true;
                         }, x, w, linear);
        if (circular == nullptr) continue;
        check_method(plain ? "heap_mmedian_c plain" : "heap_mmedian_c avx2",
                     [isa](Span s, std::int32_t v, std::int32_t* m) noexcept {
                         return qm::sorted_mmedian_c_using(s, v, m, isa);
                     }, x, w, *circular);
        check_method(plain ? "table_mmedian_c plain" : "table_mmedian_c avx2",
                     [isa](Span s, std::int32_t v, std::int32_t* m) noexcept {
                         return qm::table_mmedian_c_using(s, v, m, isa);
                     }, x, w, *circular);
        // The circular windows of three and five serve n >= 3 and n >= 5 only.
        if (w == 3 && x.size() >= 3)
            check_method(plain ? "circular_median_of_three plain" : "circular_median_of_three avx2",
                         [isa](Span s, std::int32_t, std::int32_t* m) noexcept {
                             qm::circular_median_of_three_using(s, m, isa);
                             return true;
                         }, x, w, *circular);
        if (w == 5 && x.size() >= 5)
            check_method(plain ? "circular_median_of_five plain" : "circular_median_of_five avx2",
                         [isa](Span s, std::int32_t, std::int32_t* m) noexcept {
                             qm::circular_median_of_five_using(s, m, isa);
                             return true;
                         }, x, w, *circular);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const auto value_mode = in.take<std::uint8_t>();
    const auto window_mode = in.take<std::uint8_t>();
    const auto raw_w = in.take<std::int32_t>();
    const auto n = static_cast<std::int32_t>(in.take<std::uint16_t>() % (max_n + 1));
    const bool bad_n = (window_mode & 0x80) != 0 || n == 0;

    std::vector<std::int32_t> x(static_cast<std::size_t>(n));
    for (auto& v : x) v = value_for(value_mode, in.take<std::int32_t>(), n);
    const std::int32_t w = window_for(window_mode, raw_w, n > 0 ? n : 1);

    // A pointer whose first sample read runs past a one-byte allocation.
    void* one_byte = std::malloc(1);
    const auto* unreadable = static_cast<const std::int32_t*>(one_byte);

    if (bad_n) {
        // n < 1: nothing is read and nothing is written, whatever w is.
        const std::int32_t n_arg = n == 0 ? 0 : -static_cast<std::int32_t>(raw_w & 0xffff) - 1;
        const std::vector<std::int32_t> none;
        check_export("heap_mmedian", ::heap_mmedian, x, n_arg, w, none, unreadable);
        check_export("mmedian", ::mmedian, x, n_arg, w, none, unreadable);
        check_export("heap_mmedian_c", ::heap_mmedian_c, x, n_arg, w, none, unreadable);
        check_export("table_mmedian_c", ::table_mmedian_c, x, n_arg, w, none, unreadable);
        check_export("mmedian_c", ::mmedian_c, x, n_arg, w, none, unreadable);
        std::free(one_byte);
        return 0;
    }

    namespace qm = quorvel::median;
    const std::vector<std::int32_t> linear =
        w >= 1 ? quorvel::testing::reference_linear(x, w) : std::vector<std::int32_t>{};
    check_export("heap_mmedian", ::heap_mmedian, x, n, w, linear, unreadable);
    check_export("mmedian", ::mmedian, x, n, w, linear, unreadable);
    check_method("method heap_mmedian", qm::sorted_mmedian, x, w, linear);
    check_method("method table_mmedian", qm::table_mmedian, x, w, linear);
    check_method("entry mmedian", qm::mmedian, x, w, linear);
    if (w == 3) check_method("median_of_three", median_of_three_method, x, w, linear);

    if (w < 1 || circular_affordable(n, w)) {
        const std::vector<std::int32_t> circular =
            w >= 1 ? quorvel::testing::reference_circular(x, w) : std::vector<std::int32_t>{};
        check_export("heap_mmedian_c", ::heap_mmedian_c, x, n, w, circular, unreadable);
        check_export("table_mmedian_c", ::table_mmedian_c, x, n, w, circular, unreadable);
        check_export("mmedian_c", ::mmedian_c, x, n, w, circular, unreadable);
        check_method("method heap_mmedian_c", qm::sorted_mmedian_c, x, w, circular);
        check_method("method table_mmedian_c", qm::table_mmedian_c, x, w, circular);
        check_method("entry mmedian_c", qm::mmedian_c, x, w, circular);
        check_each_isa(x, w, linear, &circular);
    } else {
        check_each_isa(x, w, linear, nullptr);
    }
    std::free(one_byte);
    return 0;
}
