#include "init/file_io.h"

#include <unistd.h>

#include <cerrno>

#include "config/safe_dir.h"

namespace dravink {

namespace {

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

// Closes now, so that a failing close (a full disk may show only there) is seen.
int close_checked(unique_fd &fd) {
    return ::close(fd.release()) == 0 ? 0 : errno;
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
    return 0644;
}

}  // namespace

int file_append(int dir, const char *name, std::string_view text) {
    unique_fd f(safe_file_open(dir, name, O_CREAT | O_APPEND, 0644, false));
    if (f.get() < 0) return errno;
    const int rc = write_all(f.get(), text);
    const int closed = close_checked(f);
    return rc ? rc : closed;
}

int file_write(int dir, const char *name, std::string_view bytes, file_access access) {
    const bool exact = access != file_access::shared;
    // A secret never goes into a file that someone may already hold open
    // from the time it had wider bits: the name gets a new file.
    if (exact) safe_file_remove(dir, name);
    unique_fd f(safe_file_open(dir, name, O_CREAT | O_TRUNC, mode_of(access), exact));
    if (f.get() < 0) return errno;
    int rc = write_all(f.get(), bytes);
    const int closed = close_checked(f);
    if (!rc) rc = closed;
    // Only a regular file is removed, and it is ours: it was just opened as one.
    if (rc) safe_file_remove(dir, name);
    return rc;
}

bool file_exists(int dir, const char *name) {
    return safe_file_exists(dir, name);
}

}  // namespace dravink
