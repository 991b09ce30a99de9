#include "median/counting_table.hpp"

#include <algorithm>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/scratch.hpp"
#include "median/circular.hpp"
#include "median/sorted_window.hpp"

namespace quorvel::median {

bool is_rank_signal(std::span<const std::int32_t> signal) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    // One unsigned comparison per value tests 0 <= v < n.
    return std::all_of(signal.begin(), signal.end(), [n](std::int32_t v) {
        return static_cast<std::uint32_t>(v) < static_cast<std::uint32_t>(n);
    });
}

void table_replace(TableMedian& t, std::int32_t leaving, std::int32_t entering) noexcept {
    std::int32_t* counter = t.counter;
    std::int32_t m = t.m;
    // The leaving sample is taken off first: b can be w = INT32_MAX (a circular window of any
    // length) but is never below a >= 1, so neither step leaves the int32 range.
    std::int32_t b = t.b - (leaving <= m) + (entering <= m);
    --counter[leaving];
    ++counter[entering];
    while (b < t.a) b += counter[++m];
    while (b - counter[m] >= t.a) b -= counter[m--];
    t.m = m;
    t.b = b;
}

namespace {

// Tables from this size up are offered to the kernel for large pages.
constexpr std::size_t large_table_bytes = std::size_t{4} << 20;

// On a table much larger than the cache nearly every counter of a leaving or entering sample
// lies on a page the address cache no longer holds, and each look-up of its address costs
// about as much as the step itself. Asking the kernel to back the table with 2 MB pages (where
// it allows them) removes most of those look-ups; the table is cleared after the call, so its
// pages are first touched with the advice in force. Only advice: the memory and the results
// are the same whether or not it is taken.
void prefer_large_pages(std::int32_t* counter, std::int32_t n) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(std::int32_t);
    if (bytes < large_table_bytes) return;
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto start = reinterpret_cast<std::uintptr_t>(counter);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)counter;
    (void)n;
#endif
}

// Clears the table, counts the first window into it and walks to its lower median.
// `first` is the sample at the window's first position and the window runs on from there
// for w samples, wrapping at n.
TableMedian start_table(std::int32_t* counter, std::span<const std::int32_t> signal,
                        std::int32_t first, std::int32_t w, std::int32_t a) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    prefer_large_pages(counter, n);
    std::fill_n(counter, n, 0);
    std::int32_t p = first;
    for (std::int32_t i = 0; i < w; ++i) {
        ++counter[signal[static_cast<std::size_t>(p)]];
        p = next_position(p, n);
    }
    TableMedian t{counter, a, -1, 0};
    while (t.b < t.a) t.b += counter[++t.m];
    return t;
}

// Steps ahead whose counters are fetched into the cache before they are updated: on a table
// larger than the cache every update would otherwise wait for memory.
constexpr std::int32_t ahead = 64;

// Eight counters as one vector value (two halves on the baseline, one AVX2 register). These
// helpers are always inlined, so no vector crosses a call and the ABI note about passing
// 32-byte vectors without AVX does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using Lanes = std::int32_t __attribute__((vector_size(32)));
constexpr std::int32_t lanes = 8;

// Counters tested at once when the walk looks for the next nonzero counter. On a sparse table
// (w much smaller than n) the median moves about n / w values per step, nearly all of them
// empty.
constexpr std::int32_t scanned = 64;

