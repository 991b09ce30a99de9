// Which counters of a counting table are nonzero, as a tree of 64-bit words, so that the
// median's walk to the next nonzero counter costs a few word reads however many empty
// counters it passes (on a sparse table it passes about n / w of them a step).
//
// Bit v of level 0 is set exactly when counter v is nonzero. Bit j of level l + 1 is set at
// least when word j of level l is nonzero: a counter that becomes nonzero sets its bit on
// every level, but one that becomes zero clears only its level-0 bit, and a stale bit above
// is cleared when a search finds the word below it empty. Each stale bit costs at most one
// wasted look, so a search stays a few word reads on average, and an update stays a handful
// of operations with no branch.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quorvel::median {

// A table of up to INT32_MAX counters has at most six levels (64^6 > 2^31).
constexpr std::int32_t most_tree_levels = 6;

struct OccupancyTree {
    std::uint64_t* level[most_tree_levels];
    std::int32_t levels;
};

// Words on level l of the tree over n >= 1 counters, with one more word of zeros past the
// end of each level so that a search may read one word past the last bit.
[[nodiscard]] inline std::size_t tree_level_words(std::int32_t n, std::int32_t l) noexcept {
    std::size_t bits = static_cast<std::size_t>(n);
    for (std::int32_t i = 0; i <= l; ++i) bits = (bits + 63) / 64;
    return bits + 1;
}

// Levels of the tree over n >= 1 counters: the top level holds one word of bits.
[[nodiscard]] inline std::int32_t tree_levels(std::int32_t n) noexcept {
    std::int32_t levels = 1;
    while (tree_level_words(n, levels - 1) > 2) ++levels;
    return levels;
}

// Words of all levels together: the scratch a tree over n >= 1 counters needs.
[[nodiscard]] inline std::size_t tree_words(std::int32_t n) noexcept {
    std::size_t words = 0;
    for (std::int32_t l = 0; l < tree_levels(n); ++l) words += tree_level_words(n, l);
    return words;
}

// Lays an empty tree over `words` (tree_words(n) of them): every counter zero.
inline OccupancyTree empty_tree(std::uint64_t* words, std::int32_t n) noexcept {
    OccupancyTree tree{};
    tree.levels = tree_levels(n);
    for (std::int32_t l = 0; l < tree.levels; ++l) {
        tree.level[l] = words;
        const std::size_t count = tree_level_words(n, l);
        for (std::size_t i = 0; i < count; ++i) words[i] = 0;
        words += count;
    }
    return tree;
}

// Counter v has become nonzero.
inline void tree_set(OccupancyTree& tree, std::int32_t v) noexcept {
    auto j = static_cast<std::uint32_t>(v);
    for (std::int32_t l = 0; l < tree.levels; ++l) {
        tree.level[l][j >> 6] |= std::uint64_t{1} << (j & 63);
        j >>= 6;
    }
}

// Counter v has become zero: only its level-0 bit is cleared.
inline void tree_clear(OccupancyTree& tree, std::int32_t v) noexcept {
    const auto j = static_cast<std::uint32_t>(v);
    tree.level[0][j >> 6] &= ~(std::uint64_t{1} << (j & 63));
}

// The first nonzero counter at or after `from`; one must exist. The search climbs while the
// rest of a word is empty and then descends through the lowest set bits; a set bit whose word
// below turns out empty is cleared on the way and the search goes on after it.
[[nodiscard]] inline std::int32_t tree_next(OccupancyTree& tree, std::int32_t from) noexcept {
    auto i = static_cast<std::uint32_t>(from);
    std::int32_t l = 0;
    for (;;) {
        std::uint64_t* word = tree.level[l] + (i >> 6);
        const std::uint64_t bits = *word & (~std::uint64_t{0} << (i & 63));
        if (bits != 0) {
            i = (i & ~std::uint32_t{63}) | static_cast<std::uint32_t>(std::countr_zero(bits));
            if (l == 0) return static_cast<std::int32_t>(i);
            --l;  // into the word below: all of it
            i <<= 6;
            continue;
        }
        if (l + 1 < tree.levels && *word == 0) {
            // The bit above this word may be stale; a clear one stays clear.
            const std::uint32_t at = i >> 6;
            tree.level[l + 1][at >> 6] &= ~(std::uint64_t{1} << (at & 63));
        }
        i = (i >> 6) + 1;
        ++l;
    }
}

// The last nonzero counter at or before `from`; one must exist. The mirror of tree_next.
[[nodiscard]] inline std::int32_t tree_previous(OccupancyTree& tree, std::int32_t from) noexcept {
    auto i = static_cast<std::uint32_t>(from);
    std::int32_t l = 0;
    for (;;) {
        std::uint64_t* word = tree.level[l] + (i >> 6);
        const std::uint64_t bits = *word & (~std::uint64_t{0} >> (63 - (i & 63)));
        if (bits != 0) {
            i = (i & ~std::uint32_t{63}) |
                static_cast<std::uint32_t>(63 - std::countl_zero(bits));
            if (l == 0) return static_cast<std::int32_t>(i);
            --l;  // into the word below: all of it
            i = (i << 6) | 63;
            continue;
        }
        if (l + 1 < tree.levels && *word == 0) {
            const std::uint32_t at = i >> 6;
            tree.level[l + 1][at >> 6] &= ~(std::uint64_t{1} << (at & 63));
        }
        i = (i >> 6) - 1;
        ++l;
    }
}

}  // namespace quorvel::median
