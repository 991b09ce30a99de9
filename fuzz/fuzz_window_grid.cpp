// bytes -> (features, range, width, windows) for the window grid of the positional scans, in
// both forms. On every input:
// - the grid's two median policies (a selection per window, the sliding Fenwick tree) give
//   every window the same index, centre, edges, count, status and median, bit for bit, also
//   on degenerate grids: width 0, negative widths (edges that cross), windows wider than the
//   circle (ranks held two or more times), centres that rounding carries past the end of a
//   range a few subnormal units long, features outside a linear range or out of order;
// - asked for the tested windows' medians only (as the module's scans ask), the grid gives
//   the same windows with NaN for every other median;
// - the exact scan (pos_pmedian, pos_pmedian_c) writes the module's markers exactly where the
//   grid says a window is not tested, and elsewhere the bits of median_tails for the grid's
//   count and median.
// Where the input meets the checked interface's requirements (width > 0, positions sorted,
// on the circle for the circular form, ranks a permutation), quorvel::scan must give the
// grid's windows, the exact scan's p-values and, for the closed form, median_tails_cf's.
// Ranks always lie in 1..N here, as the tree needs.
//
// Layout: byte 0 flags, byte 1 N, byte 2 s, bytes 3-4 start, 5-6 length, 7-8 width, a raw
// double for the width when the flags ask for it, then one byte per position and two per
// rank.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <numeric>
#include <span>
#include <vector>

#include "byte_reader.hpp"
#include "closed_form/closed_form_tails.hpp"
#include "positional/circular_scan.hpp"
#include "positional/linear_scan.hpp"
#include "positional/log_factorial.hpp"
#include "positional/median_distribution.hpp"
#include "positional/window_grid.hpp"
#include "quorvel.hpp"

namespace {

using quorvel::fuzzing::ByteReader;
namespace pos = quorvel::positional;

enum Flag : std::uint8_t {
    tiny_range = 1 << 0,      // start, length, width and positions in subnormal units
    raw_width = 1 << 1,       // width from raw bits: NaN, infinities, huge
    unsorted = 1 << 2,        // positions left in the order the bytes give
    repeated_ranks = 1 << 3,  // ranks drawn from 1..N with repeats instead of a permutation
    off_range = 1 << 4,       // positions spread over three lengths around the range
};

constexpr std::int32_t max_windows = 96;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_window(const pos::GridWindow& a, const pos::GridWindow& b) {
    return a.index == b.index && same_bits(a.centre, b.centre) && same_bits(a.lo, b.lo) &&
           same_bits(a.hi, b.hi) && a.count == b.count && a.status == b.status &&
           same_bits(a.median, b.median);
}

// Ranks always lie in 1..N; a permutation unless drawn with repeats.
struct Input {
    std::vector<std::int32_t> ranks;
    std::vector<double> positions;
    pos::WindowGrid grid;
    bool permutation;