QUORVEL_INLINE_BODY Lanes load_lanes(const std::int32_t* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QUORVEL_INLINE_BODY bool all_zero(Lanes v) noexcept {
    std::uint64_t q[4];
    std::memcpy(q, &v, sizeof q);
    return (q[0] | q[1] | q[2] | q[3]) == 0;
}

// True when the `len` counters from c are all zero (len a multiple of `lanes`).
template <std::int32_t len>
QUORVEL_INLINE_BODY bool zero_counters(const std::int32_t* c) noexcept {
    Lanes any = load_lanes(c);
    for (std::int32_t j = lanes; j < len; j += lanes) any |= load_lanes(c + j);
    return all_zero(any);
}

// The offset of the first (`Last` false) or the last nonzero counter among the `scanned` from
// c, `scanned` or -1 when there is none: the offsets of the nonzero counters folded by a
// minimum or a maximum, lane by lane first, with no branch to guess.
template <bool Last>
QUORVEL_INLINE_BODY std::int32_t nonzero_offset(const std::int32_t* c) noexcept {
    constexpr std::int32_t none_value = Last ? -1 : scanned;
    const Lanes none = {none_value, none_value, none_value, none_value,
                        none_value, none_value, none_value, none_value};
    Lanes at = {0, 1, 2, 3, 4, 5, 6, 7};
    Lanes best = none;
    for (std::int32_t j = 0; j < scanned; j += lanes) {
        const Lanes here = load_lanes(c + j) != 0 ? at : none;
        if constexpr (Last)
            best = here > best ? here : best;
        else
            best = here < best ? here : best;
        at += lanes;
    }
    std::int32_t r = none_value;
    for (std::int32_t j = 0; j < lanes; ++j) r = Last ? std::max(r, best[j]) : std::min(r, best[j]);
    return r;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// One step of table_replace. Before the step b >= a and b - counter[m] < a; taking one sample
// out and one in changes b by at most one. So an upward walk starts from b = a - 1 and stops
// at the first nonzero counter above m; a downward walk (the counters at or below m, less
// counter[m], still reach a, which they then hit exactly) stops at the first nonzero counter
// below m. Each walk is a search for the next nonzero counter. On a sparse table, once the
// next `lanes` counters are found empty, runs of `scanned` zero counters are passed at once
// while they lie in the table and the first run that holds a nonzero counter is searched
// without a branch; the one-value walk takes the last step (or, near a neighbour, at the ends
// of the table and on a dense table, every step), so m and b end as in table_replace.
template <bool sparse>
QUORVEL_INLINE_BODY void replace_by_scan(std::int32_t* counter, std::int32_t n, std::int32_t a,
                                         std::int32_t& m_io, std::int32_t& b_io,
                                         std::int32_t leaving, std::int32_t entering) noexcept {
    std::int32_t m = m_io;
    std::int32_t b = b_io + (entering <= m) - (leaving <= m);
    --counter[leaving];
    ++counter[entering];
    if (b < a) {
        // counters m+1 .. m+len exist while m + len < n
        if (sparse && m + lanes < n && zero_counters<lanes>(counter + m + 1)) {
            m += lanes;
            while (m + scanned < n && zero_counters<scanned>(counter + m + 1)) m += scanned;
            if (m + scanned < n) m += nonzero_offset<false>(counter + m + 1);
        }
        while (b < a) b += counter[++m];
    } else if (b - counter[m] >= a) {
        b -= counter[m];
        // counters m-len .. m-1 exist while m >= len
        if (sparse && m >= lanes && zero_counters<lanes>(counter + m - lanes)) {
            m -= lanes;
            while (m >= scanned && zero_counters<scanned>(counter + m - scanned)) m -= scanned;
            if (m >= scanned) m -= scanned - 1 - nonzero_offset<true>(counter + m - scanned);
        }
        while (counter[--m] == 0) {
        }
    }
    m_io = m;
    b_io = b;
}

// On a denser table the next nonzero counter is a few values away, where the one-value walk
// is quicker than a vector test that nearly always fails.
QUORVEL_INLINE_BODY bool is_sparse(std::int32_t n, std::int64_t w) noexcept {
    return w * 32 < n;
}

QUORVEL_INLINE_BODY void prefetch_counter(const std::int32_t* counter,
                                          std::int32_t value) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(counter + value, 1, 3);
#else
    (void)counter;
    (void)value;
#endif
}

template <bool sparse>
QUORVEL_INLINE_BODY void slide_linear_body(const std::int32_t* x, std::int32_t n, std::int32_t w,
                                           TableMedian t, std::int32_t* medians) noexcept {
    const std::int32_t last = n - w;
    for (std::int32_t k = 0;; ++k) {
        medians[k] = t.m;
        if (k == last) break;
        const std::int32_t soon = std::min(k + ahead, last - 1);  // entering is x[soon + w]
        prefetch_counter(t.counter, x[soon]);
        prefetch_counter(t.counter, x[soon + w]);
        replace_by_scan<sparse>(t.counter, n, t.a, t.m, t.b, x[k], x[k + w]);
    }
}

// `leaving` and `entering` are the positions of the first window's first sample and of the
// sample after its last one.
template <bool sparse>
QUORVEL_INLINE_BODY void slide_circular_body(const std::int32_t* x, std::int32_t n,
                                             std::int32_t leaving, std::int32_t entering,
                                             TableMedian t, std::int32_t* medians) noexcept {
    std::int32_t leaving_soon = wrap(static_cast<std::int64_t>(leaving) + ahead, n);
    std::int32_t entering_soon = wrap(static_cast<std::int64_t>(entering) + ahead, n);
    for (std::int32_t k = 0;; ++k) {
        medians[k] = t.m;
        if (k == n - 1) break;
        prefetch_counter(t.counter, x[leaving_soon]);
        prefetch_counter(t.counter, x[entering_soon]);
        replace_by_scan<sparse>(t.counter, n, t.a, t.m, t.b, x[leaving], x[entering]);
        leaving = next_position(leaving, n);
        entering = next_position(entering, n);
        leaving_soon = next_position(leaving_soon, n);
        entering_soon = next_position(entering_soon, n);
    }
}

void slide_linear_plain(const std::int32_t* x, std::int32_t n, std::int32_t w, TableMedian t,
                        std::int32_t* medians) noexcept {
    if (is_sparse(n, w))
        slide_linear_body<true>(x, n, w, t, medians);
    else
        slide_linear_body<false>(x, n, w, t, medians);
}

void slide_circular_plain(const std::int32_t* x, std::int32_t n, std::int64_t w,
                          std::int32_t leaving, std::int32_t entering, TableMedian t,
                          std::int32_t* medians) noexcept {
    if (is_sparse(n, w))
        slide_circular_body<true>(x, n, leaving, entering, t, medians);
    else
        slide_circular_body<false>(x, n, leaving, entering, t, medians);
}

#if QUORVEL_HAS_AVX2_PATH
QUORVEL_TARGET_AVX2 void slide_linear_avx2(const std::int32_t* x, std::int32_t n, std::int32_t w,
                                           TableMedian t, std::int32_t* medians) noexcept {
    if (is_sparse(n, w))
        slide_linear_body<true>(x, n, w, t, medians);
    else
        slide_linear_body<false>(x, n, w, t, medians);
}

QUORVEL_TARGET_AVX2 void slide_circular_avx2(const std::int32_t* x, std::int32_t n, std::int64_t w,
                                             std::int32_t leaving, std::int32_t entering,
                                             TableMedian t, std::int32_t* medians) noexcept {
    if (is_sparse(n, w))
        slide_circular_body<true>(x, n, leaving, entering, t, medians);
    else
        slide_circular_body<false>(x, n, leaving, entering, t, medians);
}
#endif

}  // namespace

