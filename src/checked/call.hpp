// Every entry of the C ABI runs its body through guarded(): exceptions become a code and a
// message, so none crosses into C, Python or R.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>

#include "quorvel_checked.h"

namespace quorvel::checked {

// Copies text into the caller's message buffer (when there is one), cut to fit.
void set_message(quorvel_error* error, std::string_view text) noexcept;

template <class Body>
quorvel_code guarded(quorvel_error* error, Body&& body) noexcept {
    try {
        body();
        if (error != nullptr) error->message[0] = '\0';
        return QUORVEL_OK;
    } catch (const std::invalid_argument& e) {
        set_message(error, e.what());
        return QUORVEL_INVALID_ARGUMENT;
    } catch (const std::bad_alloc&) {
        set_message(error, "out of memory");
        return QUORVEL_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        set_message(error, e.what());
        return QUORVEL_INTERNAL_ERROR;
    } catch (...) {
        set_message(error, "unknown internal error");
        return QUORVEL_INTERNAL_ERROR;
    }
}

}  // namespace quorvel::checked
