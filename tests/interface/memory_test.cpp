// When an export cannot get its scratch memory it writes nothing more and returns; the checked
// interface must then throw std::bad_alloc rather than hand back the untouched outputs as
// results. A child process runs each call under an address-space limit that leaves room for
// the interface's own arrays but not for the export's scratch. The sanitizers reserve address
// space of their own, so under them the cases are skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <numeric>
#include <vector>

#include "quorvel.hpp"
#include "support/address_space.hpp"

namespace {

using quorvel::testing::exit_status_with_headroom;
using quorvel::testing::mib;

// Exit status of a child running `call` with `headroom` more bytes of address space:
// 0 = std::bad_alloc, 1 = returned normally, 2 = another exception, 3 = no limit.
[[maybe_unused]] int run_with_headroom(const std::function<void()>& call, long headroom) {
    return exit_status_with_headroom(
        [&] {
            try {
                call();
            } catch (const std::bad_alloc&) {
                return 0;
            } catch (...) {
                return 2;
            }
            return 1;
        },
        headroom);
}

TEST(CheckedMemoryFailure, RunningMedianThrowsBadAlloc) {
#ifdef QUORVEL_LIMITS_ADDRESS_SPACE
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
    // The interface's medians take 64 MiB, the export's counting table (chosen for a window
    // of at least n / 1000) 64 MiB more.
    const std::vector<std::int32_t> ranks(std::size_t{1} << 24, 7);
    const auto call = [&] { (void)quorvel::running_median(ranks, 20000, true); };
    EXPECT_EQ(run_with_headroom(call, 96 * mib), 0);
    EXPECT_EQ(run_with_headroom(call, 512 * mib), 1);  // with room, the same call succeeds
#endif
}

TEST(CheckedMemoryFailure, ScanThrowsBadAlloc) {
#ifdef QUORVEL_LIMITS_ADDRESS_SPACE
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
    // N = 2^22: the interface's checks need 16 MiB, the export's log-factorial table 32 MiB.
    // Windows narrower than the features' spacing hold one feature or none, so the call that
    // succeeds is quick.
    const std::size_t n = std::size_t{1} << 22;
    std::vector<std::int32_t> ranks(n);
    std::iota(ranks.begin(), ranks.end(), 1);
    std::vector<double> positions(n);
    for (std::size_t k = 0; k < n; ++k) positions[k] = static_cast<double>(k) / static_cast<double>(n);
    const auto call = [&] {
        (void)quorvel::scan(positions, ranks, 0, 1, 1e-7, 8, false, quorvel::scan_method::exact);
    };
    EXPECT_EQ(run_with_headroom(call, 24 * mib), 0);
    EXPECT_EQ(run_with_headroom(call, 512 * mib), 1);
#endif
}

}  // namespace
