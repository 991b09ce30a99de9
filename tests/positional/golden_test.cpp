// The scans' outputs on fixed inputs, bit for bit, as printed by positional_golden
// (golden_generator.cpp). Any change to the arithmetic of the scans, a faster one included,
// must leave every entry as it is.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "golden_inputs.hpp"
#include "quorvel.h"

namespace {

struct Golden {
    const char* name;
    std::size_t window;
    double upper;
    double lower;
};

const Golden table[] = {
#include "golden_table.inc"
};

TEST(Golden, EveryOutputBitForBit) {
    std::size_t row = 0;
    for (const auto& c : quorvel::testing::golden::cases()) {
        std::vector<double> upper(static_cast<std::size_t>(c.windows));
        std::vector<double> lower(static_cast<std::size_t>(c.windows));
        const double range[2] = {c.start, c.end};
        const auto n = static_cast<int32_t>(c.ranks.size());
        (c.circular ? pos_pmedian_c : pos_pmedian)(c.ranks.data(), c.positions.data(), range, &n,
                                                   &c.width, &c.windows, upper.data(),
                                                   lower.data());
        for (std::size_t k = 0; k < upper.size(); ++k, ++row) {
            ASSERT_LT(row, std::size(table));
            const Golden& g = table[row];
            ASSERT_EQ(std::string(g.name), c.name);
            ASSERT_EQ(g.window, k);
            EXPECT_EQ(std::memcmp(&upper[k], &g.upper, sizeof(double)), 0)
                << c.name << ", window " << k << ": " << upper[k] << " vs " << g.upper;
            EXPECT_EQ(std::memcmp(&lower[k], &g.lower, sizeof(double)), 0)
                << c.name << ", window " << k << ": " << lower[k] << " vs " << g.lower;
        }
    }
    EXPECT_EQ(row, std::size(table));
}

}  // namespace
