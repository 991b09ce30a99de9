// Windows whose bounds move freely: cut at the ends of a signal (edges = partial) or set by
// positions (windows over a coordinate or a time). Window j holds the samples lo_j .. hi_j - 1,
// both bounds non-decreasing in j, and reads the place its count of non-NaN values gives
// (window_reads.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quorvel.hpp"
#include "values/window_reads.hpp"

namespace quorvel::values {

// The bounds of the next `count` windows, in order: lo[i] and hi[i] for each.
class window_bounds {
public:
    virtual void next(std::size_t count, std::size_t* lo, std::size_t* hi) = 0;

protected:
    ~window_bounds() = default;
};

// out[j] for j = 0 .. count - 1 under o (o.nan decides only whether NaNs are left out: they are
// never counted). O is T, or real_t<T> where a window may read two places or yield NaN.
// Throws std::bad_alloc.
template <class T, class O>
void by_bounds(std::span<const T> x, const median_options& o, std::size_t count,
               window_bounds& bounds, O* out);

// The windows of samples first .. first + count - 1 of a linear signal of n, each the window of
// `w` samples that starts `lead` samples before its sample, cut to the signal.
class cut_windows final : public window_bounds {
public:
    cut_windows(std::size_t n, std::int32_t w, std::int64_t lead, std::size_t first) noexcept
        : n_(static_cast<std::int64_t>(n)), w_(w), lead_(lead),
          at_(static_cast<std::int64_t>(first)) {}

    void next(std::size_t count, std::size_t* lo, std::size_t* hi) override;

private:
    std::int64_t n_;
    std::int64_t w_;
    std::int64_t lead_;
    std::int64_t at_;
};

// Whether window positions of type P (double, or int64 ticks) are valid: finite, non-decreasing,
// as many as values; width above 0 (finite). Throws argument_error naming the offender.
template <class P>
void check_positions(std::size_t n, const position_window<P>& window);

// The windows over positions, as quorvel.hpp's running_median_by lays them.
template <class P>
class position_bounds final : public window_bounds {
public:
    position_bounds(const position_window<P>& window, alignment align) noexcept
        : p_(window.positions), width_(window.width), align_(align), closed_(window.closed) {}

    void next(std::size_t count, std::size_t* lo, std::size_t* hi) override;

private:
    bool after_lower(std::size_t s, std::size_t at) const noexcept;
    bool before_upper(std::size_t s, std::size_t at) const noexcept;

    std::span<const P> p_;
    P width_;
    alignment align_;
    closed_side closed_;
    std::size_t at_ = 0;
    std::size_t lo_ = 0;
    std::size_t hi_ = 0;
};

}  // namespace quorvel::values
