// The answer of a run read over all its windows: the two-sided p of a window, the adjustment
// of every window's p for the number tested, the threshold it implies and the windows laid by
// a step. Every host calls these, so a q-value has the same bits in the tool, Python, R and a
// dask driver: the p-values are sorted with their index as the tie-break and every product and
// quotient is formed in one written order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "common/checks.hpp"
#include "quorvel.hpp"

namespace quorvel {

using checks::fail;
using checks::text;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

void check_p_values(std::span<const double> p) {
    for (std::size_t k = 0; k < p.size(); ++k)
        if (!std::isnan(p[k]) && !(p[k] >= 0 && p[k] <= 1))
            fail("p must hold p-values in [0, 1] or NaN (not tested): " + checks::element("p", k) +
                 " = " + text(p[k]));
}

// The indices of the p-values that were tested, in increasing order of p (ties by index), in
// 32 bits where they fit: the scratch of a run of ten million windows is 40 MB, not 80.
template <class Index>
std::vector<Index> tested_in_order(std::span<const double> p) {
    std::vector<Index> order;
    order.reserve(p.size());
    for (std::size_t k = 0; k < p.size(); ++k)
        if (!std::isnan(p[k])) order.push_back(static_cast<Index>(k));
    std::sort(order.begin(), order.end(), [&](Index a, Index b) {
        const double pa = p[a];
        const double pb = p[b];
        return pa < pb || (pa == pb && a < b);
    });
    return order;
}

std::int64_t tested_count(std::span<const double> p) {
    return static_cast<std::int64_t>(
        std::count_if(p.begin(), p.end(), [](double v) { return !std::isnan(v); }));
}

// c(m) = 1 + 1/2 + ... + 1/m, summed in that order.
double harmonic(std::int64_t m) {
    double c = 0;
    for (std::int64_t i = 1; i <= m; ++i) c += 1.0 / static_cast<double>(i);
    return c;
}

// q_(i) = min over j >= i of min(1, factor p_(j) / j): BH with factor m, BY with m c(m).
// Each q is written where its p was read last, so q may be p itself.
template <class Index>
void step_up_with(std::span<const double> p, double factor, std::span<double> q) {
    const std::vector<Index> order = tested_in_order<Index>(p);
    for (std::size_t k = 0; k < q.size(); ++k)
        if (std::isnan(p[k])) q[k] = nan;
    double running = 1.0;
    for (std::size_t i = order.size(); i-- > 0;) {
        const double v = factor * p[order[i]] / static_cast<double>(i + 1);
        running = std::min(running, std::min(1.0, v));
        q[order[i]] = running;
    }
}

void step_up(std::span<const double> p, double factor, std::span<double> q) {
    if (p.size() <= std::numeric_limits<std::uint32_t>::max())
        step_up_with<std::uint32_t>(p, factor, q);
    else
        step_up_with<std::size_t>(p, factor, q);
}

}  // namespace

double two_sided_p(double p_upper, double p_lower) noexcept {
    if (std::isnan(p_upper) || std::isnan(p_lower)) return nan;
    return std::min(1.0, 2.0 * std::min(p_upper, p_lower));
}

std::string_view name_of(p_adjustment how) {
    switch (how) {
        case p_adjustment::bh: return "bh";
        case p_adjustment::by: return "by";
        case p_adjustment::bonferroni: return "bonferroni";
        case p_adjustment::none: return "none";
    }
    return "unknown";
}

p_adjustment p_adjustment_named(std::string_view name) {
    for (p_adjustment how :
         {p_adjustment::bh, p_adjustment::by, p_adjustment::bonferroni, p_adjustment::none})
        if (name == name_of(how)) return how;
    fail("adjust must be bh, by, bonferroni or none: adjust = " + std::string(name));
}

void adjust_p(std::span<const double> p, p_adjustment how, std::span<double> q) {
    if (q.size() != p.size())
        fail("q must have one entry per p-value: " + text(q.size()) + " q, " + text(p.size()) +
             " p");
    check_p_values(p);
    const auto m = static_cast<double>(tested_count(p));
    switch (how) {
        case p_adjustment::bh: return step_up(p, m, q);
        case p_adjustment::by:
            return step_up(p, m * harmonic(static_cast<std::int64_t>(m)), q);
        case p_adjustment::bonferroni:
            for (std::size_t k = 0; k < p.size(); ++k)
                q[k] = std::isnan(p[k]) ? nan : std::min(1.0, m * p[k]);
            return;
        case p_adjustment::none:
            std::copy(p.begin(), p.end(), q.begin());
            return;
    }
    fail("adjust must be bh, by, bonferroni or none: adjust = " +
         text(static_cast<std::int32_t>(how)));
}

std::vector<double> adjust_p(std::span<const double> p, p_adjustment how) {
    std::vector<double> q(p.size());
    adjust_p(p, how, q);
    return q;
}

double adjusted_threshold(std::span<const double> p, std::span<const double> q,
                          p_adjustment how, double level) {
    if (q.size() != p.size())
        fail("q must have one entry per p-value: " + text(q.size()) + " q, " + text(p.size()) +
             " p");
    checks::finite("level", level);
    if (!(level > 0 && level < 1))
        fail("level must lie between 0 and 1: " + checks::named("level") + " = " + text(level));
    double largest = -1;
    for (std::size_t k = 0; k < p.size(); ++k)
        if (!std::isnan(p[k]) && !std::isnan(q[k]) && q[k] <= level) largest = std::max(largest, p[k]);
    return largest >= 0 ? largest : threshold_of_none(tested_count(p), how, level);
}

double threshold_of_none(std::int64_t tested, p_adjustment how, double level) {
    checks::finite("level", level);
    if (!(level > 0 && level < 1))
        fail("level must lie between 0 and 1: " + checks::named("level") + " = " + text(level));
    if (tested <= 0 || how == p_adjustment::none) return level;
    const auto windows = static_cast<double>(tested);
    return how == p_adjustment::by ? level / (windows * harmonic(tested)) : level / windows;
}

std::int32_t windows_for_step(double length, double step) {
    checks::finite("length", length);
    checks::finite("step", step);
    if (!(length > 0)) fail("length must be above 0: " + checks::named("length") + " = " + text(length));
    if (!(step > 0)) fail("step must be above 0: " + checks::named("step") + " = " + text(step));
    const double windows = std::max(1.0, std::round(length / step));
    if (!(windows <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        fail("step must leave at most 2147483647 windows: " + checks::named("step") + " = " +
             text(step) + " over a length of " + text(length));
    return static_cast<std::int32_t>(windows);
}

track_interval track_interval_of(double start, double end, std::int32_t windows, std::int32_t k) {
    if (!(start < end) || windows < 1 || k < 0 || k >= windows)
        fail("windows must be at least 1 and k one of them on a range start < end: start = " +
             text(start) + ", end = " + text(end) + ", windows = " + text(windows) +
             ", k = " + text(k));
    const double step = (end - start) / static_cast<double>(windows);
    const auto edge = [&](std::int32_t i) {
        return i == windows ? std::ceil(end)
                            : std::floor(start + static_cast<double>(i) * step);
    };
    track_interval cell{static_cast<std::int64_t>(edge(k)), static_cast<std::int64_t>(edge(k + 1))};
    if (cell.end < cell.start) cell.end = cell.start;
    return cell;
}

double track_value(double p_two) noexcept {
    if (std::isnan(p_two)) return nan;
    return -std::log10(std::max(p_two, 1e-300));
}

}  // namespace quorvel
