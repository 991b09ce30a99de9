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
constexpr std::size_t most_temporaries = 8;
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

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The file that writing to path replaces: path itself, or the last of the symbolic links it
// leads through (a relative link read from the directory of the link). A link that points
// nowhere names the file to create, as a shell's redirection would.
std::string final_target(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t got = ::readlink(at.c_str(), link.data(), link.size());
        if (got < 0) throw input_error(write_failure(path));
        if (static_cast<std::size_t>(got) == link.size()) {  // the link changed while read
            errno = EAGAIN;
            throw input_error(write_failure(path));
        }
        const std::string to(link.data(), static_cast<std::size_t>(got));
        at = !to.empty() && to.front() == '/' ? to : directory_of(at) + to;
    }
    errno = ELOOP;
    throw input_error(write_failure(path));
}

// The replaced file's permissions, owner and group go to the file that replaces it, so that a
// private result stays private. Only root may give a file away; a user may give it any group
// they belong to. Where the group cannot be kept, the group's permissions go: they were meant
// for the old group, not for the user's own.
void keep_what_was_there(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 0777;
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        struct stat now {};
        if (::fstat(fd, &now) != 0 || now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(0070);
    }
    (void)::fchmod(fd, mode);
}

// A temporary name that says whose it is: .NAME.quorvel-tmp-PID-XXXXXX beside the target (the
// name cut short where it would not fit a directory entry).
std::string temporary_pattern(const std::string& target) {
    const std::string directory = directory_of(target);
    const std::string name = target.substr(directory.size()).substr(0, 200);
    return directory + "." + name + ".quorvel-tmp-" + std::to_string(::getpid()) + "-XXXXXX";
}

}  // namespace

output::output(const std::string& path) : path_(path) {
    text_.reserve(2 * block_size);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return;
    }
    target_ = final_target(path);
    // Only a regular file (or none yet) is replaced by renaming; anything else, such as
    // /dev/null or a named pipe, is written in place.
    struct stat old {};
    const bool exists = ::stat(target_.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) throw input_error(write_failure(path));
        owns_fd_ = true;
        return;
    }
    std::string pattern = temporary_pattern(target_);
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkstemp(buf.data());
    if (fd_ < 0) throw input_error(write_failure(path));
    owns_fd_ = true;
    temporary_ = buf.data();
    remove_on_signals();
    track(temporary_.c_str(), true);
    if (exists) {
        keep_what_was_there(fd_, old);
    } else {
        // mkstemp makes the file private (0600); a new result gets the mode any new file would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(fd_, static_cast<mode_t>(0666 & ~mask));
    }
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

void output::complete() {
    write_text();
    if (temporary_.empty() || !owns_fd_) return;
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    owns_fd_ = false;
    if (!synced || !closed) throw input_error(write_failure(path_));
}

void output::put_in_place() {
    if (temporary_.empty()) return;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw input_error(write_failure(path_));
    track(temporary_.c_str(), false);
    temporary_.clear();
}

void output::finish() {
    complete();
    put_in_place();
}

output_group::output_group(const std::string& rows) {
    outputs_.push_back(std::make_unique<output>(rows));
}

namespace {

// Two targets are one file when they are one directory entry: the same name in the same
// directory (found by the directory's device and inode, as the files may not exist yet).
bool same_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;  // standard output
    const std::string da = directory_of(a), db = directory_of(b);
    if (a.substr(da.size()) != b.substr(db.size())) return false;
    struct stat x {}, y {};
    return ::stat(da.empty() ? "." : da.c_str(), &x) == 0 &&
           ::stat(db.empty() ? "." : db.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

}  // namespace

output& output_group::add(const std::string& path) {
    auto added = std::make_unique<output>(path);
    for (const std::unique_ptr<output>& o : outputs_)
        if (same_file(o->target(), added->target()))
            throw usage_error("two outputs of one run name the same file: " + path);
    outputs_.push_back(std::move(added));
    return *outputs_.back();
}

void output_group::finish() {
    for (const std::unique_ptr<output>& o : outputs_) o->complete();
    for (const std::unique_ptr<output>& o : outputs_) o->put_in_place();
}

}  // namespace quorvel::tool
