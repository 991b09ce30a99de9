// The plot encoding behind the C ABI, from which Python and R draw a scan as the tool does:
// each window's class, height and significance at the edges that decide them (equal tails, a
// tail at alpha, a tail of 0, untested windows), the two lines, and the refused calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_checked.h"

namespace {

// The outcome of one call to the C function, held by value so that a test can look at it after the
// call's own structs are gone. The message stays empty when the code is QUORVEL_OK.
struct encoded {
    quorvel_code code;
    std::string message;
    std::vector<std::int32_t> kind, significant;
    std::vector<double> height;
    double alpha_height = 0, corrected_height = 0;
};

// Runs the C call on a whole table of windows. The number of windows is taken from status alone,
// so both tail vectors must hold at least that many entries.
encoded encode(const std::vector<double>& p_upper, const std::vector<double>& p_lower,
               const std::vector<std::int32_t>& status, std::int64_t scan_windows, double alpha) {
    encoded e;
    const std::size_t n = status.size();
    // The arrays start at -1, which no row expects as a height or a significance flag, so an entry
    // the call leaves unwritten shows up as a mismatch.
    e.kind.assign(n, -1);
    e.significant.assign(n, -1);
    e.height.assign(n, -1);
    // The struct holds bare pointers into e's vectors, so these must not be resized between here
    // and the call. The two line heights are written into the struct itself and have to be copied
    // out afterwards.
    quorvel_plot_output out{e.kind.data(), e.height.data(), e.significant.data(), 0, 0};
    quorvel_error error;
    e.code = quorvel_plot_encoding(p_upper.data(), p_lower.data(), status.data(),
                                   static_cast<std::int64_t>(n), scan_windows, alpha, &out, &error);
    if (e.code != QUORVEL_OK) e.message = error.message;
    e.alpha_height = out.alpha_height;
    e.corrected_height = out.corrected_height;
    return e;
}

// A tested window's height is -log10 of its smaller tail: 0.01 gives 2 and 0.001 gives 3. The
// windows go through one call, so the test also shows that neighbours of different status do not
// disturb each other.
TEST(PlotEncodingAbi, EachWindowsClassHeightAndSignificance) {
    const double nan = NAN;
    // The largest double below 0.1. With alpha at 0.1 it must be significant while 0.1 itself is
    // not, which pins the comparison as strict.
    const double below_alpha = std::nextafter(0.1, 0.0);
    struct window {
        const char* what;
        double p_upper, p_lower;
        std::int32_t status;
        std::int32_t kind;
        double height;  // NaN: untested
        std::int32_t significant;
    };
    // The row of status QUORVEL_NOT_TESTED has an upper tail of 0.001, far below alpha, yet
    // expects no height and no significance: the status outranks the tails.
    const window cases[] = {
        {"upper tail smaller: high", 0.01, 0.5, QUORVEL_TESTED, QUORVEL_PLOT_HIGH, 2, 1},
        {"lower tail smaller: low", 0.5, 0.001, QUORVEL_TESTED, QUORVEL_PLOT_LOW, 3, 1},
        {"equal tails: low", 0.5, 0.5, QUORVEL_TESTED, QUORVEL_PLOT_LOW, -std::log10(0.5), 0},
        {"tail at alpha: not significant", 0.1, 0.95, QUORVEL_TESTED, QUORVEL_PLOT_HIGH, 1, 0},
        {"tail just below alpha", below_alpha, 0.95, QUORVEL_TESTED, QUORVEL_PLOT_HIGH,
         -std::log10(below_alpha), 1},
        {"tail of 0: above every tail a double tells", 1, 0, QUORVEL_TESTED, QUORVEL_PLOT_LOW, 300,
         1},
        {"not tested", 0.001, 0.999, QUORVEL_NOT_TESTED, QUORVEL_PLOT_UNTESTED, nan, 0},
        {"empty", nan, nan, QUORVEL_EMPTY, QUORVEL_PLOT_UNTESTED, nan, 0},
    };
    // The call takes parallel arrays, so the table is split by column; entry k of each output then
    // belongs to row k.
    std::vector<double> up, low;
    std::vector<std::int32_t> status;
    for (const window& w : cases) {
        up.push_back(w.p_upper);
        low.push_back(w.p_lower);
        status.push_back(w.status);
    }
    const encoded e = encode(up, low, status, 200, 0.1);
    ASSERT_EQ(e.code, QUORVEL_OK) << e.message;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const window& w = cases[k];
        SCOPED_TRACE(w.what);
        EXPECT_EQ(e.kind[k], w.kind);
        EXPECT_EQ(e.significant[k], w.significant);
        // NaN is unequal to itself, so an untested window's height needs its own check.
        if (std::isnan(w.height))
            EXPECT_TRUE(std::isnan(e.height[k])) << e.height[k];
        else
            EXPECT_DOUBLE_EQ(e.height[k], w.height);
    }
    EXPECT_DOUBLE_EQ(e.alpha_height, 1);
    // The corrected line is at -log10(0.1 / 200) = 1 + 2.301 = 3.301. It follows the 200 windows
    // of the scan, not the eight passed in.
    EXPECT_DOUBLE_EQ(e.corrected_height, 1 + std::log10(200.0));
    // Any output array may be skipped; the others are written all the same.
    std::vector<std::int32_t> kind(status.size(), -1);
    quorvel_plot_output only_kind{kind.data(), nullptr, nullptr, 0, 0};
    quorvel_error error;
    ASSERT_EQ(quorvel_plot_encoding(up.data(), low.data(), status.data(),
                                    static_cast<std::int64_t>(status.size()), 200, 0.1, &only_kind,
                                    &error),
              QUORVEL_OK)
        << error.message;
    EXPECT_EQ(kind, e.kind);
    EXPECT_DOUBLE_EQ(only_kind.corrected_height, e.corrected_height);
}

// Each row is a call with one thing wrong, and the whole message is compared, so a change of
// wording or of the reported index or value fails here.
TEST(PlotEncodingAbi, RefusedCallsNameWhatIsWrong) {
    const std::vector<std::int32_t> tested = {QUORVEL_TESTED, QUORVEL_TESTED};
    struct refused {
        const char* what;
        std::vector<std::int32_t> status;
        std::int64_t scan_windows;
        double alpha;
        std::string message;
    };
    const refused cases[] = {
        {"a status past the last code", {QUORVEL_TESTED, QUORVEL_EMPTY + 1}, 2, 0.05,
         "status must hold quorvel_window_status codes: status[1] = 3"},
        {"a negative status", {-1, QUORVEL_TESTED}, 2, 0.05,
         "status must hold quorvel_window_status codes: status[0] = -1"},
        {"fewer scan windows than given", tested, 1, 0.05,
         "scan_windows must count every window of the scan, at least the 2 given and at least 1: "
         "scan_windows = 1"},
        {"no window at all", {}, 0, 0.05,
         "scan_windows must count every window of the scan, at least the 0 given and at least 1: "
         "scan_windows = 0"},
        {"alpha of 1", tested, 2, 1, "alpha must lie between 0 and 1: alpha = 1"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.what);
        // Tails of 0.5, as many as there are statuses, are valid input, which leaves the row's own
        // fault as the reason for the refusal.
        const std::vector<double> tails(c.status.size(), 0.5);
        const encoded e = encode(tails, tails, c.status, c.scan_windows, c.alpha);
        EXPECT_EQ(e.code, QUORVEL_INVALID_ARGUMENT);
        EXPECT_EQ(e.message, c.message);
    }
}

}  // namespace
