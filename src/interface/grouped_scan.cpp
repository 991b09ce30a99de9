// The scan of a run of many groups: every group is scanned as scan() scans it alone (its range,
// its defaults, its checks), with its ranks drawn in the run's scope, and a message about a
// group names it and the feature by its index in the whole run. Groups run on several threads
// with the bits of one: nothing a group's scan computes depends on another group.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/cancelled.hpp"
#include "common/checks.hpp"
#include "interface/blocks.hpp"
#include "interface/scan_request.hpp"
#include "quorvel.hpp"

namespace quorvel {

using checks::element;
using checks::fail;
using checks::text;

namespace {

// Runs f; a complaint about the group's own arrays is made about group g of the run, with the
// feature's index in the run's arrays.
template <class F>
auto within_group(std::size_t g, std::int64_t offset, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const argument_error& e) {
        const std::string marked = e.rewritten([&](const argument_reference& r) {
            const bool per_feature =
                r.name == "positions" || r.name == "scores" || r.name == "ranks";
            if (per_feature && r.index >= 0)
                return element(r.name, static_cast<std::size_t>(r.index + offset));
            return checks::named(r.name);
        });
        fail(element("groups", g) + ": " + marked);
    }
}

void check_groups(const feature_groups& groups) {
    const std::size_t n = groups.positions.size();
    if (groups.scores.size() != n)
        fail("scores must have one entry per position: " + text(groups.scores.size()) +
             " scores, " + text(n) + " positions");
    if (groups.offsets.size() < 2)
        fail("offsets must hold the first feature of every group and the end: " +
             text(groups.offsets.size()) + " offsets");
    if (groups.offsets.front() != 0 || groups.offsets.back() != static_cast<std::int64_t>(n))
        fail("offsets must run from 0 to the number of features " + text(n) + ": " +
             element("offsets", 0) + " = " + text(groups.offsets.front()) + ", " +
             element("offsets", groups.offsets.size() - 1) + " = " +
             text(groups.offsets.back()));
    for (std::size_t g = 1; g < groups.offsets.size(); ++g)
        if (groups.offsets[g] < groups.offsets[g - 1])
            fail("offsets must be non-decreasing: " + element("offsets", g) + " = " +
                 text(groups.offsets[g]) + " < " + element("offsets", g - 1) + " = " +
                 text(groups.offsets[g - 1]));
    const std::size_t count = groups.offsets.size() - 1;
    if (!groups.lengths.empty() && groups.lengths.size() != count)
        fail("lengths must have one entry per group: " + text(groups.lengths.size()) +
             " lengths, " + text(count) + " groups");
    for (std::size_t g = 0; g < groups.lengths.size(); ++g)
        if (!std::isfinite(groups.lengths[g]) || !(groups.lengths[g] > 0))
            fail("lengths must be finite and above 0: " + element("lengths", g) + " = " +
                 text(groups.lengths[g]));
}

// The request of one group before its range is known: its length, and one window standing for
// the count a step gives.
scan_request group_request(const feature_groups& groups, const grouped_scan_request& request,
                           std::size_t g) {
    scan_request r = request.scan;
    r.length.reset();
    if (!groups.lengths.empty()) r.length = groups.lengths[g];
    if (request.step) r.windows = 1;
    return r;
}

void check_grouped_request(const feature_groups& groups, const grouped_scan_request& request) {
    if (request.step) {
        if (request.scan.windows != 0)
            fail("windows must not be given with " + checks::named("step") +
                 ": a step gives each group its windows");
        checks::finite("step", *request.step);
        if (!(*request.step > 0))
            fail("step must be above 0: " + checks::named("step") + " = " + text(*request.step));
    }
    scan_request r = group_request(groups, request, 0);
    if (!groups.lengths.empty()) r.length = 1;
    check_request(r);
}

// A feature at or beyond its group's length is a fault of the input (a sizes table of another
// assembly), never a window that silently sticks out.
void check_within_lengths(const feature_groups& groups, const grouped_scan_request& request) {
    if (groups.lengths.empty()) return;
    // A range moved before 0 still ends at the group's length for this rule; one moved past 0
    // (coordinates from 1) ends at start + length.
    const double start = request.scan.start.value_or(0.0);
    for (std::size_t g = 0; g + 1 < groups.offsets.size(); ++g) {
        const double end = std::max(groups.lengths[g], start + groups.lengths[g]);
        for (auto k = groups.offsets[g]; k < groups.offsets[g + 1]; ++k) {
            const double p = groups.positions[static_cast<std::size_t>(k)];
            if (p >= end)
                fail(element("groups", g) + ": " + element("positions", static_cast<std::size_t>(k)) +
                     " = " + text(p) + " lies at or beyond the group's length " +
                     text(groups.lengths[g]) + " (its range is [" + text(start) + ", " +
                     text(start + groups.lengths[g]) + "))");
        }
    }
}

// The order that sorts positions[first, last) by position, equal ones as given: the identity
// unless the request sorts.
std::vector<std::size_t> group_order(const feature_groups& groups, std::size_t g, bool sort) {
    const auto first = static_cast<std::size_t>(groups.offsets[g]);
    const auto count = static_cast<std::size_t>(groups.offsets[g + 1]) - first;
    std::vector<std::size_t> order(count);
    for (std::size_t k = 0; k < count; ++k) order[k] = first + k;
    if (sort)
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return groups.positions[a] < groups.positions[b];
        });
    return order;
}

