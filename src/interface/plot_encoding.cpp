// How a scan is drawn, in one place for every host: the tool's SVG, Python's matplotlib and
// R's base graphics all take the class, the height and the thresholds from here, so a change
// of the evidence shown (its height, its threshold) is made once.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

#include "common/checks.hpp"
#include "quorvel.hpp"

namespace quorvel {

namespace {

// A tail that rounds to 0 is drawn at -log10(1e-300), above every tail a double can tell.
constexpr double smallest_tail = 1e-300;

double height_of(double p) { return -std::log10(std::max(p, smallest_tail)); }

plot_mark mark_of(const scan_window& w, double alpha) {
    plot_mark m;
    if (w.status != window_status::tested) {
        m.height = std::numeric_limits<double>::quiet_NaN();
        return m;
    }
    const double smaller = std::min(w.p_upper, w.p_lower);
    m.kind = w.p_upper < w.p_lower ? plot_class::high : plot_class::low;
    m.height = height_of(smaller);
    m.significant = smaller < alpha;
    return m;
}

}  // namespace

plot_encoding encode_plot(std::span<const scan_window> windows, std::int64_t scan_windows,
                          double alpha) {
    checks::finite("alpha", alpha);
    if (!(alpha > 0 && alpha < 1))
        checks::fail("alpha must lie between 0 and 1: " + checks::named("alpha") + " = " +
                     checks::text(alpha));
    const auto given = static_cast<std::int64_t>(windows.size());
    if (scan_windows < std::max<std::int64_t>(given, 1))
        checks::fail("scan_windows must count every window of the scan, at least the " +
                     checks::text(given) + " given and at least 1: " +
                     checks::named("scan_windows") + " = " + checks::text(scan_windows));
    plot_encoding e;
    e.marks.reserve(windows.size());
    for (const scan_window& w : windows) e.marks.push_back(mark_of(w, alpha));
    e.alpha_height = height_of(alpha);
    e.corrected_height = height_of(alpha / static_cast<double>(scan_windows));
    return e;
}

run_plot_encoding encode_run_plot(std::span<const scan_window> windows,
                                  std::span<const double> q, double threshold, double level) {
    checks::finite("level", level);
    if (!(level > 0 && level < 1))
        checks::fail("level must lie between 0 and 1: " + checks::named("level") + " = " +
                     checks::text(level));
    if (!(threshold > 0 && threshold <= 1))
        checks::fail("threshold must lie in (0, 1]: " + checks::named("threshold") + " = " +
                     checks::text(threshold));
    if (q.size() != windows.size())
        checks::fail("q must have one entry per window: " + checks::text(q.size()) + " q, " +
                     checks::text(windows.size()) + " windows");
    run_plot_encoding e;
    e.marks.reserve(windows.size());
    for (std::size_t k = 0; k < windows.size(); ++k) {
        const scan_window& w = windows[k];
        plot_mark m;
        if (w.status != window_status::tested) {
            m.height = std::numeric_limits<double>::quiet_NaN();
        } else {
            m.kind = w.p_upper < w.p_lower ? plot_class::high : plot_class::low;
            m.height = track_value(two_sided_p(w.p_upper, w.p_lower));
            m.significant = !std::isnan(q[k]) && q[k] <= level;
        }
        e.marks.push_back(m);
    }
    e.threshold_height = track_value(threshold);
    return e;
}

std::string_view colour_of(plot_class kind) {
    // By class, in the order of plot_class: high, low, untested.
    constexpr std::string_view colours[] = {"#c0392b", "#2166ac", "#999999"};
    const auto k = static_cast<std::size_t>(kind);
    return k < std::size(colours) ? colours[k] : colours[2];
}

}  // namespace quorvel
