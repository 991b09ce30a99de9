// The checked C++ interface from the installed package, with nothing but its header: what the
// interface throws (std::invalid_argument) and the containers it takes come from quorvel.hpp
// itself. Each check that fails returns its own exit code, so no stream header is needed.
#include <quorvel.hpp>

namespace {

bool near(double a, double b) {
    return a - b < 1e-12 && b - a < 1e-12;
}

}  // namespace

int main() {
    const std::vector<std::int32_t> x = {4, 0, 3, 1, 2};
    if (quorvel::running_median(x, 3, false) != std::vector<std::int32_t>{3, 1, 2}) return 1;
    try {
        (void)quorvel::running_median(x, 0, false);
        return 2;  // a window of 0 was accepted
    } catch (const std::invalid_argument&) {
    }
    const std::vector<double> positions = {0, 10, 10, 25, 40, 59};
    const std::vector<std::int32_t> ranks = {3, 4, 1, 6, 2, 5};
    const auto windows = quorvel::scan(positions, ranks, 0, 60, 10, 6, false);
    if (windows.size() != 6 || windows[3].status != quorvel::window_status::empty ||
        windows[1].median != 2.5)
        return 3;
    // The closed-form method reaches the companion library through the same target.
    const auto closed = quorvel::scan(positions, ranks, 0, 60, 10, 6, false,
                                      quorvel::scan_method::closed_form);
    if (closed[1].median != 2.5 || !near(closed[1].p_upper, 13.0 / 15)) return 4;
    return 0;
}
