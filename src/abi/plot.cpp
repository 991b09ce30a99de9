// The plot encoding behind the C ABI: Python and R draw a scan from these numbers, as the
// tool's SVG does from the C++ function, so every host shows a scan the same way.
#include <cstdint>
#include <string>
#include <vector>

#include "abi/call.hpp"
#include "quorvel.hpp"

// Turns per-window p-values and status codes into drawing marks, and names the colour of a mark.
// The caller's parallel arrays are checked and packed into scan windows, encode_plot computes the
// marks and two reference heights, and the results go back into whichever output arrays the caller
// gave. Mark kinds cross the boundary as plain numbers, so these assertions stop the build if the
// C++ enumerators and the C constants ever drift apart.
static_assert(static_cast<int>(quorvel::plot_class::high) == QUORVEL_PLOT_HIGH);
static_assert(static_cast<int>(quorvel::plot_class::low) == QUORVEL_PLOT_LOW);
static_assert(static_cast<int>(quorvel::plot_class::untested) == QUORVEL_PLOT_UNTESTED);

using quorvel::checked::guarded;
using quorvel::checked::refuse;

extern "C" {

quorvel_code quorvel_plot_encoding(const double* p_upper, const double* p_lower,
                                   const int32_t* status, int64_t n, int64_t scan_windows,
                                   double alpha, quorvel_plot_output* output,
                                   quorvel_error* error) {
    return guarded(error, [&] {
        const std::size_t count = quorvel::checked::checked_length(n);
        quorvel::checked::need(p_upper, "p_upper", count);
        quorvel::checked::need(p_lower, "p_lower", count);
        quorvel::checked::need(status, "status", count);
        if (output == nullptr) refuse("output must not be NULL");
        std::vector<quorvel::scan_window> windows(count);
        for (std::size_t k = 0; k < count; ++k) {
            // One bad code refuses the whole call, and since this loop ends before the output is
            // touched, a refused call writes nothing there.
            if (status[k] < QUORVEL_TESTED || status[k] > QUORVEL_EMPTY)
                quorvel::checks::fail("status must hold quorvel_window_status codes: " +
                                      quorvel::checks::element("status", k) + " = " +
                                      std::to_string(status[k]));
            // An empty window is passed on as not_tested, so both codes reach the encoding as the
            // same status.
            windows[k].status = status[k] == QUORVEL_TESTED ? quorvel::window_status::tested
                                                            : quorvel::window_status::not_tested;
            windows[k].p_upper = p_upper[k];
            windows[k].p_lower = p_lower[k];
        }
        const quorvel::plot_encoding e = quorvel::encode_plot(windows, scan_windows, alpha);
        for (std::size_t k = 0; k < count; ++k) {
            const quorvel::plot_mark& m = e.marks[k];
            // Each output array is optional, and one that is given needs room for n entries.
            if (output->kind) output->kind[k] = static_cast<std::int32_t>(m.kind);
            if (output->height) output->height[k] = m.height;
            if (output->significant) output->significant[k] = m.significant ? 1 : 0;
        }
        output->alpha_height = e.alpha_height;
        output->corrected_height = e.corrected_height;
    });
}

// A kind outside the three constants gives NULL, so a caller must test the result before using it
// as a string.
const char* quorvel_plot_colour(int32_t kind) {
    switch (kind) {
        case QUORVEL_PLOT_HIGH: return quorvel::colour_of(quorvel::plot_class::high).data();
        case QUORVEL_PLOT_LOW: return quorvel::colour_of(quorvel::plot_class::low).data();
        case QUORVEL_PLOT_UNTESTED: return quorvel::colour_of(quorvel::plot_class::untested).data();
        default: return nullptr;
    }
}

}  // extern "C"
