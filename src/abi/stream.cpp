// The chunked running statistic behind the C ABI: a quorvel_stream holds one
// running_median_stream of the element type it was opened with. The C++ stream keeps its own
// failures; the checks of the C arguments (NULL arrays, a bad count), which it never sees, are
// kept here, so that any failed call leaves the stream unusable as the header says.
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "abi/call.hpp"
#include "quorvel.hpp"

using quorvel::checked::guarded;
using quorvel::checked::refuse;

struct quorvel_stream {
    std::variant<quorvel::running_median_stream<double>, quorvel::running_median_stream<float>,
                 quorvel::running_median_stream<std::int32_t>,
                 quorvel::running_median_stream<std::int64_t>>
        typed;
    std::int64_t written = 0;
    std::exception_ptr failure;  // of a call refused on its C arguments
};

namespace {

std::unique_ptr<quorvel_stream> open_stream(std::int32_t dtype, std::int32_t window,
                                            const quorvel::median_options& o) {
    std::unique_ptr<quorvel_stream> stream;
    quorvel::checked::with_dtype(dtype, [&](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        stream.reset(new quorvel_stream{quorvel::running_median_stream<T>(window, o), 0, nullptr});
    });
    return stream;
}

// Runs a call on an open stream: a failure of an earlier one is thrown again, and a new one
// stays with the stream.
template <class Call>
void on_stream(quorvel_stream* stream, Call call) {
    if (stream == nullptr) refuse("stream must not be NULL");
    if (stream->failure) std::rethrow_exception(stream->failure);
    try {
        call();
    } catch (...) {
        stream->failure = std::current_exception();
        throw;
    }
}

}  // namespace

extern "C" {

quorvel_code quorvel_stream_open(quorvel_dtype dtype, int32_t window,
                                 const quorvel_median_options* options, quorvel_stream** stream,
                                 quorvel_error* error) {
    if (stream != nullptr) *stream = nullptr;
    return guarded(error, [&] {
        if (stream == nullptr) refuse("stream must not be NULL");
        const quorvel::median_options o = quorvel::checked::options_from(options);
        *stream = open_stream(quorvel::checked::raw_code(dtype), window, o).release();
    });
}

quorvel_code quorvel_stream_update(quorvel_stream* stream, const void* values, int64_t n,
                                   void* medians, int64_t* written, quorvel_error* error) {
    if (written != nullptr) *written = 0;
    return guarded(error, [&] {
        on_stream(stream, [&] {
            const std::size_t count = quorvel::checked::checked_length(n);
            quorvel::checked::need(values, "values", count);
            quorvel::checked::need(medians, "medians", count);
            std::visit(
                [&](auto& s) {
                    using T = typename std::remove_reference_t<decltype(s)>::value_type;
                    const std::span<const T> out =
                        s.update(std::span<const T>(static_cast<const T*>(values), count));
                    if (!out.empty()) std::memcpy(medians, out.data(), out.size_bytes());
                    stream->written += static_cast<std::int64_t>(out.size());
                    if (written != nullptr) *written = static_cast<std::int64_t>(out.size());
                },
                stream->typed);
        });
    });
}

quorvel_code quorvel_stream_finish(quorvel_stream* stream, int64_t* total, quorvel_error* error) {
    if (total != nullptr) *total = 0;
    return guarded(error, [&] {
        on_stream(stream, [&] {
            std::visit([](auto& s) { s.finish(); }, stream->typed);
            if (total != nullptr) *total = stream->written;
        });
    });
}

void quorvel_stream_close(quorvel_stream* stream) {
    delete stream;
}

}  // extern "C"
