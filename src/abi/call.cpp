// The parts of the C ABI that belong to no one routine: messages and the version.
#include <algorithm>
#include <cstring>

#include "abi/call.hpp"

namespace quorvel::checked {

void set_message(quorvel_error* error, std::string_view text) noexcept {
    if (error == nullptr) return;
    const std::size_t length = std::min(text.size(), sizeof error->message - 1);
    std::memcpy(error->message, text.data(), length);
    error->message[length] = '\0';
}

}  // namespace quorvel::checked

extern "C" const char* quorvel_version(void) { return QUORVEL_VERSION_TEXT; }
