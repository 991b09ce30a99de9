// The ranks a sliding window holds, counted in a Fenwick tree over 1..N: a rank enters or
// leaves in O(log N) and the k-th smallest held rank is one descent of the tree. Windows that
// slide over sorted features then cost O(log N) per feature passed plus one descent per
// median, instead of a selection over every feature of every window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/scratch.hpp"

namespace quorvel::positional {

class RankCounts {
public:
    // Room for ranks 1..n (n >= 0); ok() is false when there is none.
    explicit RankCounts(std::int64_t n) noexcept
        : tree_(static_cast<std::size_t>(n) + 1), n_(n) {
        if (!tree_.ok()) return;
        for (std::int64_t at = 0; at <= n_; ++at) tree_[static_cast<std::size_t>(at)] = 0;
        while (top_ * 2 <= n_) top_ *= 2;
    }

    [[nodiscard]] bool ok() const noexcept { return tree_.ok(); }

    // Ranks must lie in 1..n.
    void add(std::int32_t rank) noexcept { change(rank, 1); }
    void remove(std::int32_t rank) noexcept { change(rank, -1); }

    // The k-th smallest held rank, a rank held twice counting twice (1 <= k <= held).
    [[nodiscard]] std::int32_t kth(std::int64_t k) const noexcept {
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
        for (std::int64_t at = rank; at <= n_; at += at & -at)
            tree_[static_cast<std::size_t>(at)] += by;
    }

    Scratch<std::int32_t> tree_;  // tree_[0] unused
    std::int64_t n_;
    std::int64_t top_ = 1;  // the largest power of two <= n (1 when n < 2)
};

}  // namespace quorvel::positional
