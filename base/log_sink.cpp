#include "base/log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace dravink {

rotating_log_sink::rotating_log_sink(int dir, std::string name, std::size_t max_size, int max_files)
    : dir_(dir == AT_FDCWD ? AT_FDCWD : ::fcntl(dir, F_DUPFD_CLOEXEC, 0)),
      path_(std::move(name)),
      max_size_(max_size),
      max_files_(max_files) {
    open_file();
}

rotating_log_sink::rotating_log_sink(std::string path, std::size_t max_size, int max_files)
    : rotating_log_sink(AT_FDCWD, std::move(path), max_size, max_files) {}

rotating_log_sink::~rotating_log_sink() {
    file_.reset();
    if (dir_ >= 0) ::close(dir_);
}

void rotating_log_sink::open_file() {
    if (dir_ < 0 && dir_ != AT_FDCWD) return;
    // The log lives under /tmp: never follow a planted symbolic link, never
    // wait on a FIFO, and keep the descriptor out of the scripts the daemon
    // runs.
    const int fd =
        ::openat(dir_, path_.c_str(),
                 O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        ::close(fd);
        return;
    }
    file_.reset(::fdopen(fd, "a"));
    if (!file_) ::close(fd);
}

// Asked of the file itself, so that lines other programs append count too.
std::size_t rotating_log_sink::current_size() const {
    struct stat st {};
    if (::fstat(::fileno(file_.get()), &st) != 0) return 0;
    return static_cast<std::size_t>(st.st_size);
}

void rotating_log_sink::rotate() {
    file_.reset();
    // Renaming onto the oldest name replaces it, which drops the oldest file.
    for (int i = max_files_; i >= 1; --i) {
        const std::string from = i == 1 ? path_ : path_ + "." + std::to_string(i - 1);
        ::renameat(dir_, from.c_str(), dir_, (path_ + "." + std::to_string(i)).c_str());
    }
    if (max_files_ < 1) ::unlinkat(dir_, path_.c_str(), 0);
    open_file();
}

void rotating_log_sink::sink_it_(const spdlog::details::log_msg &msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // A failed rotation or a removed directory is retried on the next line.
    if (!file_) open_file();
    if (!file_) return;
    const std::size_t size = current_size();
    if (size > 0 && size + line.size() > max_size_) {
        rotate();
        if (!file_) return;
    }
    std::fwrite(line.data(), 1, line.size(), file_.get());
    // Written through at once: the daemon is usually ended by a signal.
    std::fflush(file_.get());
}

void rotating_log_sink::flush_() {
    if (file_) std::fflush(file_.get());
}

}  // namespace dravink
