// The chunked running statistic behind the C ABI: a quorvel_stream holds one
// running_median_stream of the element type it was opened with.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <variant>

#include "call.hpp"
#include "quorvel.hpp"

using quorvel::checked::guarded;

namespace quorvel::checked {
// These are declared by hand, so they must be kept in step with the definitions.
median_options options_from(const quorvel_median_options* o);  // values.cpp
std::size_t checked_length(std::int64_t n);                    // values.cpp
std::int32_t raw_code(const quorvel_dtype& e) noexcept;        // values.cpp
}  // namespace quorvel::checked

// The variant's active alternative is the only record of the element type. It is set at opening,
// and later calls find it through std::visit.
struct quorvel_stream {
    std::variant<quorvel::running_median_stream<double>, quorvel::running_median_stream<float>,
                 quorvel::running_median_stream<std::int32_t>,
                 quorvel::running_median_stream<std::int64_t>>
        typed;
    // Sum of the outputs of all updates so far, which finish reports as the total.
    std::int64_t written = 0;
};

namespace {

// guarded() turns std::invalid_argument into QUORVEL_INVALID_ARGUMENT, so a refusal must be thrown
// as that type to keep its code.
[[noreturn]] void refuse(const std::string& message) {
    throw std::invalid_argument(message);
}

std::unique_ptr<quorvel_stream> open_stream(std::int32_t dtype, std::int32_t window,
                                            const quorvel::median_options& o) {
    using quorvel::running_median_stream;
    switch (dtype) {
        case QUORVEL_FLOAT64:
            return std::unique_ptr<quorvel_stream>(
                new quorvel_stream{running_median_stream<double>(window, o)});
        case QUORVEL_FLOAT32:
            return std::unique_ptr<quorvel_stream>(
                new quorvel_stream{running_median_stream<float>(window, o)});
        case QUORVEL_INT32:
            return std::unique_ptr<quorvel_stream>(
                new quorvel_stream{running_median_stream<std::int32_t>(window, o)});
        case QUORVEL_INT64:
            return std::unique_ptr<quorvel_stream>(
                new quorvel_stream{running_median_stream<std::int64_t>(window, o)});
    }
    refuse("dtype must be float64 (0), float32 (1), int32 (2) or int64 (3): dtype = " +
           std::to_string(dtype));
}

}  // namespace

extern "C" {

// On success the caller owns the stream and must give it to quorvel_stream_close.
quorvel_code quorvel_stream_open(quorvel_dtype dtype, int32_t window,
                                 const quorvel_median_options* options, quorvel_stream** stream,
                                 quorvel_error* error) {
    // Cleared before anything can fail, so after a failed open the handle is NULL, which close
    // accepts.
    if (stream != nullptr) *stream = nullptr;
    return guarded(error, [&] {
        if (stream == nullptr) refuse("stream must not be NULL");
        const quorvel::median_options o = quorvel::checked::options_from(options);
        *stream = open_stream(quorvel::checked::raw_code(dtype), window, o).release();
    });
}

// The array types are not passed again: values and medians must both hold the type given at
// opening. The number of outputs can differ from n, so the caller reads it from written.
quorvel_code quorvel_stream_update(quorvel_stream* stream, const void* values, int64_t n,
                                   void* medians, int64_t* written, quorvel_error* error) {
    if (written != nullptr) *written = 0;
    return guarded(error, [&] {
        if (stream == nullptr) refuse("stream must not be NULL");
        const std::size_t count = quorvel::checked::checked_length(n);
        if (values == nullptr && count > 0) refuse("values must not be NULL");
        if (medians == nullptr && count > 0) refuse("medians must not be NULL");
        std::visit(
            [&](auto& s) {
                using T = typename std::remove_reference_t<decltype(s)>::value_type;
                const std::span<const T> out =
                    s.update(std::span<const T>(static_cast<const T*>(values), count));
                // The test is needed because medians may be NULL when n is 0, and memcpy must not
                // get a null pointer even for zero bytes.
                if (!out.empty()) std::memcpy(medians, out.data(), out.size_bytes());
                // Counted after the copy, so an update that throws adds nothing. Updates that give
                // 0, 3 and 4 outputs make a total of 7.
                stream->written += static_cast<std::int64_t>(out.size());
                if (written != nullptr) *written = static_cast<std::int64_t>(out.size());
            },
            stream->typed);
    });
}

quorvel_code quorvel_stream_finish(quorvel_stream* stream, int64_t* total, quorvel_error* error) {
    if (total != nullptr) *total = 0;
    return guarded(error, [&] {
        if (stream == nullptr) refuse("stream must not be NULL");
        // Finishing comes before the total is stored, so if it throws, total keeps the 0 set
        // above.
        std::visit([](auto& s) { s.finish(); }, stream->typed);
        if (total != nullptr) *total = stream->written;
    });
}

// Deleting NULL does nothing, so closing a stream that never opened is harmless. A closed handle
// must not be used again.
void quorvel_stream_close(quorvel_stream* stream) {
    delete stream;
}

}  // extern "C"
