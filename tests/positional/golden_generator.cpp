// Prints the golden table of golden_test.cpp: every output of the golden cases as exact
// hexadecimal doubles. The bits depend on the math library's log and exp; on another math
// library, regenerate the table with this program and review the change.
//   build/release/tests/positional/positional_golden > tests/positional/golden_table.inc
#include <cstdio>
#include <vector>

#include "golden_inputs.hpp"
#include "quorvel.h"

int main() {
    for (const auto& c : quorvel::testing::golden::cases()) {
        std::vector<double> upper(static_cast<std::size_t>(c.windows));
        std::vector<double> lower(static_cast<std::size_t>(c.windows));
        const double range[2] = {c.start, c.end};
        const auto n = static_cast<int32_t>(c.ranks.size());
        (c.circular ? pos_pmedian_c : pos_pmedian)(c.ranks.data(), c.positions.data(), range, &n,
                                                   &c.width, &c.windows, upper.data(),
                                                   lower.data());
        std::printf("    // %s\n", c.name);
        for (std::size_t k = 0; k < upper.size(); ++k)
            std::printf("    {\"%s\", %zu, %a, %a},\n", c.name, k, upper[k], lower[k]);
    }
    return 0;
}
