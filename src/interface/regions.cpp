// Regions: the significant windows of a run merged where they overlap or touch and point the
// same way, in whole coordinates inside their group, each with one p (Simes over its windows)
// and one q (BH over the run's regions). A region, not a window, is what a user reads.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/checks.hpp"
#include "quorvel.hpp"

namespace quorvel {

using checks::fail;
using checks::text;

namespace {

// A region while windows are merged into it, in the grid's coordinates (a circular one may
// reach past either end of the range).
struct open_region {
    double lo;
    double hi;
    bool high;
    std::int64_t features;
    std::vector<double> p;  // its windows' p_two
};

bool significant(const region_window& w, double level) {
    return !std::isnan(w.q) && w.q <= level && w.direction != plot_class::untested;
}

// The regions of one group in grid order, merged along the grid.
std::vector<open_region> merge_group(std::span<const region_window> windows, double level) {
    std::vector<open_region> regions;
    for (const region_window& w : windows) {
        if (!significant(w, level)) continue;
        const bool high = w.direction == plot_class::high;
        if (!regions.empty() && regions.back().high == high && w.lo <= regions.back().hi) {
            open_region& r = regions.back();
            r.hi = std::max(r.hi, w.hi);
            r.features += w.features;
            r.p.push_back(w.p_two);
        } else {
            regions.push_back({w.lo, w.hi, high, w.features, {w.p_two}});
        }
    }
    return regions;
}

// On a circle the last region meets the first across the origin when it reaches the first's
// start one circle on: they are one region.
void join_across_origin(std::vector<open_region>& regions, double circumference) {
    if (regions.size() < 2) return;
    open_region& last = regions.back();
    const open_region& first = regions.front();
    if (last.high != first.high || last.hi < first.lo + circumference) return;
    last.hi = std::max(last.hi, first.hi + circumference);
    last.features += first.features;
    last.p.insert(last.p.end(), first.p.begin(), first.p.end());
    regions.erase(regions.begin());
}

// Simes' combination of a region's windows: min over i of m p_(i) / i.
double simes(std::vector<double> p) {
    std::sort(p.begin(), p.end());
    const auto m = static_cast<double>(p.size());
    double best = 1.0;
    for (std::size_t i = 0; i < p.size(); ++i)
        best = std::min(best, m * p[i] / static_cast<double>(i + 1));
    return best;
}

// The BED score of a region: 100 per decade of its q, at most 1000 (q 1e-10 or below).
std::int32_t score_of(double q) {
    if (!(q > 0)) return 1000;
    return static_cast<std::int32_t>(std::min(1000.0, std::round(-100.0 * std::log10(q))));
}

struct piece {
    std::int64_t start;
    std::int64_t end;
};

// The whole coordinates a region covers inside its group: one piece, or two for a circular
// region that crosses the origin (the part after the origin first).
std::vector<piece> pieces_of(const open_region& r, const region_group& g) {
    const auto first = static_cast<std::int64_t>(std::ceil(g.start));
    const auto last = static_cast<std::int64_t>(std::floor(g.end));
    auto lo = static_cast<std::int64_t>(std::floor(r.lo));
    auto hi = static_cast<std::int64_t>(std::ceil(r.hi));
    if (!g.circular) {
        lo = std::max(lo, first);
        hi = std::min(hi, last);
        if (lo >= hi) return {};
        return {{lo, hi}};
    }
    const std::int64_t length = last - first;
    if (length <= 0) return {};
    if (hi - lo >= length) return {{first, last}};
    // Bring the start onto the circle; the end follows it.
    const std::int64_t shift = ((lo - first) % length + length) % length + first - lo;
    lo += shift;
    hi += shift;
    if (hi <= last) return {{lo, hi}};
    return {{first, hi - length}, {lo, last}};
}

void check_region_groups(std::span<const region_window> windows,
                         std::span<const region_group> groups, double level) {
    checks::finite("level", level);
    if (!(level > 0 && level < 1))
        fail("level must lie between 0 and 1: " + checks::named("level") + " = " + text(level));
    if (groups.empty()) fail("groups must end with the end of the windows: no groups given");
    if (groups.front().first_window != 0 ||
        groups.back().first_window != static_cast<std::int64_t>(windows.size()))
        fail("groups must run from window 0 to the last: first_window " +
             text(groups.front().first_window) + " .. " + text(groups.back().first_window) +
             " for " + text(windows.size()) + " windows");
    for (std::size_t g = 1; g < groups.size(); ++g)
        if (groups[g].first_window < groups[g - 1].first_window)
            fail("groups must be in order of their windows: " + checks::element("groups", g) +
                 " starts at window " + text(groups[g].first_window) + " before " +
                 text(groups[g - 1].first_window));
}

}  // namespace

std::vector<region_line> find_regions(std::span<const region_window> windows,
                                      std::span<const region_group> groups, double level) {
    check_region_groups(windows, groups, level);
    struct found {
        std::int64_t group;
        open_region region;
        std::vector<piece> pieces;
    };
    std::vector<found> all;
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
        const auto first = static_cast<std::size_t>(groups[g].first_window);
        const auto end = static_cast<std::size_t>(groups[g + 1].first_window);
        std::vector<open_region> merged = merge_group(windows.subspan(first, end - first), level);
        if (groups[g].circular) join_across_origin(merged, groups[g].end - groups[g].start);
        for (open_region& r : merged) {
            std::vector<piece> pieces = pieces_of(r, groups[g]);
            if (!pieces.empty())
                all.push_back({static_cast<std::int64_t>(g), std::move(r), std::move(pieces)});
        }
    }
    std::vector<double> p(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) p[k] = simes(all[k].region.p);
    const std::vector<double> q = adjust_p(p, p_adjustment::bh);

    std::vector<region_line> lines;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const open_region& r = all[k].region;
        for (const piece& at : all[k].pieces)
            lines.push_back({all[k].group, at.start, at.end, static_cast<std::int64_t>(k), r.high,
                             static_cast<std::int64_t>(r.p.size()), r.features, p[k], q[k],
                             score_of(q[k])});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const region_line& a, const region_line& b) {
        return a.group != b.group ? a.group < b.group : a.start < b.start;
    });
    // Regions are numbered in the order their first line is written.
    std::vector<std::int64_t> number(all.size(), -1);
    std::int64_t next = 0;
    for (region_line& line : lines) {
        auto& n = number[static_cast<std::size_t>(line.region)];
        if (n < 0) n = next++;
        line.region = n;
    }
    return lines;
}

}  // namespace quorvel
