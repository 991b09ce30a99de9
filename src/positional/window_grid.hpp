// The window grid of the positional scans, laid once for every scan that has one: the module's
// exact scans, the companion's closed-form scans and the checked C++ interface. It places the
// centres by repeated addition, the edges, the forward-only cursors (the unrolled index on the
// circle), the count and status of each window and, through a policy, its median; the caller's
// visitor is handed every window in order and decides what to do with it.
//
// Two policies find the medians, with the same values: SelectedMedians, a selection over each
// window's own ranks (what the module's scans use, and the right choice where windows barely
// overlap), and SlidingMedians, a Fenwick tree of the held ranks that slides with the cursors
// (where windows overlap many times, every feature enters and leaves it once). Nothing here
// throws or allocates inside the grid's loop: a policy's scratch is taken before the first
// window, and its failure is reported by the grid's return value. The grid reads the call's
// stop flag (common/stop.hpp) every few windows and, once it is set, visits no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/scratch.hpp"
#include "common/stop.hpp"
#include "positional/rank_counts.hpp"
#include "positional/scan_types.hpp"
#include "positional/window_median.hpp"

namespace quorvel::positional {

enum class WindowStatus : std::uint8_t {
    tested,    // lies inside the range and holds 1..N-1 features
    untested,  // sticks out of a linear range, or holds N or more
    empty      // holds no feature (also when its edges cross)
};

// The marker the scans write into both outputs of a window they do not test.
constexpr double marker_of(WindowStatus status) noexcept {
    return status == WindowStatus::empty ? no_feature : not_tested;
}

// One window of the grid as it is handed to the visitor.
struct GridWindow {
    std::int32_t index;  // 0..windows-1
    double centre;
    double lo;  // the window holds the features with lo <= position < hi
    double hi;
    std::int64_t count;  // j - i of the cursors: negative when the edges cross
    WindowStatus status;
    double median;  // NaN for a window whose median was not asked for
    // The lower of the two middle ranks (the middle one for an odd count), where the median
    // of every held window was asked for; 0 otherwise. Its score is the window's lower median
    // score.
    std::int32_t lower_rank;
};

// Whose medians the grid finds: the tested windows' only (the scans, which need nothing else),
// or every window that holds a feature (the C++ interface reports them all).
enum class MediansOf : std::uint8_t { tested_windows, every_held_window };

// The ranks of the linear grid: index v is feature v.
struct LinearRanks {
    const std::int32_t* ranks;

    [[nodiscard]] std::int32_t at(std::int64_t v) const noexcept { return ranks[v]; }

    // A linear window holds at most N features, so offsets for N serve every window.
    [[nodiscard]] double median(std::int64_t first, std::int64_t count,
                                std::int32_t* offsets) const noexcept {
        return window_median(ranks + first, static_cast<std::int32_t>(count), offsets);
    }
};

// Which lap of the circle unrolled index v is on: floor(v / N) for v in -N..3N-1 (N >= 1),
// by comparisons, since the cursors read an index for every feature they pass and a 64-bit
// division costs several times more.
constexpr std::int64_t lap_of(std::int64_t v, std::int64_t n) noexcept {
    return v < 0 ? -1 : v < n ? 0 : v < 2 * n ? 1 : 2;
}

// The circle laid out four times in a row: unrolled index v in -N..3N-1 stands for feature
// v mod N at q * L + its position, q = floor(v / N), the product formed first. Indices are
// 64-bit so that 3N cannot overflow.
struct Unrolled {
    const double* positions;
    std::int64_t n;  // >= 1
    double circumference;

    [[nodiscard]] double at(std::int64_t v) const noexcept {
        const std::int64_t q = lap_of(v, n);
        return static_cast<double>(q) * circumference + positions[v - q * n];
    }
};

// The ranks of the circular grid, by the unrolled index.
struct CircularRanks {
    const std::int32_t* ranks;
    std::int64_t n;  // >= 1 wherever a rank is read

