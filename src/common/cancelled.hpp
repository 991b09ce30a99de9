// The caller's cancel token as the checked interface installs and answers it: the scope of a
// call's token, and the exception once a loop below has stopped for it.
#pragma once

#include <atomic>

#include "common/stop.hpp"
#include "quorvel.hpp"

namespace quorvel::common {

// The flag of a token, or none.
[[nodiscard]] inline const std::atomic<bool>* flag_of(const cancel_token* token) noexcept {
    return token == nullptr ? nullptr : &token->flag();
}

// Throws cancelled when the call running on this thread was asked to stop.
inline void stop_if_asked() {
    if (stop_flag().requested()) throw cancelled();
}

}  // namespace quorvel::common
