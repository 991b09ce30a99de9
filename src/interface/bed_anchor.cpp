// Where a BED feature stands. The tool, Python and R all place BED intervals here, so a
// feature has the same position, and a bad interval the same message, on every host.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/checks.hpp"
#include "quorvel.hpp"

namespace quorvel {

using checks::fail;
using checks::text;

namespace {

constexpr std::string_view bad_interval = "a BED interval needs whole coordinates 0 <= start < end: ";

bool is_interval(double start, double end) {
    return start == std::floor(start) && end == std::floor(end) && start < end && start >= 0;
}

// A coordinate as a genome reads it: 123456789, not 1.23456789e+08.
std::string coordinate(double v) {
    constexpr double exact = 9007199254740992.0;  // 2^53: every whole double below is exact
    if (v == std::floor(v) && std::fabs(v) < exact) return text(static_cast<std::int64_t>(v));
    return text(v);
}

// A feature covers bases start .. end - 1; the middle of an even count is a half base.
double position_of(double start, double end, bed_anchor anchor) {
    switch (anchor) {
        case bed_anchor::start: return start;
        case bed_anchor::end: return end - 1;
        case bed_anchor::mid: break;
    }
    return (start + end - 1) / 2;
}

}  // namespace

std::string_view name_of(bed_anchor anchor) {
    switch (anchor) {
        case bed_anchor::mid: return "mid";
        case bed_anchor::start: return "start";
        case bed_anchor::end: return "end";
    }
    return "unknown";
}

bed_anchor bed_anchor_named(std::string_view name) {
    for (bed_anchor anchor : {bed_anchor::mid, bed_anchor::start, bed_anchor::end})
        if (name == name_of(anchor)) return anchor;
    fail("anchor must be mid, start or end: anchor = " + std::string(name));
}

double anchored_position(double start, double end, bed_anchor anchor) {
    if (!is_interval(start, end))
        fail(std::string(bad_interval) + coordinate(start) + ", " + coordinate(end));
    return position_of(start, end, anchor);
}

void anchored_positions(std::span<const double> start, std::span<const double> end,
                        bed_anchor anchor, std::span<double> positions) {
    if (end.size() != start.size() || positions.size() != start.size())
        fail("end and positions must have one value per start: " + text(start.size()) +
             " start, " + text(end.size()) + " end, " + text(positions.size()) + " positions");
    // Every interval is checked before any position is written, so a refused call leaves
    // positions as they were even where they share memory with start or end.
    for (std::size_t k = 0; k < start.size(); ++k)
        if (!is_interval(start[k], end[k]))
            fail(std::string(bad_interval) + checks::element("start", k) + " = " +
                 coordinate(start[k]) + ", " + checks::element("end", k) + " = " +
                 coordinate(end[k]));
    for (std::size_t k = 0; k < start.size(); ++k)
        positions[k] = position_of(start[k], end[k], anchor);
}

}  // namespace quorvel
