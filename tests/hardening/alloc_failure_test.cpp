// Every export under an allocator that refuses the k-th request, for every k that the call
// reaches: k = 1, 2, ... until a call completes without meeting the refusal. Each refused
// call must return normally (no abort, no exception), give back every block it took, and
// write nothing more: no output slot is written after the refusal. The running medians take
// their one scratch array before the first output and the scans their table and offsets
// before the first window, so refusing one of those leaves every output slot with its
// sentinel. Refusals the library can work around (the C library's sort falls back to sorting
// in place when its buffer is refused; the scans compute each window's tails on the spot when
// they cannot group the windows by count) must give the full, correct result instead. The
// call that meets no refusal gives the full result too. The closed-form companion's two
// scans are held to the same rules; they take a single block, so for them the only refused
// call must write nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "failing_allocator.hpp"
#include "quorvel.h"
#include "quorvel_checked.h"
#include "quorvel_closed_form.h"
#include "support/generators.hpp"

namespace quorvel::testing {
namespace {

using MedianFn = void(const int32_t*, const int32_t*, const int32_t*, int32_t*);
constexpr int32_t sentinel = -987654321;

struct MedianCase {
    const char* name;
    MedianFn* fn;
    std::vector<int32_t> x;
    int32_t w;
    std::size_t room;
};

std::vector<int32_t> call(const MedianCase& c) {
    const auto n = static_cast<int32_t>(c.x.size());
    std::vector<int32_t> out(c.room, sentinel);
    c.fn(c.x.data(), &n, &c.w, out.data());
    return out;
}

std::vector<MedianCase> median_cases() {
    const std::vector<int32_t> x = make_signal(Shape::permutation, 3000, 17);
    std::vector<int32_t> wild = x;
    wild[5] = -40;  // outside the rank range: the counting table hands over to the sorted window
    const std::size_t n = x.size();
    auto linear = [n](int32_t w) { return n - static_cast<std::size_t>(w) + 1; };
    // w = 600 makes the sorted window big enough for the C library's sort to ask for a buffer.
    return {
        {"heap_mmedian", ::heap_mmedian, x, 2, linear(2)},
        {"heap_mmedian", ::heap_mmedian, x, 600, linear(600)},
        {"heap_mmedian_c", ::heap_mmedian_c, x, 5, n},
        {"heap_mmedian_c", ::heap_mmedian_c, x, 600, n},
        {"table_mmedian_c", ::table_mmedian_c, x, 4, n},
        {"table_mmedian_c", ::table_mmedian_c, wild, 600, n},
        {"mmedian", ::mmedian, x, 3, linear(3)},
        {"mmedian", ::mmedian, x, 2, linear(2)},    // sorted window: n > 1000 w
        {"mmedian", ::mmedian, x, 50, linear(50)},  // counting table
        {"mmedian", ::mmedian, wild, 600, linear(600)},
        {"mmedian_c", ::mmedian_c, x, 2, n},
        {"mmedian_c", ::mmedian_c, x, 7000, n},  // a window longer than the circle
        {"mmedian_c", ::mmedian_c, wild, 600, n},
    };
}

TEST(AllocationFailure, RunningMediansWriteNothingLeakNothingAndNeverAbort) {
    for (const MedianCase& c : median_cases()) {
        const std::string label = std::string(c.name) + " w=" + std::to_string(c.w);
        const std::vector<int32_t> expected = call(c);
        const std::vector<int32_t> untouched(c.room, sentinel);
        ASSERT_NE(expected, untouched) << label;
        for (std::size_t k = 1;; ++k) {
            const auto n = static_cast<int32_t>(c.x.size());
            std::vector<int32_t> out(c.room, sentinel);  // made before arming
            arm_allocator(k);
            c.fn(c.x.data(), &n, &c.w, out.data());
            const AllocationRecord r = disarm_allocator();
            EXPECT_EQ(r.live, 0u) << label << ", refusing request " << k << ": leaked";
            if (!r.failed) {
                EXPECT_EQ(out, expected) << label << ": the call that met no refusal";
                // Only the median-of-three path runs without scratch memory.
                if (c.w == 3 && c.fn == ::mmedian) {
                    EXPECT_EQ(r.requests, 0u) << label;
                } else {
                    EXPECT_GE(r.requests, 1u) << label << ": the allocator was not reached";
                }
                break;
            }
            EXPECT_TRUE(out == untouched || out == expected)
                << label << ", refusing request " << k << " of " << r.requests
                << ": outputs half-written";
            if (k == 1) {
                EXPECT_EQ(out, untouched) << label << ": the scratch array was refused";
            }
        }
    }
}

using ScanFn = void(const int32_t*, const double*, const double*, const int32_t*, const double*,
                    const int32_t*, double*, double*);
constexpr double unwritten = -3.25;

struct ScanCase {
    const char* name;
    ScanFn* fn;
    double width;
};

struct ScanOutputs {
    std::vector<double> upper;
    std::vector<double> lower;
    bool operator==(const ScanOutputs&) const = default;
};

// The scans write their windows in increasing order, so a scan that stops at a refusal has
// written at most the windows before the one it was working on: some first j windows of
// both outputs equal the full result and every later slot of both is untouched. Returns
// that j, or -1 when the outputs are not of that form.
int written_prefix(const ScanOutputs& out, const ScanOutputs& full) {
    const std::size_t s = full.upper.size();
    std::size_t j = 0;
    while (j < s && out.upper[j] == full.upper[j] && out.lower[j] == full.lower[j] &&
           !(out.upper[j] == unwritten && out.lower[j] == unwritten))
        ++j;
    for (std::size_t k = j; k < s; ++k)
        if (out.upper[k] != unwritten || out.lower[k] != unwritten) return -1;
    return static_cast<int>(j);
}

// 40 features at positions 0, 2.5, 5, ...; with the widths below, windows of about 2 to 16
// features, odd and even, so that the scans need their table and their offsets.
struct ScanInput {
    std::vector<int32_t> ranks;
    std::vector<double> positions;
    double range[2] = {0.0, 100.0};
    int32_t count = 40;
    int32_t windows = 12;

