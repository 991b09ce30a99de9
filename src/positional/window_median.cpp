#include "positional/window_median.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <numeric>

namespace quorvel::positional {
namespace {

// Least non-negative residue of an unrolled index; the sum is formed in 64 bits so that no
// index near 2N can overflow.
std::int32_t residue(std::int64_t v, std::int32_t modulus) noexcept {
    const std::int64_t r = v % modulus;
    return static_cast<std::int32_t>(r < 0 ? r + modulus : r);
}

std::int32_t rank_at(const rank_ctx& ctx, std::int32_t t) noexcept {
    return ctx.base[residue(static_cast<std::int64_t>(t) + ctx.offset, ctx.modulus)];
}

// The median of three ranks.
std::int32_t median_of_three(std::int32_t a, std::int32_t b, std::int32_t c) noexcept {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Moves the offsets of [lo, hi) whose rank keeps(rank) to the front of the range, in one
// pass without a branch on the ranks, and returns where the others begin.
template <class RankOf, class Keeps>
std::int32_t partition_by(std::int32_t* offsets, std::int32_t lo, std::int32_t hi, RankOf rank_of,
                          Keeps keeps) noexcept {
    std::int32_t kept_end = lo;
    for (std::int32_t i = lo; i < hi; ++i) {
        const std::int32_t t = offsets[i];
        const bool kept = keeps(rank_of(t));
        offsets[i] = offsets[kept_end];
        offsets[kept_end] = t;
        kept_end += kept;
    }
    return kept_end;
}

// Small ranges are finished by insertion by rank.
constexpr std::int32_t sorted_by_insertion = 16;

// Places offsets 0..count-1 so that place k holds the offset a full sort by rank would put
// there, the places before it ranks at most its rank and the places after it ranks at least
// it (k < count). A quickselect whose pivot rank is held as a value and whose partitions do
// not branch on the ranks: a window's ranks come in no order, so such a branch is a coin toss
// that the processor mispredicts half the time. Each round keeps the part that holds place k,
// and stops as soon as place k holds the pivot's rank. An input that defeats the pivot (the
// median of three) for 2 log2(count) rounds is left to std::nth_element by `less`.
template <class RankOf, class Less>
void place_by_rank(std::int32_t* offsets, std::int32_t count, std::int32_t k, RankOf rank_of,
                   Less less) noexcept {
    std::int32_t lo = 0;
    std::int32_t hi = count;
    int rounds = 2 * static_cast<int>(std::bit_width(static_cast<std::uint32_t>(count)));
    while (hi - lo > sorted_by_insertion) {
        if (rounds-- == 0) {
            std::nth_element(offsets + lo, offsets + k, offsets + hi, less);
            return;
        }
        const std::int32_t pivot = median_of_three(rank_of(offsets[lo]),
                                                   rank_of(offsets[lo + (hi - lo) / 2]),
                                                   rank_of(offsets[hi - 1]));
        // [lo, below) below the pivot, [below, same) equal to it, [same, hi) above it; the
        // pivot is one of the ranks, so each round shrinks the range.
        const std::int32_t below =
            partition_by(offsets, lo, hi, rank_of, [pivot](std::int32_t r) { return r < pivot; });
        if (k < below) {
            hi = below;
            continue;
        }
        const std::int32_t same = partition_by(offsets, below, hi, rank_of,
                                               [pivot](std::int32_t r) { return !(pivot < r); });
        if (k < same) return;
        lo = same;
    }
    for (std::int32_t i = lo + 1; i < hi; ++i) {
        const std::int32_t t = offsets[i];
        const std::int32_t r = rank_of(t);
        std::int32_t j = i;
        for (; j > lo && r < rank_of(offsets[j - 1]); --j) offsets[j] = offsets[j - 1];
        offsets[j] = t;
    }
}

// The median of the ranks of offsets 0..count-1 (count >= 3), which are ordered far enough
// that the middle places hold the ranks a full sort would put there; equal ranks may sit in
// any order, only their values are read.
template <class RankOf, class Less>
double middle_of_sorted(std::int32_t count, std::int32_t* offsets, RankOf rank_of,
                        Less less) noexcept {
    std::iota(offsets, offsets + count, std::int32_t{0});
    const std::int32_t mid = count / 2;
    place_by_rank(offsets, count, mid, rank_of, less);
    const std::int32_t upper = rank_of(offsets[mid]);
    if (count % 2 == 1) return static_cast<double>(upper);
    // Place mid - 1 of the full order holds the largest rank of the places below mid.
    std::int32_t lower = rank_of(offsets[0]);
    for (std::int32_t i = 1; i < mid; ++i) lower = std::max(lower, rank_of(offsets[i]));
    return mean_of_ranks(lower, upper);
}

// How many of the ranks that a wrapped window holds are at most x: all N features `copies`
// times, and those of offsets 0..extra-1 once more.
std::int64_t held_at_most(const rank_ctx& ctx, std::int64_t copies, std::int32_t extra,
                          std::int64_t x) noexcept {
    std::int64_t every = 0;
    for (std::int32_t t = 0; t < ctx.modulus; ++t) every += rank_at(ctx, t) <= x;
    std::int64_t more = 0;
    for (std::int32_t t = 0; t < extra; ++t) more += rank_at(ctx, t) <= x;
    return copies * every + more;
}

// The k-th smallest rank the wrapped window holds (1 <= k <= count): the least int32 x with
// at least k held ranks at most x.
std::int32_t wrapped_kth(const rank_ctx& ctx, std::int64_t count, std::int64_t k) noexcept {
    const std::int64_t copies = count / ctx.modulus;
    const auto extra = static_cast<std::int32_t>(count % ctx.modulus);
    std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (held_at_most(ctx, copies, extra, mid) >= k) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return static_cast<std::int32_t>(lo);
}

}  // namespace

// Written as a choice rather than a difference of two comparisons: the selection orders by
// cmp < 0, which then compiles to the one comparison a < b.
int cmp_ranks(std::int32_t a, std::int32_t b, const std::int32_t* base) noexcept {
    return base[a] < base[b] ? -1 : static_cast<int>(base[b] < base[a]);
}

int cmp_ranks_c(std::int32_t a, std::int32_t b, const rank_ctx& ctx) noexcept {
    const std::int32_t ra = rank_at(ctx, a);
    const std::int32_t rb = rank_at(ctx, b);
    return ra < rb ? -1 : static_cast<int>(rb < ra);
}

double window_median(const std::int32_t* base, std::int32_t count,
                     std::int32_t* offsets) noexcept {
    if (count == 1) return static_cast<double>(base[0]);
    if (count == 2) return mean_of_ranks(base[0], base[1]);
    return middle_of_sorted(
        count, offsets, [base](std::int32_t t) { return base[t]; },
        [base](std::int32_t a, std::int32_t b) { return cmp_ranks(a, b, base) < 0; });
}

double window_median_c(const rank_ctx& ctx, std::int32_t count, std::int32_t* offsets) noexcept {
    if (count == 1) return static_cast<double>(rank_at(ctx, 0));
    if (count == 2) return mean_of_ranks(rank_at(ctx, 0), rank_at(ctx, 1));
    return middle_of_sorted(
        count, offsets, [&ctx](std::int32_t t) { return rank_at(ctx, t); },
        [&ctx](std::int32_t a, std::int32_t b) { return cmp_ranks_c(a, b, ctx) < 0; });
}

double wrapped_window_median(const rank_ctx& ctx, std::int64_t count) noexcept {
    const std::int32_t upper = wrapped_kth(ctx, count, count / 2 + 1);
    if (count % 2 == 1) return static_cast<double>(upper);
    return mean_of_ranks(wrapped_kth(ctx, count, count / 2), upper);
}

}  // namespace quorvel::positional
