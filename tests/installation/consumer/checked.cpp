// The checked C++ interface from the installed package.
#include <quorvel.hpp>

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <vector>

int main() {
    const std::vector<std::int32_t> x = {4, 0, 3, 1, 2};
    if (quorvel::running_median(x, 3, false) != std::vector<std::int32_t>{3, 1, 2}) {
        std::cerr << "running_median differs from the worked example\n";
        return 1;
    }
    try {
        (void)quorvel::running_median(x, 0, false);
        std::cerr << "a window of 0 was accepted\n";
        return 1;
    } catch (const std::invalid_argument&) {
    }
    const std::vector<double> positions = {0, 10, 10, 25, 40, 59};
    const std::vector<std::int32_t> ranks = {3, 4, 1, 6, 2, 5};
    const auto windows = quorvel::scan(positions, ranks, 0, 60, 10, 6, false);
    if (windows.size() != 6 || windows[3].status != quorvel::window_status::empty ||
        windows[1].median != 2.5) {
        std::cerr << "scan differs from the worked example\n";
        return 1;
    }
    return 0;
}
