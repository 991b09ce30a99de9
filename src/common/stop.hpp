// Whether the caller asked the call running on this thread to stop. The checked interface
// installs the caller's cancel token for the length of a call (StopScope); the long loops below
// it (the scans' grid and tails, the blocks of the values engine, the rank kernels) read it
// between windows and blocks through stop_flag(). It lives with the thread rather than in every
// kernel's parameters so that the kernels the module exports share stay as they are: with no
// scope installed, as in every export, the flag never stops anything. Calls on other threads
// read their own callers' tokens.
#pragma once

#include <atomic>

namespace quorvel::common {

// The flag a loop reads, taken once before the loop: a null flag never stops.
class StopFlag {
public:
    constexpr StopFlag() noexcept = default;
    explicit constexpr StopFlag(const std::atomic<bool>* flag) noexcept : flag_(flag) {}

    // One relaxed load: cheap enough between windows.
    [[nodiscard]] bool requested() const noexcept {
        return flag_ != nullptr && flag_->load(std::memory_order_relaxed);
    }

private:
    const std::atomic<bool>* flag_ = nullptr;
};

namespace detail {
inline thread_local const std::atomic<bool>* installed_flag = nullptr;
}

// The flag of the call running on this thread.
[[nodiscard]] inline StopFlag stop_flag() noexcept { return StopFlag(detail::installed_flag); }

// Installs a flag for this thread while the scope lives and restores the one before it. A
// call made inside another with no flag of its own (null) goes on reading the outer call's,
// so that stopping the outer call stops what it called.
class StopScope {
public:
    explicit StopScope(const std::atomic<bool>* flag) noexcept
        : previous_(detail::installed_flag) {
        if (flag != nullptr) detail::installed_flag = flag;
    }
    ~StopScope() { detail::installed_flag = previous_; }
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

}  // namespace quorvel::common
