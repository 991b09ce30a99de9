// Every entry of the C ABI runs its body through guarded(): exceptions become a code and a
// message, so none crosses into C, Python or R.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/checks.hpp"
#include "quorvel.hpp"
#include "quorvel_checked.h"

// The C handle of a cancel token: the token itself, which the calls read through their options.
struct quorvel_cancel {
    quorvel::cancel_token token;
};

namespace quorvel::checked {

// The token a C struct names, or none.
inline const cancel_token* token_of(const quorvel_cancel* handle) noexcept {
    return handle == nullptr ? nullptr : &handle->token;
}

// An argument the C host got wrong: guarded() returns it as QUORVEL_INVALID_ARGUMENT.
[[noreturn]] inline void refuse(const std::string& message) { checks::fail(message); }

// A count from C as a length: refused when negative or beyond what the core counts in int32.
std::size_t checked_length(std::int64_t n);

// Refuses p when it is NULL and should hold n > 0 values.
void need(const void* p, const char* name, std::size_t n);

// The number a C host passed for an enum: C lets an enum hold any int, so it is read as the
// bytes it is, never as a value of the C++ enum (which could not hold it).
std::int32_t raw_code(const quorvel_dtype& e) noexcept;

// The C options struct (NULL for the defaults) as the C++ options, its codes checked.
median_options options_from(const quorvel_median_options* o);

// Calls f with a typed null pointer standing for the element type of dtype.
template <class F>
void with_dtype(std::int32_t dtype, F f) {
    switch (dtype) {
        case QUORVEL_FLOAT64:
            f(static_cast<double*>(nullptr));
            return;
        case QUORVEL_FLOAT32:
            f(static_cast<float*>(nullptr));
            return;
        case QUORVEL_INT32:
            f(static_cast<std::int32_t*>(nullptr));
            return;
        case QUORVEL_INT64:
            f(static_cast<std::int64_t*>(nullptr));
            return;
        default:
            refuse("dtype must be float64 (0), float32 (1), int32 (2) or int64 (3): dtype = " +
                   std::to_string(dtype));
    }
}

// Copies text into the caller's message buffer (when there is one), cut to fit; no references.
void set_message(quorvel_error* error, std::string_view text) noexcept;

// The message and its references (those that fit).
void set_error(quorvel_error* error, const argument_error& e) noexcept;

template <class Body>
quorvel_code guarded(quorvel_error* error, Body&& body) noexcept {
    try {
        body();
        if (error != nullptr) error->message[0] = '\0';
        return QUORVEL_OK;
    } catch (const argument_error& e) {
        set_error(error, e);
        return QUORVEL_INVALID_ARGUMENT;
    } catch (const std::invalid_argument& e) {
        set_message(error, e.what());
        return QUORVEL_INVALID_ARGUMENT;
    } catch (const std::bad_alloc&) {
        set_message(error, "out of memory");
        return QUORVEL_OUT_OF_MEMORY;
    } catch (const cancelled& e) {
        set_message(error, e.what());
        return QUORVEL_CANCELLED;
    } catch (const std::exception& e) {
        set_message(error, e.what());
        return QUORVEL_INTERNAL_ERROR;
    } catch (...) {
        set_message(error, "unknown internal error");
        return QUORVEL_INTERNAL_ERROR;
    }
}

}  // namespace quorvel::checked
