// The radix ranks against ranks from a stable sort, on the four element types, with the
// values that break a careless key: both zeros, infinities, the extremes of the integer types,
// subnormals, runs of duplicates; below and above the size where the radix sort takes over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "quorvel.hpp"

namespace quorvel {
namespace {

// Compares the library's ranks_of with ranks taken from an ordinary stable sort. awkward_values
// draws a reproducible signal rich in edge values and duplicates, stable_sort_ranks gives the
// expected ranks, and check_ranks compares these and then the sorted values. The tests run this
// over four element types and a range of sizes, then add constant and narrow signals and the
// refusals.
template <class T>
std::vector<std::int32_t> stable_sort_ranks(const std::vector<T>& v) {
    std::vector<std::size_t> order(v.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    std::vector<std::int32_t> rank(v.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const bool tie = k > 0 && v[order[k]] == v[order[k - 1]];
        rank[order[k]] = tie ? rank[order[k - 1]] : static_cast<std::int32_t>(k);
    }
    return rank;
}

template <class T>
std::vector<T> awkward_values(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    using lim = std::numeric_limits<T>;
    std::vector<T> special;
    if constexpr (std::is_floating_point_v<T>) {
        // For floating types lim::min() is the smallest positive normal number, not the most
        // negative one, so lowest() is listed as well; the two denorm_min() entries are subnormal.
        special = {T(0),
                   -T(0),
                   lim::infinity(),
                   -lim::infinity(),
                   lim::max(),
                   lim::lowest(),
                   lim::denorm_min(),
                   -lim::denorm_min(),
                   lim::min(),
                   T(1),
                   T(-1)};
    } else {
        special = {lim::min(), lim::max(), T(0), T(-1), T(1), static_cast<T>(lim::min() + 1)};
    }
    std::vector<T> v(n);
    std::normal_distribution<double> normal(0.0, 1e3);
    std::uniform_int_distribution<int> pick(0, 9);
    for (std::size_t k = 0; k < n; ++k) {
        // About one value in ten is special and two in ten repeat one of the last five; the rest
        // are random. At k = 0 there is nothing to repeat, so a random value is taken, and min(k,
        // 5) keeps the index from going below 0.
        const int kind = pick(rng);
        if (kind == 0)
            v[k] = special[rng() % special.size()];
        else if (kind < 3 && k > 0)
            v[k] = v[k - 1 - rng() % std::min<std::size_t>(k, 5)];  // a recent duplicate
        else if constexpr (std::is_floating_point_v<T>)
            v[k] = static_cast<T>(normal(rng));
        else
            v[k] = static_cast<T>(rng());
    }
    return v;
}

template <class T>
void check_ranks(std::size_t n, std::uint64_t seed) {
    const std::vector<T> v = awkward_values<T>(n, seed);
    const basic_rank_signal<T> s = ranks_of(std::span<const T>(v));
    // A failed ASSERT here returns from check_ranks alone, so the caller still goes on to the next
    // type and size.
    ASSERT_EQ(s.ranks, stable_sort_ranks(v)) << "n = " << n;
    std::vector<T> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(s.sorted.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        // This accepts a zero of either sign, since std::sort may leave -0.0 in the expected
        // values; the check below then requires every zero to be positive.
        ASSERT_TRUE(s.sorted[k] == sorted[k]) << k;
        if constexpr (std::is_floating_point_v<T>) {
            ASSERT_FALSE(s.sorted[k] == 0 && std::signbit(s.sorted[k])) << k;
        }
        ASSERT_TRUE(s.value_of(s.ranks[k]) == v[k]) << k;
    }
}

TEST(RankValues, MatchStableSortRanksOnEveryType) {
    // With 70000 values the ranks can pass 65535 and no longer fit in 16 bits.
    for (std::size_t n : {1u, 2u, 7u, 511u, 512u, 3000u, 70000u}) {
        check_ranks<double>(n, n);
        check_ranks<float>(n, n + 1);
        check_ranks<std::int32_t>(n, n + 2);
        check_ranks<std::int64_t>(n, n + 3);
    }
}

TEST(RankValues, ConstantAndNarrowSignalsSkipPassesAndStillRank) {
    // Every digit pass but one (or none) moves nothing.
    std::vector<double> same(5000, -0.0);
    // Equal to all the others but with different bits, so a key taken from the raw bits would give
    // it a rank of its own.
    same[17] = 0.0;
    EXPECT_EQ(ranks_of(same).ranks, std::vector<std::int32_t>(5000, 0));
    // The values are 0..999 shifted up by 40, so they differ in bits 40 to 49 alone, and each
    // occurs five times.
    std::vector<std::int64_t> narrow(5000);
    for (std::size_t k = 0; k < narrow.size(); ++k)
        narrow[k] = static_cast<std::int64_t>((k * 7919) % 1000) << 40;
    EXPECT_EQ(ranks_of(std::span<const std::int64_t>(narrow)).ranks, stable_sort_ranks(narrow));
}

TEST(RankValues, NaNIsRefusedNamingItsIndex) {
    std::vector<float> v(1000, 1.0f);
    v[613] = std::numeric_limits<float>::quiet_NaN();
    try {
        (void)ranks_of(std::span<const float>(v));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "values must not be NaN: values[613] = nan");
    }
    // Two values with room for three ranks: a mismatch in size is refused too.
    std::vector<std::int32_t> ranks(3);
    EXPECT_THROW(rank_values(std::vector<double>{1, 2}, ranks, {}), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
