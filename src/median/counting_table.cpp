#include "median/counting_table.hpp"

#include <algorithm>
#include <array>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/scratch.hpp"
#include "median/circular.hpp"
#include "median/occupancy_tree.hpp"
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

// Clears the table of `counters` counters, counts the first window into it (and into the occupancy tree of a sparse
// table, which starts empty) and walks to its lower median. `first` is the sample at the
// window's first position and the window runs on from there for w samples, wrapping at n.
TableMedian start_table(std::int32_t* counter, std::int32_t counters, OccupancyTree* tree,
                        std::span<const std::int32_t> signal, std::int32_t first, std::int32_t w,
                        std::int32_t a) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    prefer_large_pages(counter, counters);
    std::fill_n(counter, counters, 0);
    std::int32_t p = first;
    for (std::int32_t i = 0; i < w; ++i) {
        const std::int32_t v = signal[static_cast<std::size_t>(p)];
        if (counter[v]++ == 0 && tree != nullptr) tree_set(*tree, v);
        p = next_position(p, n);
    }
    TableMedian t{counter, a, -1, 0};
    while (t.b < t.a) t.b += counter[++t.m];
    return t;
}

// Steps ahead whose counters are fetched into the cache before they are updated: on a table
// larger than the cache every update would otherwise wait for memory.
constexpr std::int32_t ahead = 64;

// One step of table_replace. Before the step b >= a and b - counter[m] < a; taking one sample
// out and one in changes b by at most one. So an upward walk starts from b = a - 1 and stops
// at the first nonzero counter above m; a downward walk (the counters at or below m, less
// counter[m], still reach a, which they then hit exactly) stops at the first nonzero counter
// below m. Each walk is a search for the next nonzero counter: on a dense table one value at
// a time, as table_replace walks; on a sparse one through the occupancy tree.
QUORVEL_INLINE_BODY void replace_one_by_one(std::int32_t* counter, std::int32_t a,
                                            std::int32_t& m_io, std::int32_t& b_io,
                                            std::int32_t leaving, std::int32_t entering) noexcept {
    std::int32_t m = m_io;
    std::int32_t b = b_io + (entering <= m) - (leaving <= m);
    --counter[leaving];
    ++counter[entering];
    if (b < a) {
        while (b < a) b += counter[++m];
    } else if (b - counter[m] >= a) {
        b -= counter[m];
        while (counter[--m] == 0) {
        }
    }
    m_io = m;
    b_io = b;
}

QUORVEL_INLINE_BODY void replace_by_tree(std::int32_t* counter, OccupancyTree& tree,
                                         std::int32_t a, std::int32_t& m_io, std::int32_t& b_io,
                                         std::int32_t leaving, std::int32_t entering) noexcept {
    std::int32_t m = m_io;
    std::int32_t b = b_io + (entering <= m) - (leaving <= m);
    // The tree changes only when a counter leaves or reaches zero: on most signals that is
    // every step or almost never, so the branches are well predicted.
    if (--counter[leaving] == 0) tree_clear(tree, leaving);
    if (counter[entering]++ == 0) tree_set(tree, entering);
    // The neighbouring counter is tried first: where it is the next nonzero one (a trend, a
    // dense stretch) the branch is predicted and the next step need not wait for the search's
    // word read to learn m.
    if (b < a) {
        m = counter[m + 1] != 0 ? m + 1 : tree_next(tree, m + 2);
        b += counter[m];
    } else if (b - counter[m] >= a) {
        b -= counter[m];
        m = counter[m - 1] != 0 ? m - 1 : tree_previous(tree, m - 2);
    }
    m_io = m;
    b_io = b;
}