bool table_order_using(std::span<const std::int32_t> signal, std::int32_t w, std::int32_t a,
                       std::int32_t* medians, Isa isa) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    if (w < 1 || w > n || a < 1 || a > w) return true;  // before any sample is read
    if (!is_rank_signal(signal)) return sorted_order_using(signal, w, a, medians, isa);
    Scratch<std::int32_t> counter(static_cast<std::size_t>(n));
    if (!counter.ok()) return false;

    const TableMedian t = start_table(counter.get(), signal, 0, w, a);
#if QUORVEL_HAS_AVX2_PATH
    if (isa == Isa::avx2) {
        slide_linear_avx2(signal.data(), n, w, t, medians);
        return true;
    }
#endif
    slide_linear_plain(signal.data(), n, w, t, medians);
    return true;
}

bool table_order_c_using(std::span<const std::int32_t> signal, std::int32_t w, std::int32_t a,
                         std::int32_t* medians, Isa isa) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    if (n < 1 || w < 1 || a < 1 || a > w) return true;
    if (!is_rank_signal(signal)) return sorted_order_c_using(signal, w, a, medians, isa);
    Scratch<std::int32_t> counter(static_cast<std::size_t>(n));
    if (!counter.ok()) return false;

    // The window's place on the circle follows the median's place, whatever `a` is read.
    const std::int32_t middle = median_place(w);
    const std::int32_t leaving = wrap(-static_cast<std::int64_t>(circular_lead(w)), n);
    const std::int32_t entering = wrap(static_cast<std::int64_t>(w) - middle + 1, n);
    const TableMedian t = start_table(counter.get(), signal, leaving, w, a);
    const std::int64_t about_w = 2 * static_cast<std::int64_t>(middle) - 1;
#if QUORVEL_HAS_AVX2_PATH
    if (isa == Isa::avx2) {
        slide_circular_avx2(signal.data(), n, about_w, leaving, entering, t, medians);
        return true;
    }
#endif
    slide_circular_plain(signal.data(), n, about_w, leaving, entering, t, medians);
    return true;
}

bool table_mmedian_using(std::span<const std::int32_t> signal, std::int32_t w,
                         std::int32_t* medians, Isa isa) noexcept {
    return table_order_using(signal, w, median_place(w), medians, isa);
}

bool table_mmedian_c_using(std::span<const std::int32_t> signal, std::int32_t w,
                           std::int32_t* medians, Isa isa) noexcept {
    return table_order_c_using(signal, w, median_place(w), medians, isa);
}

bool table_mmedian(std::span<const std::int32_t> signal, std::int32_t w,
                   std::int32_t* medians) noexcept {
    return table_mmedian_using(signal, w, medians, preferred_isa());
}

bool table_mmedian_c(std::span<const std::int32_t> signal, std::int32_t w,
                     std::int32_t* medians) noexcept {
    return table_mmedian_c_using(signal, w, medians, preferred_isa());
}

}  // namespace quorvel::median