    ScanInput() {
        for (int32_t t = 0; t < count; ++t) {
            ranks.push_back((t * 17) % count + 1);
            positions.push_back(2.5 * t);
        }
    }
    ScanOutputs fresh() const {
        return ScanOutputs{std::vector<double>(static_cast<std::size_t>(windows), unwritten),
                           std::vector<double>(static_cast<std::size_t>(windows), unwritten)};
    }
    void call(const ScanCase& c, ScanOutputs& out) const {
        c.fn(ranks.data(), positions.data(), range, &count, &c.width, &windows,
             out.upper.data(), out.lower.data());
    }
};

// What one refused scan call left: the requests it made, and how many windows it wrote
// (written_prefix of its outputs against the full result).
struct Refusal {
    std::size_t k;
    AllocationRecord record;
    int written;
};

// Calls the scan with request k refused for k = 1, 2, ... until a call meets no refusal,
// checking that every call leaks nothing and that the last gives the full result; returns
// the refused calls for the caller's own checks of what they wrote.
std::vector<Refusal> refuse_each_request(const ScanInput& in, const ScanCase& c,
                                         const std::string& label,
                                         std::size_t* requests_unrefused) {
    ScanOutputs full = in.fresh();
    in.call(c, full);
    EXPECT_EQ(written_prefix(full, full), in.windows) << label;
    std::vector<Refusal> refusals;
    for (std::size_t k = 1;; ++k) {
        ScanOutputs out = in.fresh();  // made before arming
        arm_allocator(k);
        in.call(c, out);
        const AllocationRecord r = disarm_allocator();
        EXPECT_EQ(r.live, 0u) << label << ", refusing request " << k << ": leaked";
        if (!r.failed) {
            EXPECT_EQ(out, full) << label << ": the call that met no refusal";
            *requests_unrefused = r.requests;
            return refusals;
        }
        refusals.push_back({k, r, written_prefix(out, full)});
    }
}

TEST(AllocationFailure, ScansWriteNothingMoreLeakNothingAndNeverAbort) {
    const ScanInput in;
    const ScanCase cases[] = {{"pos_pmedian", ::pos_pmedian, 5.0},
                              {"pos_pmedian", ::pos_pmedian, 40.0},
                              {"pos_pmedian_c", ::pos_pmedian_c, 7.0},
                              {"pos_pmedian_c", ::pos_pmedian_c, 40.0}};
    for (const ScanCase& c : cases) {
        const std::string label = std::string(c.name) + " width=" + std::to_string(c.width);
        std::size_t requests = 0;
        for (const Refusal& r : refuse_each_request(in, c, label, &requests)) {
            // The table and the offsets are taken before the first window, so refusing either
            // writes no window at all (the header's promise); the scans work around a refused
            // grouping of windows by count, or its arrays, with the same bits, so refusing
            // those gives the full result.
            EXPECT_TRUE(r.written == 0 || r.written == in.windows)
                << label << ", refusing request " << r.k << " of " << r.record.requests << ": "
                << r.written << " windows written (-1: a slot written after the refusal)";
            if (r.k == 1) {
                EXPECT_EQ(r.written, 0) << label << ": the table was refused";
            }
        }
        EXPECT_GE(requests, 1u) << label << ": the allocator was not reached";
    }
}

// The companion's scans take one block per call, the N offsets of the window median (one
// int32 at least, also when N = 0 or s <= 0), before the first window, and nothing else: the
// closed-form tails need no table. So exactly one request can be refused, and refusing it
// must leave every output slot untouched.
TEST(AllocationFailure, CompanionScansMakeOneRequestAndWriteNothingWhenItIsRefused) {
    const ScanInput in;
    ScanInput no_features;
    no_features.ranks.clear();
    no_features.positions.clear();
    no_features.count = 0;
    ScanInput no_windows;
    no_windows.windows = 0;
    struct CompanionCase {
        const ScanInput* input;
        ScanCase scan;
    };
    const CompanionCase cases[] = {{&in, {"pos_pmedian_cf", ::pos_pmedian_cf, 5.0}},
                                   {&in, {"pos_pmedian_cf", ::pos_pmedian_cf, 40.0}},
                                   {&in, {"pos_pmedian_cf_c", ::pos_pmedian_cf_c, 7.0}},
                                   {&in, {"pos_pmedian_cf_c", ::pos_pmedian_cf_c, 40.0}},
                                   {&no_features, {"pos_pmedian_cf", ::pos_pmedian_cf, 5.0}},
                                   {&no_features, {"pos_pmedian_cf_c", ::pos_pmedian_cf_c, 5.0}},
                                   {&no_windows, {"pos_pmedian_cf", ::pos_pmedian_cf, 5.0}},
                                   {&no_windows, {"pos_pmedian_cf_c", ::pos_pmedian_cf_c, 5.0}}};
    for (const CompanionCase& c : cases) {
        const std::string label = std::string(c.scan.name) + " width=" +
                                  std::to_string(c.scan.width) + " N=" +
                                  std::to_string(c.input->count) + " s=" +
                                  std::to_string(c.input->windows);
        std::size_t requests = 0;
        const std::vector<Refusal> refusals =
            refuse_each_request(*c.input, c.scan, label, &requests);
        EXPECT_EQ(requests, 1u) << label << ": requests of the call that met no refusal";
        ASSERT_EQ(refusals.size(), 1u) << label;
        EXPECT_EQ(refusals[0].record.requests, 1u) << label << ": requests after the refusal";
        EXPECT_EQ(refusals[0].written, 0) << label << ": windows written after the refusal";
    }
}

// The C ABI of QuorvelChecked turns every refusal it cannot work around into
// QUORVEL_OUT_OF_MEMORY, gives back every block, and otherwise returns the full result: no
// allocation failure crosses it.
TEST(AllocationFailure, CheckedScansReportOutOfMemoryAndLeakNothing) {
    const ScanInput in;
    std::vector<double> scores(in.ranks.size());
    for (std::size_t t = 0; t < scores.size(); ++t) scores[t] = static_cast<double>(in.ranks[t] % 7);
    const double end = in.range[1];
    // Width 7 takes a selection per window, width 40 (about five steps) the sliding tree.
    for (const std::int32_t method : {QUORVEL_SCAN_CLOSED_FORM, QUORVEL_SCAN_EXACT}) {
        for (const auto& [circular, width] : {std::pair{0, 7.0}, std::pair{1, 7.0},
                                              std::pair{0, 40.0}, std::pair{1, 40.0}}) {
            const quorvel_scan_input input{in.positions.data(), scores.data(), nullptr,
                                           static_cast<std::int64_t>(in.count), &in.range[0],
                                           &end, width, in.windows, circular, QUORVEL_TIES_RANDOM,
                                           QUORVEL_DEFAULT_SEED, method, nullptr, 0, nullptr};
            const std::string label = "quorvel_scan method=" + std::to_string(method) +
                                      " circular=" + std::to_string(circular) +
                                      " width=" + std::to_string(width);
            std::vector<double> upper(static_cast<std::size_t>(in.windows));
            std::vector<std::int32_t> ranks(scores.size());
            quorvel_scan_output full{};
            std::vector<double> full_upper(upper);
            full.p_upper = full_upper.data();
            ASSERT_EQ(quorvel_scan(&input, &full, nullptr), QUORVEL_OK) << label;
            for (std::size_t k = 1;; ++k) {
                quorvel_scan_output output{};
                output.p_upper = upper.data();
                output.ranks = ranks.data();
                quorvel_error error;
                arm_allocator(k);
                const quorvel_code code = quorvel_scan(&input, &output, &error);
                const AllocationRecord record = disarm_allocator();
                EXPECT_EQ(record.live, 0u) << label << ", refusing request " << k;
                if (!record.failed) {
                    EXPECT_EQ(code, QUORVEL_OK) << label << ": " << error.message;
                    break;
                }
                // The exact scans work around a refused grouping of windows, with the same bits.
                if (code == QUORVEL_OK) {
                    for (std::size_t w = 0; w < upper.size(); ++w)
                        EXPECT_TRUE(upper[w] == full_upper[w] ||
                                    (std::isnan(upper[w]) && std::isnan(full_upper[w])))
                            << label << ", refusing request " << k << ", window " << w;
                    continue;
                }
                ASSERT_EQ(code, QUORVEL_OUT_OF_MEMORY) << label << ", refusing request " << k
                                                       << ": " << error.message;
            }
        }
    }
}

}  // namespace
}  // namespace quorvel::testing