// The median's mean move a step, estimated as the mean of |x[k + w] - x[k]| / w over windows
// spread through the signal (positions taken modulo n; w < n): about n / 3w on noise, about 1
// on a trend. Up to 4096 windows, and no more than one in 16 samples, so that the estimate
// costs a short signal little.
double mean_median_move(std::span<const std::int32_t> signal, std::int64_t w) noexcept {
    const auto n = static_cast<std::int64_t>(signal.size());
    const std::int64_t windows = std::clamp<std::int64_t>(n / 16, 1, 4096);
    const std::int64_t stride = n / windows;
    double sum = 0;
    for (std::int64_t j = 0; j < windows; ++j) {
        const std::int64_t k = j * stride;
        const std::int64_t later = k + w < n ? k + w : k + w - n;
        const std::int64_t move = static_cast<std::int64_t>(signal[static_cast<std::size_t>(later)]) -
                                  signal[static_cast<std::size_t>(k)];
        sum += static_cast<double>(std::abs(move));
    }
    return sum / static_cast<double>(windows) / static_cast<double>(w);
}

// The occupancy tree pays where the median moves far: on a sparse table (on a denser one the
// next nonzero counter is a few values away) whose median is expected to move more than a few
// values a step. Where it moves a value or two, as on a trend, the one-value walk is quicker
// than keeping the tree, whose words neighbouring values update one step after another.
QUORVEL_INLINE_BODY bool is_sparse(std::int32_t n, std::int64_t w) noexcept {
    return w * 32 < n;
}

bool walks_far(std::span<const std::int32_t> signal, std::int32_t counters,
               std::int64_t w) noexcept {
    return is_sparse(counters, w) && mean_median_move(signal, w) > 8;
}

// The occupancy tree's words are not fetched ahead: that gained a little on a permutation of
// 1e7 values and cost more where the same few counters are updated again and again.
QUORVEL_INLINE_BODY void prefetch_counter(const std::int32_t* counter,
                                          std::int32_t value) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(counter + value, 1, 3);
#else
    (void)counter;
    (void)value;
#endif
}

// One step of either walk: `tree` is null on a dense table.
template <bool sparse>
QUORVEL_INLINE_BODY void replace(TableMedian& t, OccupancyTree* tree, std::int32_t leaving,
                                 std::int32_t entering) noexcept {
    if constexpr (sparse)
        replace_by_tree(t.counter, *tree, t.a, t.m, t.b, leaving, entering);
    else
        replace_one_by_one(t.counter, t.a, t.m, t.b, leaving, entering);
}

template <bool sparse>
QUORVEL_INLINE_BODY void slide_linear_body(const std::int32_t* x, std::int32_t n, std::int32_t w,
                                           TableMedian t, OccupancyTree* tree,
                                           std::int32_t* medians) noexcept {
    const std::int32_t last = n - w;
    // Steps whose samples `ahead` steps on exist fetch them; the last few steps do not.
    const std::int32_t fetching = std::max(last - ahead, 0);
    std::int32_t k = 0;
    for (; k < fetching; ++k) {
        medians[k] = t.m;
        prefetch_counter(t.counter, x[k + ahead]);
        prefetch_counter(t.counter, x[k + ahead + w]);
        replace<sparse>(t, tree, x[k], x[k + w]);
    }
    for (; k < last; ++k) {
        medians[k] = t.m;
        replace<sparse>(t, tree, x[k], x[k + w]);
    }
    medians[last] = t.m;
}

// `leaving` and `entering` are the positions of the first window's first sample and of the
// sample after its last one. The steps run in stretches where neither position wraps, each as
// the linear loop runs (the same registers, no test for the end of the circle a step).
template <bool sparse>
QUORVEL_INLINE_BODY void slide_circular_body(const std::int32_t* x, std::int32_t n,
                                             std::int32_t leaving, std::int32_t entering,
                                             TableMedian t, OccupancyTree* tree,
                                             std::int32_t* medians) noexcept {
    const std::int32_t last_position = n - 1;
    for (std::int32_t k = 0; k < n - 1;) {
        const std::int32_t stretch = std::min({n - leaving, n - entering, n - 1 - k});
        const std::int32_t* out = x + leaving;
        const std::int32_t* in = x + entering;
        for (std::int32_t j = 0; j < stretch; ++j) {
            medians[k + j] = t.m;
            prefetch_counter(t.counter, x[std::min(leaving + j + ahead, last_position)]);
            prefetch_counter(t.counter, x[std::min(entering + j + ahead, last_position)]);
            replace<sparse>(t, tree, out[j], in[j]);
        }
        k += stretch;
        leaving = leaving + stretch == n ? 0 : leaving + stretch;
        entering = entering + stretch == n ? 0 : entering + stretch;
    }
    medians[n - 1] = t.m;
}

