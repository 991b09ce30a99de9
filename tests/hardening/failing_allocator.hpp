// An allocator that can be told to fail: while armed, the k-th allocation request (malloc,
// calloc, realloc, and so operator new) returns null, and every block handed out while armed
// is tracked until it is freed, so a test can see that a call gave back all it took.
// Unarmed it simply forwards to the C library. Single-threaded use only.
#pragma once

#include <cstddef>

namespace quorvel::testing {

struct AllocationRecord {
    std::size_t requests = 0;  // allocation requests made while armed
    bool failed = false;       // the k-th request was reached and refused
    std::size_t live = 0;      // blocks taken while armed and not yet freed
};

// Arms the allocator: request number fail_at (1-based) while armed will fail.
void arm_allocator(std::size_t fail_at) noexcept;

// Disarms it and returns what happened while it was armed.
AllocationRecord disarm_allocator() noexcept;

}  // namespace quorvel::testing
