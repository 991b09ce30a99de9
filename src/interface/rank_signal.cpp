// Values into a rank signal, checked: the radix ranks of values/value_ranks.cpp and the sorted
// values that map a rank back.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "common/checks.hpp"
#include "quorvel.hpp"
#include "values/value_ranks.hpp"

namespace quorvel {

using checks::element;
using checks::fail;
using checks::text;

namespace {

// For integer T the body compiles away, so callers can run this for each value type at no cost.
// For double and float it stops at the first NaN and names its index. NaN compares false with
// every number, so it has no place in a sorted order and must be refused before ranking;
// infinities pass.
template <class T>
void reject_nan(std::span<const T> values) {
    if constexpr (std::is_floating_point_v<T>) {
        for (std::size_t k = 0; k < values.size(); ++k)
            if (std::isnan(values[k]))
                fail("values must not be NaN: " + element("values", k) + " = nan");
    }
}

template <class T>
void rank_values_checked(std::span<const T> values, std::span<std::int32_t> ranks,
                         std::span<T> sorted) {
    checks::checked_count("values", values.size());
    // rank_into gets bare pointers and no lengths, so a short span has to be caught here.
    if (ranks.size() != values.size())
        fail("ranks must have one entry per value: " + text(ranks.size()) + " ranks, " +
             text(values.size()) + " values");
    // An empty sorted means the caller does not want the sorted values; it becomes a null pointer
    // in the call below.
    if (!sorted.empty() && sorted.size() != values.size())
        fail("sorted must have one entry per value: " + text(sorted.size()) + " sorted, " +
             text(values.size()) + " values");
    reject_nan(values);
    (void)quorvel::values::rank_into(values, ranks.data(), sorted.empty() ? nullptr : sorted.data());
}

template <class T>
basic_rank_signal<T> ranks_of_values(std::span<const T> values) {
    basic_rank_signal<T> signal;
    checks::checked_count("values", values.size());
    reject_nan(values);
    // Both vectors get their full size before data() is taken, since rank_into fills them through
    // pointers.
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

// Maps a rank back by indexing sorted: with 3 sorted values, ranks 0 to 2 pass and 3 is refused.
// An empty sorted refuses every rank; the size is made signed before 1 is taken off, so the
// message then says 0..-1 instead of a huge wrapped number.
template <class T>
T basic_rank_signal<T>::value_of(std::int32_t r) const {
    if (r < 0 || static_cast<std::size_t>(r) >= sorted.size())
        fail("rank must lie in 0.." + text(static_cast<std::int64_t>(sorted.size()) - 1) +
             ": rank = " + text(r));
    return sorted[static_cast<std::size_t>(r)];
}

template <class T>
std::vector<T> basic_rank_signal<T>::values_of(std::span<const std::int32_t> rs) const {
    std::vector<T> out(rs.size());
    // Checks and copies in one pass, keeping the order and the repeats of rs. The first bad rank
    // ends the call, and the partly filled vector is dropped.
    for (std::size_t k = 0; k < rs.size(); ++k) {
        if (rs[k] < 0 || static_cast<std::size_t>(rs[k]) >= sorted.size())
            fail("ranks must lie in 0.." + text(static_cast<std::int64_t>(sorted.size()) - 1) +
                 ": " + element("ranks", k) + " = " + text(rs[k]));
        out[k] = sorted[static_cast<std::size_t>(rs[k])];
    }
    return out;
}

// The member templates are defined in this file, so each value type needs its instantiation here
// to be linkable from elsewhere.
template struct basic_rank_signal<double>;
template struct basic_rank_signal<float>;
template struct basic_rank_signal<std::int32_t>;
template struct basic_rank_signal<std::int64_t>;

}  // namespace quorvel
