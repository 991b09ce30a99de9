// What a run will hold, and what the machine lets this process hold: a scan that cannot fit is
// refused before it allocates, with the figure, instead of being killed part-way by the kernel.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "quorvel.hpp"

namespace quorvel {

namespace {

// Per feature: its position, score and input line as read, the copies a group's scan lays out
// (position, score, rank, the score of each rank) and the tree of held ranks; measured at
// about 32 B a feature on 3e7 features, taken with room for the groups scanned at once.
constexpr std::int64_t bytes_per_feature = 64;
// Per window kept for q: its p_two and its q (a run of a few million windows keeps its rows
// from the first pass instead, 64 MB at most).
constexpr std::int64_t bytes_per_kept_window = 16;
constexpr std::int64_t kept_rows = std::int64_t{64} << 20;
// Per window of a block in flight: the row, its tails, its record for the tails, its text.
constexpr std::int64_t bytes_per_block_window = 240;
constexpr std::int64_t block_windows = 1 << 16;
constexpr std::int64_t fixed_bytes = 16 << 20;

#if defined(__linux__)
// A number of bytes from the first line of a file ("max" or unreadable: none).
std::int64_t bytes_in(const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) return -1;
    long long v = -1;
    if (std::fscanf(f, "%lld", &v) != 1) v = -1;
    std::fclose(f);
    return v;
}

// MemAvailable of /proc/meminfo, in bytes.
std::int64_t available_memory() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr) return -1;
    char key[64];
    long long kib = 0;
    std::int64_t found = -1;
    while (std::fscanf(f, "%63s %lld kB", key, &kib) == 2)
        if (std::string_view(key) == "MemAvailable:") {
            found = static_cast<std::int64_t>(kib) * 1024;
            break;
        }
    std::fclose(f);
    return found;
}
#endif

}  // namespace

std::int64_t scan_memory_needed(std::int64_t features, std::int64_t windows,
                                std::int64_t largest_windows, bool keep_p) noexcept {
    const std::int64_t block = std::min(std::max<std::int64_t>(largest_windows, 0), block_windows);
    const double total = static_cast<double>(fixed_bytes) +
                         static_cast<double>(features) * bytes_per_feature +
                         (keep_p ? static_cast<double>(windows) * bytes_per_kept_window +
                                       static_cast<double>(kept_rows)
                                 : 0.0) +
                         static_cast<double>(block) * bytes_per_block_window;
    return total >= 9e18 ? std::numeric_limits<std::int64_t>::max()
                         : static_cast<std::int64_t>(total);
}

std::int64_t memory_available() noexcept {
    std::int64_t limit = -1;
    const auto tighten = [&limit](std::int64_t v) {
        if (v > 0) limit = limit < 0 ? v : std::min(limit, v);
    };
#if defined(__linux__)
    tighten(available_memory());
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        tighten(static_cast<std::int64_t>(as.rlim_cur));
    const std::int64_t cgroup_max = bytes_in("/sys/fs/cgroup/memory.max");
    if (cgroup_max > 0) {
        const std::int64_t used = bytes_in("/sys/fs/cgroup/memory.current");
        tighten(used > 0 && used < cgroup_max ? cgroup_max - used : cgroup_max);
    }
#endif
    return limit;
}

}  // namespace quorvel