void slide_linear_plain(const std::int32_t* x, std::int32_t n, std::int32_t w, TableMedian t,
                        OccupancyTree* tree, std::int32_t* medians) noexcept {
    if (tree != nullptr)
        slide_linear_body<true>(x, n, w, t, tree, medians);
    else
        slide_linear_body<false>(x, n, w, t, tree, medians);
}

void slide_circular_plain(const std::int32_t* x, std::int32_t n, std::int32_t leaving,
                          std::int32_t entering, TableMedian t, OccupancyTree* tree,
                          std::int32_t* medians) noexcept {
    if (tree != nullptr)
        slide_circular_body<true>(x, n, leaving, entering, t, tree, medians);
    else
        slide_circular_body<false>(x, n, leaving, entering, t, tree, medians);
}

#if QUORVEL_HAS_AVX2_PATH
QUORVEL_TARGET_AVX2 void slide_linear_avx2(const std::int32_t* x, std::int32_t n, std::int32_t w,
                                           TableMedian t, OccupancyTree* tree,
                                           std::int32_t* medians) noexcept {
    if (tree != nullptr)
        slide_linear_body<true>(x, n, w, t, tree, medians);
    else
        slide_linear_body<false>(x, n, w, t, tree, medians);
}

QUORVEL_TARGET_AVX2 void slide_circular_avx2(const std::int32_t* x, std::int32_t n,
                                             std::int32_t leaving, std::int32_t entering,
                                             TableMedian t, OccupancyTree* tree,
                                             std::int32_t* medians) noexcept {
    if (tree != nullptr)
        slide_circular_body<true>(x, n, leaving, entering, t, tree, medians);
    else
        slide_circular_body<false>(x, n, leaving, entering, t, tree, medians);
}
#endif

// The occupancy tree of a table whose median walks far, empty until the first window is
// counted; the others have none.
class TreeScratch {
public:
    TreeScratch(std::span<const std::int32_t> signal, std::int32_t counters,
                std::int64_t w) noexcept
        : far_(walks_far(signal, counters, w)), words_(far_ ? tree_words(counters) : 0) {
        if (far_ && words_.ok()) tree_ = empty_tree(words_.get(), counters);
    }
    // False when the tree could not be allocated.
    [[nodiscard]] bool ok() const noexcept { return words_.ok(); }
    [[nodiscard]] OccupancyTree* tree() noexcept { return far_ ? &tree_ : nullptr; }

private:
    bool far_;
    Scratch<std::uint64_t> words_;
    OccupancyTree tree_{};
};

// A rank signal with many ties (the ranks of values read on a coarse scale, such as an ECG's
// integers) holds few distinct values, each tied group's lowest rank, with empty counters
// between them that every move of the median crosses. Counted by its distinct values in
// order instead, the table has one counter for each, small enough for the nearest cache, and
// the median moves one counter a step; the medians are mapped back at the end. Whether that
// pays is read from a sample first, so that a signal without ties pays only the sample.
class DistinctValues {
public:
    // signal: a rank signal (each value in 0 .. n - 1) of n = signal.size() <= INT32_MAX values;
    // w: the window's length.
    DistinctValues(std::span<const std::int32_t> signal, std::int64_t w) noexcept
        : few_(pays(signal, w)) {
        if (!few_) return;  // counted as it is, with no scratch of its own
        const std::size_t n = length(signal);
        value_.emplace(n + 1);
        signal_.emplace(n);
        if (!ok()) return;
        std::int32_t* const place = value_->get();
        std::fill_n(place, n + 1, 0);
        for (const std::int32_t v : signal) place[static_cast<std::size_t>(v)] = 1;
        // place[v] = the number of distinct values below v; place[n] = all of them.
        std::int32_t count = 0;
        for (std::size_t v = 0; v <= n; ++v) {
            const std::int32_t here = place[v];
            place[v] = count;
            count += here;
        }
        if (static_cast<std::size_t>(count) > n / 4) return;
        for (std::size_t k = 0; k < n; ++k)
            (*signal_)[k] = place[static_cast<std::size_t>(signal[k])];
        // The i-th distinct value, laid over place[] from its start: the slot written,
        // place[v] <= v, has been read by then.
        std::int32_t below = place[0];
        for (std::size_t v = 0; v < n; ++v) {
            const std::int32_t next = place[v + 1];
            if (next > below) place[static_cast<std::size_t>(below)] = static_cast<std::int32_t>(v);
            below = next;
        }
        count_ = count;
    }