template <class T>
std::vector<T> gathered(std::span<const T> values, const std::vector<std::size_t>& order) {
    std::vector<T> out(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) out[k] = values[order[k]];
    return out;
}

// Ranks `scores`, the run's features in scan order (feature order[k], or feature k when order
// is null: the whole run as given, with no copy of it), and writes the ranks back to the
// features they belong to; tied[k] is set for a feature that shares its score in this ranking.
void rank_into(std::span<const double> scores, const std::vector<std::size_t>* order,
               const scan_request& r, std::vector<std::int32_t>& ranks, std::vector<bool>& tied) {
    const auto feature = [order](std::size_t k) { return order != nullptr ? (*order)[k] : k; };
    std::vector<std::int32_t> drawn = feature_ranks(scores, r.ties, r.seed);
    const std::vector<double> by_rank = rank_scores_of(drawn, scores, true).scores;
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        const auto at = static_cast<std::size_t>(drawn[k] - 1);
        tied[feature(k)] = (at > 0 && by_rank[at - 1] == by_rank[at]) ||
                           (at + 1 < by_rank.size() && by_rank[at + 1] == by_rank[at]);
    }
    if (order == nullptr) {
        ranks = std::move(drawn);
        return;
    }
    for (std::size_t k = 0; k < drawn.size(); ++k) ranks[feature(k)] = drawn[k];
}

// A group laid out for its scan: its features in position order and its grid.
struct laid_group {
    std::vector<double> positions;
    std::vector<double> scores;
    std::vector<std::int32_t> ranks;
    scan_grid grid;
};

laid_group lay_group(const feature_groups& groups, const ranked_groups& ranked,
                     const grouped_scan_request& request, std::size_t g) {
    if (g + 1 >= groups.offsets.size())
        fail("g must name a group: g = " + text(g) + " of " + text(groups.offsets.size() - 1));
    const std::vector<std::size_t> order = group_order(groups, g, request.scan.sort);
    laid_group out;
    out.positions = gathered(groups.positions, order);
    out.scores = gathered(groups.scores, order);
    out.ranks = gathered(std::span<const std::int32_t>(ranked.ranks), order);
    const scan_request r = group_request(groups, request, g);
    const scan_range range = within_group(g, groups.offsets[g], [&] {
        return resolve_scan_range(out.positions, "scores", out.scores.size(), r);
    });
    const std::int32_t windows =
        request.step ? windows_for_step(range.end - range.start, *request.step) : r.windows;
    out.grid = {out.positions, out.ranks,   range.start,   range.end,
                r.width,       windows,     r.circular,    r.method,
                static_cast<std::int32_t>(ranked.population)};
    return out;
}

}  // namespace

std::string_view name_of(rank_scope scope) {
    return scope == rank_scope::all ? "all" : "group";
}

ranked_groups rank_groups(const feature_groups& groups, const grouped_scan_request& request) {
    check_groups(groups);
    check_grouped_request(groups, request);
    checks::checked_count("positions", groups.positions.size());
    const std::size_t count = groups.offsets.size() - 1;
    for (std::size_t g = 0; g < count; ++g)
        within_group(g, groups.offsets[g], [&] {
            const auto first = static_cast<std::size_t>(groups.offsets[g]);
            const auto n = static_cast<std::size_t>(groups.offsets[g + 1]) - first;
            resolve_scan_range(groups.positions.subspan(first, n), "scores", n,
                               group_request(groups, request, g));
        });
    check_within_lengths(groups, request);
    checks::all_finite("scores", groups.scores);

    ranked_groups out;
    out.ranks.resize(groups.positions.size());
    std::vector<bool> tied(groups.positions.size(), false);
    if (request.ranks == rank_scope::all && !request.scan.sort) {
        // The groups lie one after another, so the run as given is its scan order.
        rank_into(groups.scores, nullptr, request.scan, out.ranks, tied);
        out.population = static_cast<std::int64_t>(groups.positions.size());
    } else if (request.ranks == rank_scope::all) {
        std::vector<std::size_t> order;
        order.reserve(groups.positions.size());
        for (std::size_t g = 0; g < count; ++g) {
            const std::vector<std::size_t> in_group = group_order(groups, g, true);
            order.insert(order.end(), in_group.begin(), in_group.end());
        }
        rank_into(gathered(groups.scores, order), &order, request.scan, out.ranks, tied);
        out.population = static_cast<std::int64_t>(groups.positions.size());
    } else {
        for (std::size_t g = 0; g < count; ++g) {
            const std::vector<std::size_t> order = group_order(groups, g, request.scan.sort);
            rank_into(gathered(groups.scores, order), &order, request.scan, out.ranks, tied);
        }
    }
    out.tied_by_group.assign(count, 0);
    for (std::size_t g = 0; g < count; ++g)
        for (auto k = groups.offsets[g]; k < groups.offsets[g + 1]; ++k)
            out.tied_by_group[g] += tied[static_cast<std::size_t>(k)];
    for (std::int64_t t : out.tied_by_group) out.tied += t;
    return out;
}

