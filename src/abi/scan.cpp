// Feature ranks and the positional scans behind the C ABI: the request of quorvel.hpp filled
// from the C structs, the defaults and checks of the C++ layer, and the windows spread over
// the caller's arrays, with NaN where a number has no meaning (p-values of a window not
// tested, the median of an empty one).
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "abi/call.hpp"
#include "interface/scan_request.hpp"
#include "quorvel.hpp"

using quorvel::checked::guarded;

namespace {

using quorvel::checked::refuse;

// n values at p, which may be NULL only when there are none.
template <class T>
std::span<const T> array_of(const char* name, const T* p, std::int64_t n) {
    // Only a positive n is tested here. A negative one would pass and become a huge size in the
    // cast below, so callers run checked_length first.
    if (n > 0 && p == nullptr)
        refuse(std::string(name) + " must not be NULL when n = " + std::to_string(n));
    return {p, static_cast<std::size_t>(n)};
}

// The switch has no default, so an unknown code falls through to the refusal, which quotes the
// value received.
quorvel::tie_break ties_of(std::int32_t ties) {
    switch (ties) {
        case QUORVEL_TIES_RANDOM: return quorvel::tie_break::random;
        case QUORVEL_TIES_POSITION: return quorvel::tie_break::position;
    }
    refuse("ties must be QUORVEL_TIES_RANDOM (0) or QUORVEL_TIES_POSITION (1): ties = " +
           std::to_string(ties));
}

quorvel::scan_method method_of(std::int32_t method) {
    switch (method) {
        case QUORVEL_SCAN_CLOSED_FORM: return quorvel::scan_method::closed_form;
        case QUORVEL_SCAN_EXACT: return quorvel::scan_method::exact;
    }
    refuse("method must be QUORVEL_SCAN_CLOSED_FORM (0) or QUORVEL_SCAN_EXACT (1): method = " +
           std::to_string(method));
}

// The return after the switch serves only a value outside the three enumerators.
std::int32_t status_code(quorvel::window_status status) {
    switch (status) {
        case quorvel::window_status::tested: return QUORVEL_TESTED;
        case quorvel::window_status::not_tested: return QUORVEL_NOT_TESTED;
        case quorvel::window_status::empty: return QUORVEL_EMPTY;
    }
    return QUORVEL_NOT_TESTED;
}

// Runs once the scan has returned its result, so a scan that throws leaves the caller's output as
// it was. A NULL array is skipped; one that is given must have room for every window (or every
// rank), as no length is passed to check it against.
void write_windows(const quorvel::scan_result& result, quorvel_scan_output& out) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < result.windows.size(); ++k) {
        const quorvel::scan_window& w = result.windows[k];
        const bool tested = w.status == quorvel::window_status::tested;
        if (out.centre) out.centre[k] = w.centre;
        if (out.lo) out.lo[k] = w.lo;
        if (out.hi) out.hi[k] = w.hi;
        if (out.features) out.features[k] = w.features;
        // The median and the p-values follow different rules: a window that is not_tested keeps
        // its median but gets NaN p-values, while an empty one gets NaN for all three.
        if (out.median) out.median[k] = w.status == quorvel::window_status::empty ? nan : w.median;
        if (out.p_upper) out.p_upper[k] = tested ? w.p_upper : nan;
        if (out.p_lower) out.p_lower[k] = tested ? w.p_lower : nan;
        if (out.status) out.status[k] = status_code(w.status);
    }
    if (out.ranks)
        for (std::size_t t = 0; t < result.ranks.size(); ++t) out.ranks[t] = result.ranks[t];
    out.start = result.start;
    out.end = result.end;
}

// Reads the settings only, not the data arrays or n, which lets quorvel_scan_check use it on an
// input without data. The ties code is converted even when ranks are supplied, so a bad one is
// refused in that case too.
quorvel::scan_request request_of(const quorvel_scan_input& in) {
    quorvel::scan_request request;
    // A NULL start, end or length means not given: the field keeps whatever a fresh request holds,
    // which differs from passing a pointer to zero.
    if (in.start != nullptr) request.start = *in.start;
    if (in.end != nullptr) request.end = *in.end;
    if (in.length != nullptr) request.length = *in.length;
    request.width = in.width;
    request.windows = in.windows;
    request.circular = in.circular != 0;
    request.sort = in.sort != 0;
    request.method = method_of(in.method);
    request.ties = ties_of(in.ties);
    request.seed = in.seed;
    request.cancel = quorvel::checked::token_of(in.cancel);
    return request;
}

// The order matters: pointers before they are dereferenced, n before array_of casts it, and the
// whole request before any scan begins.
void run_scan(const quorvel_scan_input* input, quorvel_scan_output* output) {
    if (input == nullptr) refuse("input must not be NULL");
    if (output == nullptr) refuse("output must not be NULL");
    const quorvel_scan_input& in = *input;
    (void)quorvel::checked::checked_length(in.n);
    // The two NULL tests are equal when both arrays are missing or both are present, and either
    // case is refused. With n = 0 neither array is needed, so the rule is waived.
    if ((in.scores == nullptr) == (in.ranks == nullptr) && in.n > 0)
        refuse("exactly one of scores and ranks must be given: " +
               std::string(in.scores == nullptr ? "neither is" : "both are"));
    const std::span<const double> positions = array_of("positions", in.positions, in.n);
    const quorvel::scan_request request = request_of(in);

    // With n = 0 there is nothing to rank, so an empty scan takes this path even if a scores
    // pointer was given; array_of accepts the NULL ranks it may then meet.
    if (in.ranks != nullptr || in.n == 0) {
        write_windows(quorvel::scan_given_ranks(positions, array_of("ranks", in.ranks, in.n),
                                                request),
                      *output);
    } else {
        write_windows(quorvel::scan(positions, array_of("scores", in.scores, in.n), request),
                      *output);
    }
}

}  // namespace

extern "C" {

// The ranks are computed into a vector first and copied last, so a failure in the ranking leaves
// the caller's array unchanged.
quorvel_code quorvel_feature_ranks(const double* scores, int64_t n, int32_t ties, uint64_t seed,
                                   int32_t* ranks, quorvel_error* error) {
    return guarded(error, [&] {
        (void)quorvel::checked::checked_length(n);
        const quorvel::tie_break tie_rule = ties_of(ties);
        if (n > 0 && ranks == nullptr) refuse("ranks must not be NULL when n = " + std::to_string(n));
        const std::vector<std::int32_t> r =
            quorvel::feature_ranks(array_of("scores", scores, n), tie_rule, seed);
        for (std::size_t t = 0; t < r.size(); ++t) ranks[t] = r[t];
    });
}

quorvel_code quorvel_scan(const quorvel_scan_input* input, quorvel_scan_output* output,
                          quorvel_error* error) {
    return guarded(error, [&] { run_scan(input, output); });
}

// Checks the settings without scanning. It does not look at n, positions, scores or ranks, so an
// input that passes here can still be refused by quorvel_scan.
quorvel_code quorvel_scan_check(const quorvel_scan_input* input, quorvel_error* error) {
    return guarded(error, [&] {
        if (input == nullptr) refuse("input must not be NULL");
        quorvel::check_request(request_of(*input));
    });
}

// The names are string literals: the caller must not free them, and they stay valid for the life
// of the library. An unknown code gives NULL.
const char* quorvel_status_name(int32_t status) {
    switch (status) {
        case QUORVEL_TESTED: return "tested";
        case QUORVEL_NOT_TESTED: return "not_tested";
        case QUORVEL_EMPTY: return "empty";
        default: return nullptr;
    }
}

}  // extern "C"
