// The closed-form tails of a scan's tested windows, computed here on the grid's own counts
// and medians rather than by the companion library's export, which would lay the grid and
// select every median again. The tails depend on N, the count and the median only, so the
// windows are grouped by (count, median) and each group's tails are computed once: the same
// routine on the same arguments, so the same bits as the export.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "closed_form/closed_form_tails.hpp"
#include "interface/scan_grid.hpp"

namespace quorvel::detail {
namespace {

struct tested_window {
    std::int64_t count;
    std::int64_t twice_median;  // medians lie on the half-grid
    std::size_t index;
};

}  // namespace

void closed_form_tails(std::vector<scan_window>& windows, std::int32_t n) {
    std::vector<tested_window> tested;
    tested.reserve(windows.size());
    for (std::size_t k = 0; k < windows.size(); ++k) {
        scan_window& w = windows[k];
        if (w.status == window_status::tested) {
            tested.push_back({w.features, static_cast<std::int64_t>(w.median * 2.0), k});
        } else {
            w.p_upper = marker_of(w.status);
            w.p_lower = marker_of(w.status);
        }
    }
    std::sort(tested.begin(), tested.end(), [](const tested_window& a, const tested_window& b) {
        return a.count != b.count ? a.count < b.count : a.twice_median < b.twice_median;
    });
    for (std::size_t first = 0; first < tested.size();) {
        const tested_window& t = tested[first];
        double upper = 0;
        double lower = 0;
        closed_form::median_tails_cf(n, static_cast<std::int32_t>(t.count),
                                     static_cast<double>(t.twice_median) * 0.5, &upper, &lower);
        std::size_t last = first;
        for (; last < tested.size() && tested[last].count == t.count &&
               tested[last].twice_median == t.twice_median;
             ++last) {
            windows[tested[last].index].p_upper = upper;
            windows[tested[last].index].p_lower = lower;
        }
        first = last;
    }
}

}  // namespace quorvel::detail