group_grid grid_of_group(const feature_groups& groups, const ranked_groups& ranked,
                         const grouped_scan_request& request, std::size_t g) {
    const laid_group laid = lay_group(groups, ranked, request, g);
    return {laid.grid.start, laid.grid.end, laid.grid.windows};
}

void scan_group_blocks(const feature_groups& groups, const ranked_groups& ranked,
                       const grouped_scan_request& request, std::size_t g, std::int32_t block,
                       const std::function<void(std::int64_t first,
                                                std::span<const scan_window> windows)>& each) {
    if (block < 1) fail("block must be at least 1: " + checks::named("block") + " = " + text(block));
    if (ranked.ranks.size() != groups.positions.size())
        fail("ranked must hold one rank per feature: " + text(ranked.ranks.size()) + " ranks, " +
             text(groups.positions.size()) + " features");
    const laid_group laid = lay_group(groups, ranked, request, g);
    const bool permutation = ranked.population == 0;
    const rank_scores by_rank = rank_scores_of(laid.ranks, laid.scores, permutation);
    scan_blocks(laid.grid, &by_rank, block, each);
}

group_scan scan_group(const feature_groups& groups, const ranked_groups& ranked,
                      const grouped_scan_request& request, std::size_t g) {
    group_scan out;
    const group_grid grid = grid_of_group(groups, ranked, request, g);
    out.start = grid.start;
    out.end = grid.end;
    out.windows.reserve(static_cast<std::size_t>(grid.windows));
    scan_group_blocks(groups, ranked, request, g, grid.windows,
                      [&out](std::int64_t, std::span<const scan_window> block) {
                          out.windows.insert(out.windows.end(), block.begin(), block.end());
                      });
    return out;
}

void scan_groups_blocks(
    const feature_groups& groups, const ranked_groups& ranked,
    const grouped_scan_request& request, std::int32_t block,
    const std::function<void(std::size_t g, std::int64_t first,
                             std::span<const scan_window> windows)>& each) {
    const std::size_t count = groups.offsets.size() < 2 ? 0 : groups.offsets.size() - 1;
    // The groups are the blocks: the first failing group in order is the one reported, and
    // every thread reads the caller's cancel token.
    const common::StopScope stop(common::flag_of(request.scan.cancel));
    const auto asked = static_cast<std::int32_t>(std::min<unsigned>(request.threads, 1u << 30));
    blocks::run(count, blocks::threads_of(asked), [&](std::size_t g) {
        scan_group_blocks(groups, ranked, request, g, block,
                          [&](std::int64_t first, std::span<const scan_window> w) {
                              each(g, first, w);
                          });
    });
}

grouped_scan_result scan_groups(const feature_groups& groups, const grouped_scan_request& request,
                                p_adjustment how, double level) {
    const ranked_groups ranked = rank_groups(groups, request);
    const std::size_t count = groups.offsets.size() - 1;
    grouped_scan_result out;
    out.groups.resize(count);
    for (std::size_t g = 0; g < count; ++g) {
        const group_grid grid = grid_of_group(groups, ranked, request, g);
        out.groups[g].start = grid.start;
        out.groups[g].end = grid.end;
        out.groups[g].windows.resize(static_cast<std::size_t>(grid.windows));
    }
    scan_groups_blocks(groups, ranked, request, 1 << 16,
                       [&](std::size_t g, std::int64_t first, std::span<const scan_window> w) {
                           std::copy(w.begin(), w.end(),
                                     out.groups[g].windows.begin() + first);
                       });
    std::vector<double> p;
    for (std::size_t g = 0; g < count; ++g) {
        bool tested = false;
        for (const scan_window& w : out.groups[g].windows) {
            p.push_back(w.p_two);
            tested = tested || w.status == window_status::tested;
        }
        if (!tested) out.notes.untested_groups.push_back(static_cast<std::int64_t>(g));
    }
    out.q = adjust_p(p, how);
    out.threshold = adjusted_threshold(p, out.q, how, level);
    out.notes.tied = ranked.tied;
    out.notes.features = static_cast<std::int64_t>(groups.positions.size());
    return out;
}

}  // namespace quorvel