    [[nodiscard]] std::int32_t at(std::int64_t v) const noexcept {
        return ranks[v - lap_of(v, n) * n];
    }

    // Offsets for N serve every window of N or fewer; a window wider than the circle is
    // counted instead. A window that does not cross the seam of the rank array holds a run of
    // it and takes the plain selection, which reads each rank without a residue.
    [[nodiscard]] double median(std::int64_t first, std::int64_t count,
                                std::int32_t* offsets) const noexcept {
        // One circle back when the window starts past the first: the same features, and an
        // offset that fits in int32.
        const std::int64_t from = first >= n ? first - n : first;
        const std::int64_t run = from < 0 ? from + n : from;
        if (run + count <= n)
            return window_median(ranks + run, static_cast<std::int32_t>(count), offsets);
        const rank_ctx ctx{ranks, static_cast<std::int32_t>(from), static_cast<std::int32_t>(n)};
        if (count > n) return wrapped_window_median(ctx, count);
        return window_median_c(ctx, static_cast<std::int32_t>(count), offsets);
    }
};

// The median of each window by a selection over its own ranks; any int32 ranks.
template <class Ranks>
class SelectedMedians {
public:
    // Reads every rank itself: the ranks as they are, whatever their population.
    static constexpr bool counts_held_ranks = false;

    // Scratch for N offsets; `first`, where the cursors start, is not needed.
    SelectedMedians(const Ranks& ranks, std::int64_t n, std::int64_t /*first*/) noexcept
        : ranks_(ranks), offsets_(static_cast<std::size_t>(n)) {}

    [[nodiscard]] bool ok() const noexcept { return offsets_.ok(); }

    void hold(std::int64_t /*first*/, std::int64_t /*last*/) noexcept {}

    // The median of the `count` (>= 1) ranks from index first on.
    [[nodiscard]] double median(std::int64_t first, std::int64_t count) const noexcept {
        return ranks_.median(first, count, offsets_.get());
    }

    // The lower middle rank of the same window, given its median: the median itself for an
    // odd count, else the largest held rank below it (one pass, the order of a selection).
    [[nodiscard]] std::int32_t lower_rank(std::int64_t first, std::int64_t count,
                                          double median) const noexcept {
        if (count % 2 == 1) return static_cast<std::int32_t>(median);
        std::int32_t lower = 0;
        for (std::int64_t v = first; v < first + count; ++v) {
            const std::int32_t r = ranks_.at(v);
            if (r <= median && r > lower) lower = r;
        }
        return lower;
    }

private:
    Ranks ranks_;
    Scratch<std::int32_t> offsets_;
};

// The median of each window from a Fenwick tree of the ranks between the cursors; ranks must
// lie in 1..N. A rank held twice (a circular window wider than the circle) counts twice.
template <class Ranks>
class SlidingMedians {
public:
    // Counts the held ranks in a tree: ranks renumbered within the features keep it small.
    static constexpr bool counts_held_ranks = true;

    // The tree holds ranks renumbered 1..n; the medians are of the ranks they stand for.
    void read_ranks_through(const std::int32_t* rank_of_local) noexcept { through_ = rank_of_local; }

    // A tree over 1..N; the cursors start at index `first`.
    SlidingMedians(const Ranks& ranks, std::int64_t n, std::int64_t first) noexcept
        : ranks_(ranks), counts_(n), first_(first), last_(first) {}

    [[nodiscard]] bool ok() const noexcept { return counts_.ok(); }

    // Holds the indices [first, last), nothing when last < first. The cursors only move
    // forward, so each index enters the tree once and leaves it at most once.
    void hold(std::int64_t first, std::int64_t last) noexcept {
        if (last < first) last = first;
        const std::int64_t drop_end = first < last_ ? first : last_;
        for (std::int64_t v = first_; v < drop_end; ++v) counts_.remove(ranks_.at(v));
        for (std::int64_t v = last_ > first ? last_ : first; v < last; ++v)
            counts_.add(ranks_.at(v));
        first_ = first;
        last_ = last;
    }

