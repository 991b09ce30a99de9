// When the scratch memory of a scan cannot be had, the scan writes nothing and returns; no
// exception or abort reaches the host. A child process runs each scan under an address-space
// limit just below what it needs. The sanitizers reserve address space of their own, so under
// them the case is skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quorvel.h"
#include "support/address_space.hpp"

namespace {

using Export = void (*)(const int32_t*, const double*, const double*, const int32_t*,
                        const double*, const int32_t*, double*, double*);

// Exit status of a child that runs the scan with `headroom` bytes of address space left:
// 0 when every output slot is untouched, 1 when one was written.
[[maybe_unused]] int scan_with_headroom(Export scan, long headroom) {
    constexpr std::int32_t n = 1 << 23;  // scratch: 64 MiB of table and 32 MiB of offsets
    const std::vector<std::int32_t> ranks(static_cast<std::size_t>(n), 1);
    const std::vector<double> positions(static_cast<std::size_t>(n), 0.5);
    const double range[2] = {0.0, 1.0};
    const double width = 0.5;
    const std::int32_t windows = 4;
    std::vector<double> upper(4, -3.0);
    std::vector<double> lower(4, -3.0);
    return quorvel::testing::exit_status_with_headroom(
        [&] {
            scan(ranks.data(), positions.data(), range, &n, &width, &windows, upper.data(),
                 lower.data());
            for (std::size_t k = 0; k < 4; ++k)
                if (upper[k] != -3.0 || lower[k] != -3.0) return 1;
            return 0;
        },
        headroom);
}

TEST(MemoryFailure, ScansWriteNothingAndReturn) {
#ifdef QUORVEL_LIMITS_ADDRESS_SPACE
    GTEST_SKIP() << "the sanitizer runtime reserves address space of its own";
#else
    using quorvel::testing::mib;
    for (Export scan : {Export{::pos_pmedian}, Export{::pos_pmedian_c}}) {
        EXPECT_EQ(scan_with_headroom(scan, 16 * mib), 0) << "no room for the table";
        EXPECT_EQ(scan_with_headroom(scan, 80 * mib), 0) << "room for the table, not the offsets";
    }
    // The premise: with room for both, the scan does write.
    EXPECT_EQ(scan_with_headroom(::pos_pmedian, 160 * mib), 1);
#endif
}

}  // namespace
