#include "output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors.hpp"

namespace quorvel::tool {

namespace {

constexpr std::size_t block_size = std::size_t{1} << 20;

std::string write_failure(const std::string& path) {
    return "cannot write " + (path == "-" ? std::string("the output") : path) + ": " +
           std::strerror(errno);
}

// The temporary files in use, for a signal that ends the run (Ctrl-C, kill): the handler
// unlinks them (unlink is safe in a handler) and ends the process as the signal would, so an
// interrupted run leaves no file behind either.
constexpr std::size_t most_temporaries = 4;
std::atomic<const char*> temporaries[most_temporaries];

extern "C" void remove_temporaries(int signal) {
    for (std::atomic<const char*>& t : temporaries)
        if (const char* path = t.load()) ::unlink(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void remove_on_signals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        // A signal the caller ignores (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = remove_temporaries;
        sigemptyset(&handler.sa_mask);
        ::sigaction(signal, &handler, nullptr);
    }
}

void track(const char* path, bool tracked) {
    for (std::atomic<const char*>& t : temporaries) {
        const char* expected = tracked ? nullptr : path;
        if (t.compare_exchange_strong(expected, tracked ? path : nullptr)) return;
    }
}

}  // namespace

output::output(const std::string& path) : path_(path) {
    text_.reserve(2 * block_size);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return;
    }
    // Only a regular file (or none yet) is replaced by renaming; anything else, such as
    // /dev/null or a named pipe, is written in place.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) throw input_error(write_failure(path));
        owns_fd_ = true;
        return;
    }
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = directory + "." + name + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkstemp(buf.data());
    if (fd_ < 0) throw input_error(write_failure(path));
    owns_fd_ = true;
    temporary_ = buf.data();
    remove_on_signals();
    track(temporary_.c_str(), true);
    // mkstemp makes the file private (0600); the result gets the mode any new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd_, static_cast<mode_t>(0666 & ~mask));
}

output::~output() {
    if (owns_fd_) ::close(fd_);
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        track(temporary_.c_str(), false);
    }
}

void output::write_text() {
    const char* p = text_.data();
    std::size_t left = text_.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd_, p, left);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            throw input_error(write_failure(path_));
        }
        p += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    text_.clear();
}

void output::write_if_full() {
    if (text_.size() >= block_size) write_text();
}

void output::finish() {
    write_text();
    if (temporary_.empty()) return;
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    owns_fd_ = false;
    if (!synced || !closed) throw input_error(write_failure(path_));
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) throw input_error(write_failure(path_));
    track(temporary_.c_str(), false);
    temporary_.clear();
}

}  // namespace quorvel::tool
