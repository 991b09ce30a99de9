// Stopping long calls: a cancel token set before a call stops it with quorvel::cancelled (the C
// ABI: QUORVEL_CANCELLED) and writes none of a scan's outputs; one set from another thread
// stops a call that would otherwise run for seconds; a token left unset changes no bit, and a
// call reads only its own token.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorvel.hpp"
#include "quorvel_checked.h"

namespace {

struct features {
    std::vector<double> positions;
    std::vector<double> scores;
};

features random_features(std::size_t n) {
    features f;
    std::mt19937_64 draw(7);
    std::uniform_real_distribution<double> score(0, 1);
    for (std::size_t k = 0; k < n; ++k) {
        f.positions.push_back(static_cast<double>(k));
        f.scores.push_back(score(draw));
    }
    return f;
}

std::vector<double> noise(std::size_t n) {
    std::vector<double> x(n);
    std::mt19937_64 draw(3);
    std::normal_distribution<double> value;
    for (double& v : x) v = value(draw);
    return x;
}

quorvel::scan_request request_of(std::int32_t windows, double width, bool circular,
                                 quorvel::scan_method method) {
    quorvel::scan_request r;
    r.width = width;
    r.windows = windows;
    r.circular = circular;
    r.method = method;
    return r;
}

// An exact scan of this size takes about a second here: one stopped after 50 ms shows that
// the tails read the token.
constexpr std::size_t long_scan_features = 100000;
constexpr std::int32_t long_scan_windows = 20000;

TEST(Cancel, ATokenSetBeforeTheCallStopsEveryLongCall) {
    quorvel::cancel_token token;
    token.cancel();
    const features f = random_features(2000);
    for (const bool circular : {false, true})
        for (const auto method : {quorvel::scan_method::exact, quorvel::scan_method::closed_form}) {
            SCOPED_TRACE(std::string(circular ? "circular " : "linear ") +
                         std::string(quorvel::name_of(method)));
            quorvel::scan_request r = request_of(200, 50, circular, method);
            if (circular) r.end = 2000;
            r.cancel = &token;
            EXPECT_THROW((void)quorvel::scan(f.positions, f.scores, r), quorvel::cancelled);
        }

    const std::vector<double> x = noise(100000);
    quorvel::median_options o;
    o.cancel = &token;
    // Short windows (networks, direct), long ones (blocks of local ranks), the module's
    // kernels on the signal's ranks, windows cut at the ends and windows over positions.
    for (const std::int32_t window : {3, 15, 1001})
        EXPECT_THROW((void)quorvel::running_median(x, window, false, o), quorvel::cancelled)
            << "window " << window;
    quorvel::median_options table = o;
    table.method = quorvel::median_method::table;
    EXPECT_THROW((void)quorvel::running_median(x, 101, true, table), quorvel::cancelled);
    quorvel::median_options partial = o;
    partial.edges = quorvel::edge_rule::partial;
    EXPECT_THROW((void)quorvel::running_median(x, 101, false, partial), quorvel::cancelled);
    std::vector<double> positions(x.size());
    std::iota(positions.begin(), positions.end(), 0.0);
    const quorvel::position_window<double> by{positions, 50.0};
    EXPECT_THROW((void)quorvel::running_median_by<double>(x, by, o), quorvel::cancelled);

    quorvel::running_median_stream<double> stream(101, o);
    EXPECT_THROW((void)stream.update(x), quorvel::cancelled);
}

TEST(Cancel, ATokenLeftUnsetChangesNothing) {
    quorvel::cancel_token token;
    const features f = random_features(3000);
    for (const auto method : {quorvel::scan_method::exact, quorvel::scan_method::closed_form}) {
        quorvel::scan_request r = request_of(300, 40, false, method);
        const quorvel::scan_result plain = quorvel::scan(f.positions, f.scores, r);
        r.cancel = &token;
        const quorvel::scan_result with_token = quorvel::scan(f.positions, f.scores, r);
        ASSERT_EQ(plain.windows.size(), with_token.windows.size());
        for (std::size_t k = 0; k < plain.windows.size(); ++k) {
            EXPECT_EQ(std::memcmp(&plain.windows[k].p_upper, &with_token.windows[k].p_upper,
                                  sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&plain.windows[k].p_lower, &with_token.windows[k].p_lower,
                                  sizeof(double)), 0);
        }
    }
    const std::vector<double> x = noise(20000);
    quorvel::median_options o;
    const std::vector<double> plain = quorvel::running_median(x, 501, false, o);
    o.cancel = &token;
    EXPECT_EQ(quorvel::running_median(x, 501, false, o), plain);
}

TEST(Cancel, ATokenSetFromAnotherThreadStopsARunningScan) {
    const features f = random_features(long_scan_features);
    quorvel::scan_request r =
        request_of(long_scan_windows, 2000, false, quorvel::scan_method::exact);
    quorvel::cancel_token token;
    r.cancel = &token;
    auto call = std::async(std::launch::async,
                           [&] { return quorvel::scan(f.positions, f.scores, r); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.cancel();
    EXPECT_THROW((void)call.get(), quorvel::cancelled);
}

TEST(Cancel, ATokenSetFromAnotherThreadStopsARunningMedian) {
    // A sorted window of a million values moves up to that many slots a step: seconds of work,
    // stopped part way, with the medians not reached never read.
    const std::vector<double> x = noise(2'000'000);
    quorvel::cancel_token token;
    quorvel::median_options o;
    o.method = quorvel::median_method::sorted;
    o.cancel = &token;
    auto call = std::async(std::launch::async,
                           [&] { return quorvel::running_median(x, 1'000'001, false, o); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.cancel();
    EXPECT_THROW((void)call.get(), quorvel::cancelled);
}

// A run of groups as the grouped scans take it: four groups of the long scan's features, each
// with twice its windows, which takes about 0.7 s on two threads.
constexpr std::int32_t long_group_windows = 2 * long_scan_windows;
struct grouped_run {
    features f = random_features(long_scan_features);
    std::vector<std::int64_t> offsets;
    quorvel::feature_groups groups() const { return {f.positions, f.scores, offsets, {}}; }
    grouped_run() {
        for (std::int64_t g = 0; g <= 4; ++g)
            offsets.push_back(g * static_cast<std::int64_t>(long_scan_features) / 4);
    }
};

TEST(Cancel, AGroupedScanStopsOnEveryThread) {
    const grouped_run run;
    quorvel::grouped_scan_request r;
    r.scan = request_of(long_group_windows, 2000, false, quorvel::scan_method::exact);
    r.threads = 2;
    quorvel::cancel_token token;
    r.scan.cancel = &token;
    token.cancel();  // set before: no group is scanned
    EXPECT_THROW((void)quorvel::scan_groups(run.groups(), r, quorvel::p_adjustment::bh, 0.05),
                 quorvel::cancelled);

    // Set while both threads are in their groups' tails, through the C ABI's handle.
    quorvel_cancel* handle = quorvel_cancel_open();
    ASSERT_NE(handle, nullptr);
    quorvel_group_input in{};
    in.positions = run.f.positions.data();
    in.scores = run.f.scores.data();
    in.n = static_cast<std::int64_t>(long_scan_features);
    in.offsets = run.offsets.data();
    in.groups = 4;
    in.width = 2000;
    in.windows = long_group_windows;
    in.method = QUORVEL_SCAN_EXACT;
    in.threads = 2;
    in.cancel = handle;
    std::vector<double> p_two(4 * static_cast<std::size_t>(long_group_windows));
    quorvel_group_output out{};
    out.p_two = p_two.data();
    auto call = std::async(std::launch::async, [&] {
        quorvel_error error;
        return quorvel_scan_groups(&in, &out, &error);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    quorvel_cancel_request(handle);
    EXPECT_EQ(call.get(), QUORVEL_CANCELLED);
    quorvel_cancel_close(handle);
}

TEST(Cancel, TheCAbiAnswersCancelledAndWritesNoScanOutput) {
    const features f = random_features(2000);
    quorvel_cancel* token = quorvel_cancel_open();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(quorvel_cancel_requested(token), 0);
    quorvel_cancel_request(token);
    EXPECT_EQ(quorvel_cancel_requested(token), 1);

    quorvel_scan_input in{};
    in.positions = f.positions.data();
    in.scores = f.scores.data();
    in.n = static_cast<std::int64_t>(f.positions.size());
    in.width = 50;
    in.windows = 100;
    in.method = QUORVEL_SCAN_EXACT;
    in.cancel = token;
    std::vector<double> p_upper(100, -7.0);
    std::vector<std::int32_t> ranks(f.positions.size(), -7);
    quorvel_scan_output out{};
    out.p_upper = p_upper.data();
    out.ranks = ranks.data();
    quorvel_error error;
    EXPECT_EQ(quorvel_scan(&in, &out, &error), QUORVEL_CANCELLED);
    EXPECT_EQ(std::string(error.message).rfind("cancelled", 0), 0u) << error.message;
    EXPECT_EQ(p_upper, std::vector<double>(100, -7.0));
    EXPECT_EQ(ranks, std::vector<std::int32_t>(f.positions.size(), -7));

    const std::vector<double> x = noise(50000);
    quorvel_median_options o = quorvel_median_defaults();
    EXPECT_EQ(o.cancel, nullptr);
    o.cancel = token;
    std::vector<double> medians(x.size());
    EXPECT_EQ(quorvel_running_median(x.data(), QUORVEL_FLOAT64, static_cast<std::int64_t>(x.size()),
                                     1001, 0, &o, medians.data(), &error),
              QUORVEL_CANCELLED);
    quorvel_cancel_close(token);
    quorvel_cancel_close(nullptr);
}

TEST(Cancel, StoppingOneCallLeavesTheOthersRunning) {
    const features f = random_features(long_scan_features);
    quorvel_scan_input in{};
    in.positions = f.positions.data();
    in.scores = f.scores.data();
    in.n = static_cast<std::int64_t>(f.positions.size());
    in.width = 2000;
    in.windows = long_scan_windows;
    quorvel_cancel* stopped = quorvel_cancel_open();
    quorvel_cancel* running = quorvel_cancel_open();
    ASSERT_NE(stopped, nullptr);
    ASSERT_NE(running, nullptr);

    // The scan that is left to run is a short one (closed form, 20 windows), started once the
    // long one has been asked to stop.
    auto scan_with = [&](quorvel_cancel* token, std::int32_t windows, std::int32_t method) {
        quorvel_scan_input mine = in;
        mine.cancel = token;
        mine.windows = windows;
        mine.method = method;
        std::vector<double> p(static_cast<std::size_t>(windows));
        quorvel_scan_output out{};
        out.p_upper = p.data();
        quorvel_error error;
        return quorvel_scan(&mine, &out, &error);
    };
    auto long_call =
        std::async(std::launch::async, scan_with, stopped, long_scan_windows, QUORVEL_SCAN_EXACT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    quorvel_cancel_request(stopped);
    auto short_call =
        std::async(std::launch::async, scan_with, running, 20, QUORVEL_SCAN_CLOSED_FORM);
    EXPECT_EQ(long_call.get(), QUORVEL_CANCELLED);
    EXPECT_EQ(short_call.get(), QUORVEL_OK);
    quorvel_cancel_close(stopped);
    quorvel_cancel_close(running);
}

}  // namespace
