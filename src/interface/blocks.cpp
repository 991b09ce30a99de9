#include "interface/blocks.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/checks.hpp"
#include "common/stop.hpp"

namespace quorvel::blocks {

void check_threads(std::int32_t asked) {
    if (asked < 0)
        checks::fail("threads must be at least 0 (0: every core): threads = " +
                     checks::text(asked));
}

unsigned threads_of(std::int32_t asked) {
    check_threads(asked);
    const auto wanted = static_cast<unsigned>(asked);
    if (wanted >= 1 && wanted <= 8) return wanted;  // no need to ask the system (a file read)
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (wanted == 0) return cores;
    // More threads than cores only wait for one another; far more would exhaust the process.
    return std::min(wanted, std::max(8u, 4 * cores));
}

share share_of(std::size_t total, std::size_t blocks, std::size_t b) noexcept {
    const std::size_t base = total / blocks;
    const std::size_t extra = total % blocks;  // the first `extra` blocks take one more
    return {b * base + std::min(b, extra), base + (b < extra ? 1 : 0)};
}

namespace {

// The blocks still to run and the first failure met, shared by the threads of one run.
class board {
public:
    explicit board(std::size_t count) : count_(count), failed_at_(count) {}

    // The next block to run, or count when there is none (or one before it failed).
    std::size_t take() noexcept {
        const std::size_t b = next_.fetch_add(1, std::memory_order_relaxed);
        return b < failed_at_.load(std::memory_order_acquire) ? b : count_;
    }

    void fail(std::size_t b, std::exception_ptr e) noexcept {
        const std::lock_guard<std::mutex> hold(lock_);
        if (b >= failed_at_.load(std::memory_order_relaxed)) return;
        failure_ = std::move(e);
        failed_at_.store(b, std::memory_order_release);
    }

    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::size_t count_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> failed_at_;
    std::mutex lock_;
    std::exception_ptr failure_;
};

void work(board& tasks, std::size_t count, const std::function<void(std::size_t)>& task) noexcept {
    for (std::size_t b = tasks.take(); b < count; b = tasks.take()) {
        try {
            task(b);
        } catch (...) {
            tasks.fail(b, std::current_exception());
        }
    }
}

}  // namespace

void run(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task) {
    board tasks(count);
    // The caller's stop flag is its thread's: each helper reads it too, so that stopping the
    // call stops every block.
    const std::atomic<bool>* const stop = common::detail::installed_flag;
    const std::size_t helpers = std::min<std::size_t>(threads, count) - (count > 0 ? 1 : 0);
    std::vector<std::thread> started;
    try {
        started.reserve(helpers);
        for (std::size_t t = 0; t < helpers; ++t)
            started.emplace_back([&tasks, count, &task, stop] {
                const common::StopScope scope(stop);
                work(tasks, count, task);
            });
    } catch (...) {
        // No memory or no thread left to start: the threads that did start and this one
        // share the blocks.
    }
    work(tasks, count, task);
    for (std::thread& t : started) t.join();
    tasks.rethrow();
}

}  // namespace quorvel::blocks
