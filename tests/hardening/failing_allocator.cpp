// Interposes malloc, calloc, realloc and free for the whole test program (the library's
// objects included) and forwards to glibc's own entry points. Nothing here allocates.
#include "failing_allocator.hpp"

#include <cerrno>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
}

namespace {

constexpr std::size_t max_tracked = 1024;

bool armed = false;
std::size_t fail_at = 0;
quorvel::testing::AllocationRecord record;
void* tracked[max_tracked];
std::size_t tracked_count = 0;

// True when this request is to be refused; counts it.
bool refuse() noexcept {
    if (!armed) return false;
    ++record.requests;
    if (record.requests != fail_at) return false;
    record.failed = true;
    return true;
}

void track(void* p) noexcept {
    if (!armed || p == nullptr) return;
    if (tracked_count == max_tracked) std::abort();  // the test's own limit, not the library's
    tracked[tracked_count++] = p;
}

void untrack(void* p) noexcept {
    if (p == nullptr) return;
    for (std::size_t i = 0; i < tracked_count; ++i) {
        if (tracked[i] == p) {
            tracked[i] = tracked[--tracked_count];
            return;
        }
    }
}

}  // namespace

namespace quorvel::testing {

void arm_allocator(std::size_t k) noexcept {
    record = {};
    tracked_count = 0;
    fail_at = k;
    armed = true;
}

AllocationRecord disarm_allocator() noexcept {
    armed = false;
    record.live = tracked_count;
    // Blocks leaked by a failing library call are left alone; the test reports them.
    tracked_count = 0;
    return record;
}

}  // namespace quorvel::testing

extern "C" {

void* malloc(std::size_t size) noexcept {
    if (refuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = __libc_malloc(size);
    track(p);
    return p;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    if (refuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = __libc_calloc(count, size);
    track(p);
    return p;
}

void* realloc(void* old, std::size_t size) noexcept {
    if (refuse()) {
        errno = ENOMEM;
        return nullptr;  // the old block stays valid and owned by the caller
    }
    void* p = __libc_realloc(old, size);
    if (p != nullptr || size == 0) untrack(old);
    track(p);
    return p;
}

void free(void* p) noexcept {
    untrack(p);
    __libc_free(p);
}

}  // extern "C"
