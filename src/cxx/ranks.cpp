// Conversions into ranks: values into a rank signal (the radix route of value_ranks.cpp),
// scores into feature ranks 1..N.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <numeric>
#include <random>

#include "checks.hpp"
#include "quorvel.hpp"
#include "value_ranks.hpp"

namespace quorvel {

using checks::element;
using checks::fail;
using checks::text;

namespace {

// Indices 0..n-1 ordered by value, equal values kept in index order: the radix ranks (the
// number of values below each, equal values sharing it) give every run of equal values its
// first slot, and the run is filled in index order. O(n), where a comparison sort of a
// million scores took most of a scan's time.
std::vector<std::size_t> order_by_value(std::span<const double> values) {
    // With values {3, 1, 3, 2}, below is {2, 0, 2, 1}: the two 3s share slot 2, and filled sends
    // the first to slot 2 and the second to slot 3, so order becomes {1, 3, 0, 2}.
    std::vector<std::int32_t> below(values.size());
    values::rank_into(values, below.data(), static_cast<double*>(nullptr));
    // filled[r] counts the members already placed of the run that starts at slot r; entries that
    // are no run's first slot stay 0.
    std::vector<std::int32_t> filled(values.size(), 0);
    std::vector<std::size_t> order(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        const auto r = static_cast<std::size_t>(below[k]);
        order[r + static_cast<std::size_t>(filled[r]++)] = k;
    }
    return order;
}

// A uniform draw from 0..bound-1 by rejection, so that a seed gives the same ranks whatever
// the standard library (its distributions are not specified bit for bit).
std::uint64_t uniform_below(std::mt19937_64& engine, std::uint64_t bound) {
    // limit is a multiple of bound, so the draws kept below it split evenly over the remainders;
    // taking the remainder of every draw would favour the small ones. For bound = 10 the last
    // digit of the 64-bit maximum is 5, so the six highest draws are thrown away. bound must not
    // be 0.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                                std::numeric_limits<std::uint64_t>::max() % bound;
    std::uint64_t draw;
    do draw = engine(); while (draw >= limit);
    return draw % bound;
}

// Fisher-Yates shuffle of every run of equal scores in the ordered indices.
void shuffle_ties(std::span<const double> scores, std::vector<std::size_t>& order,
                  std::uint64_t seed) {
    // One engine serves all runs in order, so the draws a run gets depend on the seed and on the
    // lengths of the tied runs before it.
    std::mt19937_64 engine(seed);
    for (std::size_t first = 0; first < order.size();) {
        std::size_t last = first + 1;
        while (last < order.size() && scores[order[last]] == scores[order[first]]) ++last;
        // k is the part of the run still open: its last slot swaps with one of the k slots
        // first..first + k - 1, itself included. A run of one score makes no draw.
        for (std::size_t k = last - first; k > 1; --k)
            std::swap(order[first + k - 1], order[first + uniform_below(engine, k)]);
        first = last;
    }
}

}  // namespace

namespace {

// NaN compares false with everything and so has no place in an order. Infinities do have one and
// pass; for integer types the body is empty.
template <class T>
void reject_nan(std::span<const T> values) {
    if constexpr (std::is_floating_point_v<T>) {
        for (std::size_t k = 0; k < values.size(); ++k)
            if (std::isnan(values[k]))
                fail("values must not be NaN: " + element("values", k) + " = nan");
    }
}

// The checks come before the ranking, so a refused argument leaves the caller's ranks and sorted
// unwritten.
template <class T>
void rank_values_checked(std::span<const T> values, std::span<std::int32_t> ranks,
                         std::span<T> sorted) {
    checks::checked_count("values", values.size());
    if (ranks.size() != values.size())
        fail("ranks must have one entry per value: " + text(ranks.size()) + " ranks, " +
             text(values.size()) + " values");
    // An empty sorted span means that the caller does not want the ordered values; it is turned
    // into a null pointer for the ranking.
    if (!sorted.empty() && sorted.size() != values.size())
        fail("sorted must have one entry per value: " + text(sorted.size()) + " sorted, " +
             text(values.size()) + " values");
    reject_nan(values);
    (void)quorvel::values::rank_into(values, ranks.data(), sorted.empty() ? nullptr : sorted.data());
}

// The owning form of rank_values_checked: it sizes both outputs itself, so there are no lengths to
// compare.
template <class T>
basic_rank_signal<T> ranks_of_values(std::span<const T> values) {
    basic_rank_signal<T> signal;
    checks::checked_count("values", values.size());
    reject_nan(values);
    // Both vectors need their full size before the call, which writes through bare pointers.
    signal.ranks.resize(values.size());
    signal.sorted.resize(values.size());
    (void)quorvel::values::rank_into(values, signal.ranks.data(), signal.sorted.data());
    return signal;
}

}  // namespace

rank_signal ranks_of(std::span<const double> values) { return ranks_of_values(values); }
basic_rank_signal<float> ranks_of(std::span<const float> values) { return ranks_of_values(values); }
basic_rank_signal<std::int32_t> ranks_of(std::span<const std::int32_t> values) {
    return ranks_of_values(values);
}
basic_rank_signal<std::int64_t> ranks_of(std::span<const std::int64_t> values) {
    return ranks_of_values(values);
}

void rank_values(std::span<const double> values, std::span<std::int32_t> ranks,
                 std::span<double> sorted) {
    rank_values_checked(values, ranks, sorted);
}
void rank_values(std::span<const float> values, std::span<std::int32_t> ranks,
                 std::span<float> sorted) {
    rank_values_checked(values, ranks, sorted);
}
void rank_values(std::span<const std::int32_t> values, std::span<std::int32_t> ranks,
                 std::span<std::int32_t> sorted) {
    rank_values_checked(values, ranks, sorted);
}
void rank_values(std::span<const std::int64_t> values, std::span<std::int32_t> ranks,
                 std::span<std::int64_t> sorted) {
    rank_values_checked(values, ranks, sorted);
}

template <class T>
T basic_rank_signal<T>::value_of(std::int32_t r) const {
    // The sign is tested first because a negative rank cast to size_t would become a huge index.
    // The message subtracts in 64-bit signed numbers, so an empty signal reads 0..-1 rather than a
    // wrapped size.
    if (r < 0 || static_cast<std::size_t>(r) >= sorted.size())
        fail("rank must lie in 0.." + text(static_cast<std::int64_t>(sorted.size()) - 1) +
             ": rank = " + text(r));
    return sorted[static_cast<std::size_t>(r)];
}

// Works like value_of for a whole list, but the error also names the entry at fault. Ranks may
// repeat and come in any order.
template <class T>
std::vector<T> basic_rank_signal<T>::values_of(std::span<const std::int32_t> rs) const {
    std::vector<T> out(rs.size());
    for (std::size_t k = 0; k < rs.size(); ++k) {
        if (rs[k] < 0 || static_cast<std::size_t>(rs[k]) >= sorted.size())
            fail("ranks must lie in 0.." + text(static_cast<std::int64_t>(sorted.size()) - 1) +
                 ": " + element("ranks", k) + " = " + text(rs[k]));
        out[k] = sorted[static_cast<std::size_t>(rs[k])];
    }
    return out;
}

// The member templates are defined in this source file, so other translation units link against
// these instantiations; a new value type needs a line here.
template struct basic_rank_signal<double>;
template struct basic_rank_signal<float>;
template struct basic_rank_signal<std::int32_t>;
template struct basic_rank_signal<std::int64_t>;

// The result is a permutation of 1..N even with ties, as scan requires. Scores {0.5, 0.2, 0.5}
// give {2, 1, 3} by position; random may also give {3, 1, 2}.
std::vector<std::int32_t> feature_ranks(std::span<const double> scores, tie_break ties,
                                        std::uint64_t seed) {
    // An enum can hold a value outside its enumerators after a cast, which would otherwise pass
    // for position.
    if (ties != tie_break::position && ties != tie_break::random)
        checks::fail("ties must be position or random: ties = " +
                     checks::text(static_cast<int>(ties)));
    checks::checked_count("scores", scores.size());
    checks::all_finite("scores", scores);
    std::vector<std::size_t> order = order_by_value(scores);
    if (ties == tie_break::random) shuffle_ties(scores, order, seed);
    std::vector<std::int32_t> ranks(scores.size());
    // Inverts the order: order[k] is the feature in place k, so that feature gets rank k + 1.
    for (std::size_t k = 0; k < order.size(); ++k) ranks[order[k]] = static_cast<std::int32_t>(k + 1);
    return ranks;
}

}  // namespace quorvel
