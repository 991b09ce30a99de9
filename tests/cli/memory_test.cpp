// When an export cannot get its scratch memory it writes nothing more and returns; the checked
// interface must then throw std::bad_alloc rather than hand back the untouched outputs as
// results. A child process runs each call under an address-space limit that leaves room for
// the interface's own arrays but not for the export's scratch. The sanitizers reserve address
// space of their own, so under them the cases are skipped.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <numeric>
#include <vector>

#include "quorvel.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_LIMITS_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUORVEL_LIMITS_ADDRESS_SPACE 1
#endif
#endif

namespace {

[[maybe_unused]] long address_space_bytes() {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * ::sysconf(_SC_PAGESIZE);
}

// Exit status of a child running `call` with `headroom` more bytes of address space:
// 0 = std::bad_alloc, 1 = returned normally, 2 = another exception, 3 = no limit.
[[maybe_unused]] int run_with_headroom(const std::function<void()>& call, long headroom) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto bytes = static_cast<rlim_t>(address_space_bytes() + headroom);
        const rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        try {
            call();
        } catch (const std::bad_alloc&) {
            ::_exit(0);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr long mib = 1L << 20;

TEST(CheckedMemoryFailure, RunningMedianThrowsBadAlloc) {
#ifdef QUORVEL_LIMITS_ADDRESS_SPACE
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
    // The interface's medians take 64 MiB, the export's counting table (chosen for a window
    // of at least n / 1000) 64 MiB more.
    const std::vector<std::int32_t> ranks(std::size_t{1} << 24, 7);
    const auto call = [&] { (void)quorvel::running_median(ranks, 20000, true); };
    EXPECT_EQ(run_with_headroom(call, 96 * mib), 0);
    EXPECT_EQ(run_with_headroom(call, 512 * mib), 1);  // with room, the same call succeeds
#endif
}

TEST(CheckedMemoryFailure, ScanThrowsBadAlloc) {
#ifdef QUORVEL_LIMITS_ADDRESS_SPACE
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
    // N = 2^22: the interface's checks need 16 MiB, the export's log-factorial table 32 MiB.
    // Windows narrower than the features' spacing hold one feature or none, so the call that
    // succeeds is quick.
    const std::size_t n = std::size_t{1} << 22;
    std::vector<std::int32_t> ranks(n);
    std::iota(ranks.begin(), ranks.end(), 1);
    std::vector<double> positions(n);
    for (std::size_t k = 0; k < n; ++k) positions[k] = static_cast<double>(k) / static_cast<double>(n);
    const auto call = [&] {
        (void)quorvel::scan(positions, ranks, 0, 1, 1e-7, 8, false, quorvel::scan_method::exact);
    };
    EXPECT_EQ(run_with_headroom(call, 24 * mib), 0);
    EXPECT_EQ(run_with_headroom(call, 512 * mib), 1);
#endif
}

}  // namespace
