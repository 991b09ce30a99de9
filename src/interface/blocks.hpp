// Work cut into blocks and run on a few threads of the call's own, for the calls whose caller
// asked for more than one (median_options::threads). The threads are started per call and
// joined before it returns: nothing runs between calls, and a call that asks for one thread
// starts none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

namespace quorvel::blocks {

// The threads a call asks for: `asked` itself (at most four a core, and at least 8 may always
// be asked for), or with 0 every core the machine reports (at least 1). A negative count is
// refused.
unsigned threads_of(std::int32_t asked);

// Refuses a negative thread count, as threads_of does, without asking the system anything.
void check_threads(std::int32_t asked);

// Runs task(b) for every b in 0..count-1, on at most `threads` threads (the caller's among
// them), and returns when all are done. Blocks are taken in order; when one fails, the blocks
// after it are not started, those before it finish, and the failure of the first failed block
// is what this function rethrows, so that a caller sees the failure that one thread running
// the blocks in order would have met first. A thread that cannot be started leaves its share
// to the others.
void run(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task);

// The block b of `blocks` equal shares of `total` items: [first, first + size).
struct share {
    std::size_t first;
    std::size_t size;
};
share share_of(std::size_t total, std::size_t blocks, std::size_t b) noexcept;

}  // namespace quorvel::blocks
