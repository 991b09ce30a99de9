// The grouped tails of a scan call give every window the bits median_tails gives it alone:
// windows recorded in any order, many sharing a count, medians on both sides of N / 2 and at
// its edges, and medians outside 0..N that only ranks outside 1..N produce.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "positional/log_factorial.hpp"
#include "positional/median_distribution.hpp"
#include "positional/tails_by_count.hpp"
#include "positional/tested_windows.hpp"

namespace quorvel::positional {
namespace {

// A window's place in the vector is also the index it is recorded under, and N is shared by the
// whole vector.
struct Window {
    std::int32_t count;
    double median;
};

// Records all windows in one TestedWindows, writes their tails in a single call, then recomputes
// each window alone from the same table. The table needs N + 1 entries, for 0 through N. A failed
// ASSERT leaves only this helper, so the calling test still goes on to its next N.
void expect_as_median_tails(std::int32_t N, const std::vector<Window>& windows) {
    std::vector<double> table(static_cast<std::size_t>(N) + 1);
    log_fact_init(N, table.data());
    const auto s = static_cast<std::int32_t>(windows.size());
    TestedWindows tails(s);
    ASSERT_TRUE(tails.ok());
    for (std::int32_t k = 0; k < s; ++k) tails.record(k, windows[static_cast<std::size_t>(k)].count, windows[static_cast<std::size_t>(k)].median);
    // The fill of -1.0 differs from the -2.0 given to u and l below, so a tail that neither call
    // writes cannot pass as equal.
    std::vector<double> upper(windows.size(), -1.0);
    std::vector<double> lower(windows.size(), -1.0);
    write_tails_by_count(tails, table.data(), N, upper.data(), lower.data());
    for (std::int32_t k = 0; k < s; ++k) {
        double u = -2.0;
        double l = -2.0;
        median_tails(table.data(), N, windows[static_cast<std::size_t>(k)].count, windows[static_cast<std::size_t>(k)].median, &u, &l);
        // Comparing bytes is stricter than ==: it tells 0.0 from -0.0, and it accepts a NaN only
        // when the bits match.
        ASSERT_EQ(std::memcmp(&upper[static_cast<std::size_t>(k)], &u, sizeof u), 0)
            << "N = " << N << ", n = " << windows[static_cast<std::size_t>(k)].count << ", m = " << windows[static_cast<std::size_t>(k)].median
            << ": upper " << upper[static_cast<std::size_t>(k)] << " vs " << u;
        ASSERT_EQ(std::memcmp(&lower[static_cast<std::size_t>(k)], &l, sizeof l), 0)
            << "N = " << N << ", n = " << windows[static_cast<std::size_t>(k)].count << ", m = " << windows[static_cast<std::size_t>(k)].median
            << ": lower " << lower[static_cast<std::size_t>(k)] << " vs " << l;
    }
}

TEST(TailsByCount, EdgesOfTheHalfGridAndOutsideIt) {
    for (std::int32_t N : {2, 3, 10, 11, 64}) {
        std::vector<Window> windows;
        for (std::int32_t n : {1, 2, 3, N / 2, N - 1}) {
            // Small grids repeat and overshoot counts: N = 2 lists 1, 2, 3, 1, 1, and only the
            // three 1s stay.
            if (n < 1 || n > N - 1) continue;
            // For odd N the middle values fall on both whole and half medians: N = 11 gives 5,
            // 5.5, 6 and 6.5.
            for (double m : {0.0, 0.5, 1.0, N * 0.5 - 0.5, N * 0.5, N * 0.5 + 0.5, N * 0.5 + 1.0,
                             N - 0.5, static_cast<double>(N), N + 0.5, N + 1.0, N + 7.0, -0.5,
                             -3.0, 2147483647.0, -2147483648.0})
                windows.push_back({n, m});
        }
        expect_as_median_tails(N, windows);
    }
}

TEST(TailsByCount, RandomWindowsSharingCounts) {
    // The fixed seed draws the same windows on every run, so a failure can be repeated.
    std::mt19937_64 rng(31);
    for (std::int32_t N : {7, 50, 301, 1200}) {
        std::vector<Window> windows;
        const std::int32_t counts[] = {1, 2, 3, 4, 5 + static_cast<std::int32_t>(rng() % 20),
                                       N / 3, N / 3 + 1, N - 2, N - 1};
        for (int k = 0; k < 120; ++k) {
            const std::int32_t n = counts[rng() % std::size(counts)];
            // The random count reaches 24, which is too large for N = 7, so fewer than 120 windows
            // may remain.
            if (n < 1 || n > N - 1) continue;
            // The draw runs from 0 to 2N + 2, so medians go in half steps from 0 to N + 1; for N =
            // 7, up to 8.
            windows.push_back({n, static_cast<double>(rng() % (2 * static_cast<std::uint64_t>(N) + 3)) * 0.5});
        }
        expect_as_median_tails(N, windows);
    }
}

}  // namespace
}  // namespace quorvel::positional