    // False when the scratch of a signal found worth counting by its distinct values could not
    // be had: the call fails, as it does when the table itself is refused.
    [[nodiscard]] bool ok() const noexcept { return !few_ || (value_->ok() && signal_->ok()); }
    // Whether the signal is counted by its distinct values.
    [[nodiscard]] bool used() const noexcept { return count_ > 0; }
    // The signal as the places of its values among the distinct ones (when used).
    [[nodiscard]] std::span<const std::int32_t> signal(std::size_t n) const noexcept {
        return {signal_->get(), n};
    }
    [[nodiscard]] std::int32_t count() const noexcept { return count_; }

    // Places among the distinct values back to the values.
    void to_values(std::int32_t* medians, std::size_t count) const noexcept {
        for (std::size_t k = 0; k < count; ++k)
            medians[k] = (*value_)[static_cast<std::size_t>(medians[k])];
    }

private:
    static std::size_t length(std::span<const std::int32_t> signal) noexcept {
        return static_cast<std::uint32_t>(signal.size());
    }

    // The signal holds few distinct values, and mapping it to them costs less than the walks
    // it saves: always while the table stays in the cache (up to 2^18 counters); beyond, only
    // where the median is expected to pass to another distinct value at least once in ten
    // steps (n = 1e6 on the ECG's ranks: at w = 1001 it does, 7.4 -> 4.3 ns a value; at
    // w = 10001 it does not, and the two passes of the mapping out of the cache cost more,
    // 2.7 -> 3.1).
    static bool pays(std::span<const std::int32_t> signal, std::int64_t w) noexcept {
        const std::size_t distinct = distinct_in_sample(signal);
        if (distinct == 0) return false;
        if (signal.size() <= (std::size_t{1} << 18)) return true;
        // The estimate reads windows inside the signal; a circular window may be longer.
        if (w >= static_cast<std::int64_t>(signal.size())) return false;
        // Distinct values lie about n / distinct apart.
        const double passes = mean_median_move(signal, w) * static_cast<double>(distinct) /
                              static_cast<double>(signal.size());
        return passes >= 0.1;
    }

    // The number of distinct values among a sample of the signal where a quarter of the values
    // sampled repeat another sampled value (the signal then holds no more than a few thousand
    // distinct values, whatever its length), else 0. Up to 2048 samples, no more than one in
    // 16 samples, counted in a small open hash set on the stack.
    static std::size_t distinct_in_sample(std::span<const std::int32_t> signal) noexcept {
        constexpr std::size_t slots = 4096;
        const std::size_t samples = std::min<std::size_t>(signal.size() / 16, slots / 2);
        if (samples < 256) return 0;
        std::array<std::int32_t, slots> seen;
        seen.fill(-1);
        const std::size_t stride = signal.size() / samples;
        std::size_t distinct = 0;
        for (std::size_t j = 0; j < samples; ++j) {
            const std::int32_t v = signal[j * stride];
            std::size_t slot = (static_cast<std::uint32_t>(v) * 2654435761u) >> 20;
            while (seen[slot] != -1 && seen[slot] != v) slot = (slot + 1) & (slots - 1);
            if (seen[slot] == -1) {
                seen[slot] = v;
                ++distinct;
            }
            // 256 values without a repeat are all but impossible among a few thousand (the
            // chance is below 1e-4), so a signal without ties stops here.
            if (j == 255 && distinct == 256) return 0;
        }
        return 4 * distinct <= 3 * samples ? distinct : 0;
    }

