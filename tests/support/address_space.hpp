// A call run in a child process whose address space is capped a given number of bytes above
// what the process holds now, so that a test can make a routine's next large allocation fail
// without replacing the allocator. The sanitizers reserve address space of their own, so a
// test that caps it skips itself where QUORVEL_LIMITS_ADDRESS_SPACE is defined.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_LIMITS_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUORVEL_LIMITS_ADDRESS_SPACE 1
#endif
#endif

namespace quorvel::testing {

inline constexpr long mib = 1L << 20;

// The address space this process holds now, in bytes (0 if /proc cannot tell).
inline long address_space_bytes() {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * ::sysconf(_SC_PAGESIZE);
}

// Runs `body` in a child with `headroom` more bytes of address space and returns the status it
// exits with: the value `body` returns, 3 when the limit could not be set, 100 + the signal
// when the child was killed. Whatever the child needs must be allocated before the call.
inline int exit_status_with_headroom(const std::function<int()>& body, long headroom) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto bytes = static_cast<rlim_t>(address_space_bytes() + headroom);
        const rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace quorvel::testing
