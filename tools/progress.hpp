// Progress of a long run on standard error, shown only when standard error is a terminal, so
// that logs and pipes stay clean.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace quorvel::tool {

class progress {
public:
    progress() : active_(::isatty(STDERR_FILENO) == 1) {}
    ~progress() { clear(); }
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    bool active() const { return active_; }

    // Redraws the line, at most a few times a second unless `now` is set.
    void show(const std::string& line, bool now = false) {
        if (!active_) return;
        const auto t = std::chrono::steady_clock::now();
        if (drawn_ && !now && t - last_ < std::chrono::milliseconds(200)) return;
        last_ = t;
        drawn_ = true;
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
    }

    void clear() {
        if (!drawn_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }

private:
    bool active_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace quorvel::tool
