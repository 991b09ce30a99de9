// Cancel tokens behind the C ABI: a host opens one per long call, hands it to the call through
// its options or input, and sets it from another thread (or a signal handler) to stop it.
#include <atomic>
#include <new>

#include "abi/call.hpp"

static_assert(std::atomic<bool>::is_always_lock_free,
              "quorvel_cancel_request is promised to be safe in a signal handler");

extern "C" {

quorvel_cancel* quorvel_cancel_open(void) { return new (std::nothrow) quorvel_cancel; }

void quorvel_cancel_request(quorvel_cancel* token) {
    if (token != nullptr) token->token.cancel();
}

int32_t quorvel_cancel_requested(const quorvel_cancel* token) {
    return token != nullptr && token->token.requested() ? 1 : 0;
}

void quorvel_cancel_close(quorvel_cancel* token) { delete token; }

}  // extern "C"
