// The ranks a sliding window holds, counted in a Fenwick tree over 1..N: a rank enters or
// leaves in O(log N) and the k-th smallest held rank is one descent of the tree. Windows
// that slide over sorted features then cost O(log N) per feature passed plus one descent per
// median, instead of a selection over every feature of every window.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvel::detail {

class rank_counts {
public:
    // Room for ranks 1..n (n >= 0); throws std::bad_alloc when there is none.
    explicit rank_counts(std::int32_t n) : tree_(static_cast<std::size_t>(n) + 1, 0), n_(n) {
        while (top_ * 2 <= static_cast<std::int64_t>(n_)) top_ *= 2;
    }

    void add(std::int32_t rank) noexcept { change(rank, 1); }
    void remove(std::int32_t rank) noexcept { change(rank, -1); }

    // The k-th smallest held rank, counting a rank held twice twice (1 <= k <= held).
    std::int32_t kth(std::int64_t k) const noexcept {
        std::int64_t at = 0;
        for (std::int64_t bit = top_; bit > 0; bit /= 2) {
            const std::int64_t next = at + bit;
            if (next <= n_ && tree_[static_cast<std::size_t>(next)] < k) {
                at = next;
                k -= tree_[static_cast<std::size_t>(next)];
            }
        }
        return static_cast<std::int32_t>(at + 1);
    }

private:
    void change(std::int32_t rank, std::int32_t by) noexcept {
        for (std::int64_t at = rank; at <= n_; at += at & -at) tree_[static_cast<std::size_t>(at)] += by;
    }

    std::vector<std::int32_t> tree_;  // tree_[0] unused
    std::int64_t n_;
    std::int64_t top_ = 1;  // the largest power of two <= n (1 when n < 1)
};

// The features held between two forward-only cursors, [first, last) in some index order
// (the unrolled index of the circle included), as they move, and the median of those held.
template <class RankAt>
class sliding_ranks {
public:
    sliding_ranks(std::int32_t n, std::int64_t first, RankAt rank_at)
        : counts_(n), first_(first), last_(first), rank_at_(rank_at) {}

    // Holds [first, last) (nothing when last < first); first and max(first, last) never
    // move back.
    void hold(std::int64_t first, std::int64_t last) noexcept {
        if (last < first) last = first;
        const std::int64_t drop_end = first < last_ ? first : last_;
        for (std::int64_t v = first_; v < drop_end; ++v) counts_.remove(rank_at_(v));
        for (std::int64_t v = last_ > first ? last_ : first; v < last; ++v) counts_.add(rank_at_(v));
        first_ = first;
        last_ = last;
    }

    std::int64_t held() const noexcept { return last_ - first_; }

    // The middle rank, or the exact mean of the two middle ranks (held() >= 1).
    double median() const noexcept {
        const std::int64_t c = held();
        if (c % 2 == 1) return static_cast<double>(counts_.kth((c + 1) / 2));
        const std::int64_t below = counts_.kth(c / 2);
        const std::int64_t above = counts_.kth(c / 2 + 1);
        return static_cast<double>(below + above) * 0.5;
    }

private:
    rank_counts counts_;
    std::int64_t first_;
    std::int64_t last_;
    RankAt rank_at_;
};

// The same interface over a selection per window, for grids whose windows barely overlap:
// there every feature would enter and leave the tree for about one median, and a selection
// over the window's own ranks costs less.
template <class RankAt>
class selected_ranks {
public:
    selected_ranks(std::int32_t n, std::int64_t first, RankAt rank_at)
        : scratch_(static_cast<std::size_t>(n)), first_(first), last_(first), rank_at_(rank_at) {}

    void hold(std::int64_t first, std::int64_t last) noexcept {
        first_ = first;
        last_ = last < first ? first : last;
    }

    std::int64_t held() const noexcept { return last_ - first_; }

    double median() {
        const std::int64_t c = held();
        // Only a circular window wider than the circle holds more than N.
        if (static_cast<std::size_t>(c) > scratch_.size()) scratch_.resize(static_cast<std::size_t>(c));
        const auto begin = scratch_.begin();
        const auto end = begin + c;
        for (std::int64_t t = 0; t < c; ++t) scratch_[static_cast<std::size_t>(t)] = rank_at_(first_ + t);
        const auto mid = begin + c / 2;
        std::nth_element(begin, mid, end);
        if (c % 2 == 1) return static_cast<double>(*mid);
        const std::int64_t below = *std::max_element(begin, mid);
        return static_cast<double>(below + *mid) * 0.5;
    }

private:
    std::vector<std::int32_t> scratch_;
    std::int64_t first_;
    std::int64_t last_;
    RankAt rank_at_;
};

}  // namespace quorvel::detail