    bool few_;
    // The place of each value, then the value of each place; the signal in places.
    std::optional<Scratch<std::int32_t>> value_;
    std::optional<Scratch<std::int32_t>> signal_;
    std::int32_t count_ = 0;        // distinct values, or 0 where the signal is counted as it is
};

// The signal as the table counts it, by its distinct values where that pays, and the table.
class CountedSignal {
public:
    CountedSignal(std::span<const std::int32_t> signal, std::int64_t w) noexcept
        : distinct_(signal, w),
          values_(distinct_.used() ? distinct_.signal(signal.size()) : signal),
          counters_(distinct_.used() ? distinct_.count()
                                     : static_cast<std::int32_t>(signal.size())),
          counter_(static_cast<std::size_t>(counters_)) {}

    // False when scratch memory was refused.
    [[nodiscard]] bool ok() const noexcept { return distinct_.ok() && counter_.ok(); }
    [[nodiscard]] std::span<const std::int32_t> values() const noexcept { return values_; }
    [[nodiscard]] std::int32_t counters() const noexcept { return counters_; }
    [[nodiscard]] std::int32_t* counter() const noexcept { return counter_.get(); }

    // The first `count` medians, counted as places, back to the signal's values.
    void finish(std::int32_t* medians, std::int32_t count) const noexcept {
        if (distinct_.used()) distinct_.to_values(medians, static_cast<std::size_t>(count));
    }

private:
    DistinctValues distinct_;
    std::span<const std::int32_t> values_;
    std::int32_t counters_;
    Scratch<std::int32_t> counter_;
};

}  // namespace

bool table_order_using(std::span<const std::int32_t> signal, std::int32_t w, std::int32_t a,
                       std::int32_t* medians, Isa isa) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    if (w < 1 || w > n || a < 1 || a > w) return true;  // before any sample is read
    if (!is_rank_signal(signal)) return sorted_order_using(signal, w, a, medians, isa);
    const CountedSignal counted(signal, w);
    if (!counted.ok()) return false;

    TreeScratch tree(counted.values(), counted.counters(), w);
    if (!tree.ok()) return false;
    const TableMedian t = start_table(counted.counter(), counted.counters(), tree.tree(),
                                      counted.values(), 0, w, a);
#if QUORVEL_HAS_AVX2_PATH
    if (isa != Isa::plain)
        slide_linear_avx2(counted.values().data(), n, w, t, tree.tree(), medians);
    else
#endif
        slide_linear_plain(counted.values().data(), n, w, t, tree.tree(), medians);
    counted.finish(medians, n - w + 1);
    return true;
}

bool table_order_c_using(std::span<const std::int32_t> signal, std::int32_t w, std::int32_t a,
                         std::int32_t* medians, Isa isa) noexcept {
    const auto n = static_cast<std::int32_t>(signal.size());
    if (n < 1 || w < 1 || a < 1 || a > w) return true;
    if (!is_rank_signal(signal)) return sorted_order_c_using(signal, w, a, medians, isa);
    // The window's place on the circle follows the median's place, whatever `a` is read.
    const std::int32_t middle = median_place(w);
    const CountedSignal counted(signal, 2 * static_cast<std::int64_t>(middle) - 1);
    if (!counted.ok()) return false;

    const std::int32_t leaving = wrap(-static_cast<std::int64_t>(circular_lead(w)), n);
    const std::int32_t entering = wrap(static_cast<std::int64_t>(w) - middle + 1, n);
    TreeScratch tree(counted.values(), counted.counters(),
                     2 * static_cast<std::int64_t>(middle) - 1);
    if (!tree.ok()) return false;
    const TableMedian t = start_table(counted.counter(), counted.counters(), tree.tree(),
                                      counted.values(), leaving, w, a);
#if QUORVEL_HAS_AVX2_PATH
    if (isa != Isa::plain)
        slide_circular_avx2(counted.values().data(), n, leaving, entering, t, tree.tree(),
                            medians);
    else
#endif
        slide_circular_plain(counted.values().data(), n, leaving, entering, t, tree.tree(),
                             medians);
    counted.finish(medians, n);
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
