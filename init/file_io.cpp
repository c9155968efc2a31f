#include "init/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dravink {

namespace {

class fd_owner {
  public:
    explicit fd_owner(int fd) : fd_(fd) {}
    ~fd_owner() {
        if (fd_ >= 0) ::close(fd_);
    }
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close (a full disk may show only there) is seen.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

mode_t mode_of(file_access access) {
    switch (access) {
        case file_access::owner:
            return 0600;
        case file_access::program:
            return 0700;
        case file_access::shared:
            break;
    }
    return 0666;
}

}  // namespace

int file_append(const char *path, std::string_view text) {
    fd_owner f(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (f.get() < 0) return errno;
    const int rc = write_all(f.get(), text);
    const int closed = f.close();
    return rc ? rc : closed;
}

int file_write(const char *path, std::string_view bytes, file_access access) {
    const mode_t mode = mode_of(access);
    fd_owner f(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (f.get() < 0) return errno;
    struct stat st {};
    int rc = ::fstat(f.get(), &st) == 0 ? 0 : errno;
    // The umask may only take bits away; a private file must not keep older,
    // wider bits either, nor may a script lose its execute bit.
    if (!rc && access != file_access::shared && ::fchmod(f.get(), mode) != 0) rc = errno;
    if (!rc) rc = write_all(f.get(), bytes);
    const int closed = f.close();
    if (!rc) rc = closed;
    // Only a file of ours is removed, never a device someone put there.
    if (rc && S_ISREG(st.st_mode)) ::unlink(path);
    return rc;
}

bool file_exists(const char *path) {
    return ::access(path, F_OK) == 0;
}

}  // namespace dravink