    // The median of the held ranks (count = last - first of the last hold, >= 1).
    [[nodiscard]] double median(std::int64_t /*first*/, std::int64_t count) const noexcept {
        const std::int32_t upper = kth(count / 2 + 1);
        if (count % 2 == 1) return static_cast<double>(upper);
        return mean_of_ranks(kth(count / 2), upper);
    }

    [[nodiscard]] std::int32_t lower_rank(std::int64_t /*first*/, std::int64_t count,
                                          double /*median*/) const noexcept {
        return kth((count + 1) / 2);
    }

private:
    [[nodiscard]] std::int32_t kth(std::int64_t k) const noexcept {
        const std::int32_t held = counts_.kth(k);
        return through_ != nullptr ? through_[held - 1] : held;
    }

    const std::int32_t* through_ = nullptr;
    Ranks ranks_;
    RankCounts counts_;
    std::int64_t first_;
    std::int64_t last_;
};

// The largest rank the features may hold: their population, or their count.
constexpr std::int64_t population_of(const Features& features) noexcept {
    const std::int64_t n = features.count < 0 ? 0 : features.count;
    return features.population > n ? features.population : n;
}

// The window rule: a linear window that sticks out is not tested, whatever it holds.
constexpr WindowStatus status_of(bool inside, std::int64_t count, std::int64_t n) noexcept {
    if (!inside) return WindowStatus::untested;
    if (count <= 0) return WindowStatus::empty;
    if (count >= n) return WindowStatus::untested;
    return WindowStatus::tested;
}

// Whether the medians got their memory; those that count ranks of the group's own numbering
// read each back as the run's rank.
template <class Medians>
[[nodiscard]] bool prepared(Medians& medians, const Features& features, bool local) noexcept {
    if (!medians.ok()) return false;
    if constexpr (Medians::counts_held_ranks)
        if (local) medians.read_ranks_through(features.rank_of_local);
    return true;
}

// Windows between two reads of the stop flag: a few microseconds of the grid's work at most.
inline constexpr std::int32_t windows_per_stop_read = 1024;

[[nodiscard]] inline bool stop_before(std::int32_t k, const common::StopFlag& stop) noexcept {
    return k % windows_per_stop_read == 0 && stop.requested();
}

template <class Medians>
double median_asked(const Medians& medians, MediansOf which, WindowStatus status,
                    std::int64_t first, std::int64_t count) noexcept {
    const bool asked =
        which == MediansOf::tested_windows ? status == WindowStatus::tested : count > 0;
    return asked ? medians.median(first, count) : std::numeric_limits<double>::quiet_NaN();
}

template <class Medians>
std::int32_t lower_rank_asked(const Medians& medians, MediansOf which, std::int64_t first,
                              std::int64_t count, double median) noexcept {
    if (which != MediansOf::every_held_window || count <= 0) return 0;
    return medians.lower_rank(first, count, median);
}

// The linear grid over [start, end]: a window that sticks out of it is not tested. Returns
// false, having visited no window, when the policy's scratch cannot be allocated; true when
// every window was visited or the stop flag ended the grid early.
template <template <class> class Median, class Visit>
bool lay_linear_grid(const Features& features, const WindowGrid& grid, MediansOf which,
                     Visit&& visit) noexcept {
    const std::int32_t n = features.count < 0 ? 0 : features.count;
    const bool local = Median<LinearRanks>::counts_held_ranks && features.local_ranks != nullptr;
    Median<LinearRanks> medians(LinearRanks{local ? features.local_ranks : features.ranks},
                                local ? n : population_of(features), 0);
    if (!prepared(medians, features, local)) return false;
    if (grid.windows <= 0) return true;

    const double* positions = features.positions;
    const double step = (grid.end - grid.start) / static_cast<double>(grid.windows);
    double centre = step * 0.5 + grid.start;
    // Both cursors only move forward over the whole scan, also past windows not tested.
    std::int32_t i = 0;
    std::int32_t j = 0;
    const common::StopFlag stop = common::stop_flag();
    for (std::int32_t k = 0; k < grid.windows; ++k) {
        if (stop_before(k, stop)) return true;
        const double half = grid.width * 0.5;
        const double lo = centre - half;
        const double hi = half + centre;
        while (i < n && positions[i] < lo) ++i;
        while (j < n && positions[j] < hi) ++j;
        const std::int32_t count = j - i;  // negative when the edges cross
        const WindowStatus status = status_of(lo >= grid.start && hi <= grid.end, count, n);
        medians.hold(i, j);
        const double median = median_asked(medians, which, status, i, count);
        visit(GridWindow{k, centre, lo, hi, count, status, median,
                         lower_rank_asked(medians, which, i, count, median)});
        centre += step;
    }
    return true;
}

// The circular grid: [start, end) is a circle and windows wrap; none sticks out. Returns
// as the linear grid does.
template <template <class> class Median, class Visit>
bool lay_circular_grid(const Features& features, const WindowGrid& grid, MediansOf which,
                       Visit&& visit) noexcept {
    const std::int64_t n = features.count < 0 ? 0 : features.count;
    const bool local = Median<CircularRanks>::counts_held_ranks && features.local_ranks != nullptr;
    Median<CircularRanks> medians(
        CircularRanks{local ? features.local_ranks : features.ranks, n},
        local ? n : population_of(features), -n);
    if (!prepared(medians, features, local)) return false;
    if (grid.windows <= 0) return true;

    const double circumference = grid.end - grid.start;
    const Unrolled unrolled{features.positions, n, circumference};
    const double step = circumference / static_cast<double>(grid.windows);
    double centre = step * 0.5 + grid.start;
    // Rounding can carry a centre past the end of the circle (the step of a range a few
    // subnormal units long rounds to nearly twice its value; some 1e8 additions drift by more
    // than half a step). Such a window holds copies one circle on, so the lower cursor may
    // run to 2N and the upper one to 3N: stopping them at N and 2N counted a window past
    // every copy as holding all N features.
    const std::int64_t i_end = 2 * n;
    const std::int64_t j_end = 3 * n;
    std::int64_t i = -n;
    std::int64_t j = 0;
    const common::StopFlag stop = common::stop_flag();
    for (std::int32_t k = 0; k < grid.windows; ++k) {
        if (stop_before(k, stop)) return true;
        const double half = grid.width * 0.5;
        const double lo = centre - half;
        const double hi = half + centre;
        // The bound is tested before the position is read: with N = 0 nothing is read.
        while (i < i_end && unrolled.at(i) < lo) ++i;
        while (j < j_end && unrolled.at(j) < hi) ++j;
        const std::int64_t count = j - i;  // negative when the edges cross
        const WindowStatus status = status_of(true, count, n);
        medians.hold(i, j);
        const double median = median_asked(medians, which, status, i, count);
        visit(GridWindow{k, centre, lo, hi, count, status, median,
                         lower_rank_asked(medians, which, i, count, median)});
        centre += step;
    }
    return true;
}

// A visitor for the scans that write p-values: the marker of a window not tested into both
// outputs, and tails(k, count, median) for a tested one.
template <class Tails>
auto marking_untested(double* p_upper, double* p_lower, Tails& tails) noexcept {
    return [p_upper, p_lower, &tails](const GridWindow& w) noexcept {
        if (w.status == WindowStatus::tested) {
            tails(w.index, static_cast<std::int32_t>(w.count), w.median);
        } else {
            mark(p_upper, p_lower, w.index, marker_of(w.status));
        }
    };
}

}  // namespace quorvel::positional