    [[nodiscard]] pos::Features features() const {
        return {ranks.data(), positions.data(), static_cast<std::int32_t>(ranks.size())};
    }
};

[[noreturn]] void fail(const char* what, const char* form, const Input& x, std::int32_t k) {
    std::fprintf(stderr, "%s: %s, N = %zu, s = %d, width = %a, window %d\n", form, what,
                 x.ranks.size(), x.grid.windows, x.grid.width, k);
    std::abort();
}

Input read_input(ByteReader& in) {
    Input x{};
    const auto flags = in.take<std::uint8_t>();
    const std::int32_t N = in.take<std::uint8_t>() % 65;
    x.grid.windows = static_cast<std::int32_t>(in.take<std::uint8_t>() % (max_windows + 8)) - 4;
    const auto start_bits = in.take<std::int16_t>();
    const auto length_bits = in.take<std::uint16_t>();
    const auto width_bits = in.take<std::int16_t>();

    // A length of `units` units; positions fall on a grid of 1/64 of it (or on every unit of
    // a tiny range), so features sit on window edges often. Widths reach four lengths either
    // way.
    double unit = 1.0 / 16.0;
    std::int64_t units = length_bits % 4096 + 1;
    if (flags & tiny_range) {
        unit = std::numeric_limits<double>::denorm_min();
        units = length_bits % 64 + 1;
    }
    x.grid.start = static_cast<double>(start_bits) * unit;
    const double length = static_cast<double>(units) * unit;
    x.grid.end = x.grid.start + length;
    x.grid.width = (flags & tiny_range)
                  ? static_cast<double>(width_bits % (4 * units + 1)) * unit
                  : length * (static_cast<double>(width_bits) / 8192.0);
    if (flags & raw_width) x.grid.width = in.take<double>();

    const std::int64_t cells = (flags & tiny_range) ? units : 64;
    const std::int64_t spread = (flags & off_range) ? 3 * cells : cells;
    for (std::int32_t t = 0; t < N; ++t) {
        const auto cell = static_cast<std::int64_t>(in.take<std::uint8_t>()) % spread -
                          ((flags & off_range) ? cells : 0);
        x.positions.push_back(x.grid.start +
                              length * static_cast<double>(cell) / static_cast<double>(cells));
    }
    if (!(flags & unsorted)) std::sort(x.positions.begin(), x.positions.end());

    x.ranks.resize(static_cast<std::size_t>(N));
    std::iota(x.ranks.begin(), x.ranks.end(), 1);
    for (std::int32_t t = N - 1; t > 0; --t) {
        const auto j = static_cast<std::size_t>(in.take<std::uint16_t>() %
                                                static_cast<std::uint32_t>(t + 1));
        if (flags & repeated_ranks)
            x.ranks[static_cast<std::size_t>(t)] = x.ranks[j];
        else
            std::swap(x.ranks[static_cast<std::size_t>(t)], x.ranks[j]);
    }
    x.permutation = !(flags & repeated_ranks);
    return x;
}

// Every window the grid hands over, with the given policy and choice of medians.
template <template <class> class Median>
std::vector<pos::GridWindow> lay(const Input& x, bool circular, pos::MediansOf which) {
    const pos::Features features = x.features();
    std::vector<pos::GridWindow> windows;
    auto keep = [&windows](const pos::GridWindow& w) { windows.push_back(w); };
    const bool laid = circular ? pos::lay_circular_grid<Median>(features, x.grid, which, keep)
                               : pos::lay_linear_grid<Median>(features, x.grid, which, keep);
    if (!laid) fail("reported an allocation failure", "grid", x, -1);
    return windows;
}

void check_policies(const char* form, const Input& x, const std::vector<pos::GridWindow>& selected,
                    bool circular) {
    const std::vector<pos::GridWindow> sliding =
        lay<pos::SlidingMedians>(x, circular, pos::MediansOf::every_held_window);
    const std::vector<pos::GridWindow> tested_only =
        lay<pos::SelectedMedians>(x, circular, pos::MediansOf::tested_windows);
    const std::size_t s = x.grid.windows > 0 ? static_cast<std::size_t>(x.grid.windows) : 0;
    if (selected.size() != s || sliding.size() != s || tested_only.size() != s)
        fail("did not visit every window once", form, x, -1);
    for (std::size_t k = 0; k < s; ++k) {
        const auto index = static_cast<std::int32_t>(k);
        const pos::GridWindow& w = selected[k];
        if (w.index != index) fail("visited a window out of order", form, x, index);
        if (!same_window(w, sliding[k]))
            fail("the selection and the sliding tree differ", form, x, index);
        pos::GridWindow asked = w;
        if (w.status != pos::WindowStatus::tested)
            asked.median = std::numeric_limits<double>::quiet_NaN();
        if (!same_window(asked, tested_only[k]))
            fail("medians of tested windows only differ", form, x, index);
        if ((w.count > 0) == std::isnan(w.median))
            fail("a median where there is no feature, or none where there is", form, x, index);
    }
}

// The exact scan's outputs against the grid's windows, and their tails for a tested window.
void check_exact_scan(const char* form, const Input& x, const std::vector<pos::GridWindow>& grid,
                      const std::vector<double>& up, const std::vector<double>& low) {
    const auto N = static_cast<std::int32_t>(x.ranks.size());
    std::vector<double> table(static_cast<std::size_t>(N) + 1);
    pos::log_fact_init(N, table.data());
    for (const pos::GridWindow& w : grid) {
        const auto k = static_cast<std::size_t>(w.index);
        if (w.status != pos::WindowStatus::tested) {
            const double marker = pos::marker_of(w.status);
            if (up[k] != marker || low[k] != marker)
                fail("the exact scan's marker is not the grid's", form, x, w.index);
            continue;
        }
        double want_up = 0;
        double want_low = 0;
        pos::median_tails(table.data(), N, static_cast<std::int32_t>(w.count), w.median,
                          &want_up, &want_low);
        if (!same_bits(up[k], want_up) || !same_bits(low[k], want_low))
            fail("the exact scan's tails are not those of the grid's window", form, x, w.index);
    }
}

bool meets_interface_requirements(const Input& x, bool circular) {
    if (x.grid.windows < 1 || !(x.grid.width > 0) || !std::isfinite(x.grid.width)) return false;
    if (!std::is_sorted(x.positions.begin(), x.positions.end()) || !x.permutation) return false;
    if (!circular) return true;
    return std::all_of(x.positions.begin(), x.positions.end(),
                       [&](double p) { return p >= x.grid.start && p < x.grid.end; });
}

quorvel::window_status public_status(pos::WindowStatus status) {
    switch (status) {
        case pos::WindowStatus::tested: return quorvel::window_status::tested;
        case pos::WindowStatus::untested: return quorvel::window_status::not_tested;
        case pos::WindowStatus::empty: return quorvel::window_status::empty;
    }
    std::abort();
}

// quorvel::scan against the grid, the exact scan and the closed-form tails, both methods.
void check_interface(const char* form, const Input& x, bool circular,
                     const std::vector<pos::GridWindow>& grid, const std::vector<double>& up,
                     const std::vector<double>& low) {
    const auto N = static_cast<std::int32_t>(x.ranks.size());
    for (const quorvel::scan_method method :
         {quorvel::scan_method::exact, quorvel::scan_method::closed_form}) {
        std::vector<quorvel::scan_window> got;
        try {
            got = quorvel::scan(x.positions, x.ranks, x.grid.start, x.grid.end, x.grid.width,
                                x.grid.windows, circular, method);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quorvel::scan threw: %s\n", e.what());
            fail("the checked scan refused an input it accepts", form, x, -1);
        }
        if (got.size() != grid.size())
            fail("the checked scan has another number of windows", form, x, -1);
        for (std::size_t k = 0; k < got.size(); ++k) {
            const quorvel::scan_window& w = got[k];
            const pos::GridWindow& g = grid[k];
            const auto index = static_cast<std::int32_t>(k);
            if (!same_bits(w.centre, g.centre) || !same_bits(w.lo, g.lo) ||
                !same_bits(w.hi, g.hi) || w.features != g.count ||
                !same_bits(w.median, g.median) || w.status != public_status(g.status))
                fail("the checked scan's window is not the grid's", form, x, index);
            double want_up = up[k];
            double want_low = low[k];
            if (method == quorvel::scan_method::closed_form &&
                g.status == pos::WindowStatus::tested)
                quorvel::closed_form::median_tails_cf(N, static_cast<std::int32_t>(g.count),
                                                      g.median, &want_up, &want_low);
            if (!same_bits(w.p_upper, want_up) || !same_bits(w.p_lower, want_low))
                fail("the checked scan's p-values are not the typed routines'", form, x, index);
        }
    }
}

void check_form(const Input& x, bool circular) {
    const char* form = circular ? "circular" : "linear";
    const std::vector<pos::GridWindow> selected =
        lay<pos::SelectedMedians>(x, circular, pos::MediansOf::every_held_window);
    check_policies(form, x, selected, circular);

    const pos::Features features = x.features();
    const std::size_t room = x.grid.windows > 0 ? static_cast<std::size_t>(x.grid.windows) : 1;
    std::vector<double> up(room);
    std::vector<double> low(room);
    const bool done = circular ? pos::pos_pmedian_c(features, x.grid, up.data(), low.data())
                               : pos::pos_pmedian(features, x.grid, up.data(), low.data());
    if (!done) fail("the exact scan reported an allocation failure", form, x, -1);
    check_exact_scan(form, x, selected, up, low);

    if (meets_interface_requirements(x, circular))
        check_interface(form, x, circular, selected, up, low);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const Input x = read_input(in);
    check_form(x, false);
    check_form(x, true);
    return 0;
}
