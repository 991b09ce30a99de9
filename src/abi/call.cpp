// The parts of the C ABI that belong to no one routine: messages and the version.
#include <limits>
#include <algorithm>
#include <cstring>

#include "abi/call.hpp"

namespace quorvel::checked {

namespace {

// Copies text into a fixed field, cut to fit; false when it was cut.
template <std::size_t N>
bool copy_into(char (&field)[N], std::string_view text) noexcept {
    const std::size_t length = std::min(text.size(), N - 1);
    if (length > 0) std::memcpy(field, text.data(), length);  // an empty view may hold no data
    field[length] = '\0';
    return length == text.size();
}

}  // namespace

void set_message(quorvel_error* error, std::string_view text) noexcept {
    if (error == nullptr) return;
    copy_into(error->message, text);
    error->name[0] = '\0';
    error->index = -1;
    error->references = 0;
}

void set_error(quorvel_error* error, const argument_error& e) noexcept {
    set_message(error, e.what());
    if (error == nullptr) return;
    const std::size_t kept = std::strlen(error->message);
    // A reference the cut message does not hold whole, or whose name does not fit, is left
    // out: a host must be able to trust every one it gets.
    for (const argument_reference& r : e.references()) {
        if (error->references == QUORVEL_ERROR_REFERENCES) break;
        if (r.offset + r.length > kept) break;
        quorvel_reference& out = error->reference[error->references];
        if (!copy_into(out.name, r.name)) continue;
        out.offset = static_cast<std::int32_t>(r.offset);
        out.length = static_cast<std::int32_t>(r.length);
        out.index = r.index;
        ++error->references;
    }
    if (copy_into(error->name, e.argument())) error->index = e.index();
    else error->name[0] = '\0';
}

std::int32_t status_code(window_status status) noexcept {
    switch (status) {
        case window_status::tested: return QUORVEL_TESTED;
        case window_status::not_tested: return QUORVEL_NOT_TESTED;
        case window_status::empty: return QUORVEL_EMPTY;
    }
    return QUORVEL_NOT_TESTED;
}

void write_scan_window(const scan_window& w, std::size_t k, quorvel_scan_output& out) noexcept {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const bool tested = w.status == window_status::tested;
    if (out.centre) out.centre[k] = w.centre;
    if (out.lo) out.lo[k] = w.lo;
    if (out.hi) out.hi[k] = w.hi;
    if (out.features) out.features[k] = w.features;
    if (out.median) out.median[k] = w.status == window_status::empty ? nan : w.median;
    if (out.p_upper) out.p_upper[k] = tested ? w.p_upper : nan;
    if (out.p_lower) out.p_lower[k] = tested ? w.p_lower : nan;
    if (out.status) out.status[k] = status_code(w.status);
}

}  // namespace quorvel::checked

extern "C" const char* quorvel_version(void) { return QUORVEL_VERSION_TEXT; }
