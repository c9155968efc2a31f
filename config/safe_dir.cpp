#include "config/safe_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace dravink {

unique_fd &unique_fd::operator=(unique_fd &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

unique_fd::~unique_fd() {
    if (fd_ >= 0) ::close(fd_);
}

int unique_fd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

constexpr mode_t others_write = S_IWGRP | S_IWOTH;

safe_dir refused(dir_verdict verdict, int err = 0) {
    safe_dir d;
    d.verdict = verdict;
    d.err = err;
    return d;
}

// The verdict on an open directory; st is what lstat saw at its name.
safe_dir judge(unique_fd fd, const struct stat &seen) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refused(dir_verdict::cannot_open, errno);
    // Swapped between the look and the open: not the directory that was judged.
    if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
        return refused(dir_verdict::cannot_open, EAGAIN);
    if (st.st_uid != ::geteuid()) {
        safe_dir d = refused(dir_verdict::foreign_owner);
        d.owner = st.st_uid;
        return d;
    }
    if ((st.st_mode & others_write) != 0) {
        safe_dir d = refused(dir_verdict::writable_by_others);
        d.mode = st.st_mode & 07777;
        return d;
    }
    safe_dir d;
    d.verdict = dir_verdict::ok;
    d.fd = std::move(fd);
    return d;
}

unique_fd open_dir(int parent, const char *name) {
    return unique_fd(
        ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

}  // namespace

safe_dir safe_dir_open(int parent, const char *name, bool make, mode_t mode) {
    struct stat seen {};
    if (::fstatat(parent, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return refused(dir_verdict::cannot_open, errno);
        if (!make) return refused(dir_verdict::missing);
        if (::mkdirat(parent, name, mode) == 0) {
            // The umask took bits away from what was made: the mode is the
            // one asked for. Nobody else can have swapped the new name yet:
            // the parent is /tmp, whose sticky bit keeps it ours, or a
            // directory already taken.
            ::fchmodat(parent, name, mode, 0);
        } else if (errno != EEXIST) {
            return refused(dir_verdict::cannot_make, errno);
        }
        if (::fstatat(parent, name, &seen, AT_SYMLINK_NOFOLLOW) != 0)
            return refused(dir_verdict::cannot_open, errno);
    }
    if (S_ISLNK(seen.st_mode)) return refused(dir_verdict::symlink);
    if (!S_ISDIR(seen.st_mode)) return refused(dir_verdict::not_directory);
    unique_fd fd = open_dir(parent, name);
    if (fd.get() < 0) return refused(dir_verdict::cannot_open, errno);
    return judge(std::move(fd), seen);
}

std::string safe_dir_describe(const safe_dir &dir) {
    char text[160];
    switch (dir.verdict) {
        case dir_verdict::ok:
            return "";
        case dir_verdict::missing:
            return "is missing";
        case dir_verdict::cannot_open:
            return std::string("cannot be opened: ") + std::strerror(dir.err);
        case dir_verdict::cannot_make:
            return std::string("cannot be made: ") + std::strerror(dir.err);
        case dir_verdict::symlink:
            return "is a symbolic link";
        case dir_verdict::not_directory:
            return "is not a directory";
        case dir_verdict::foreign_owner:
            std::snprintf(text, sizeof text,
                          "belongs to uid %u, not to uid %u that runs this program",
                          static_cast<unsigned>(dir.owner), static_cast<unsigned>(::geteuid()));
            return text;
        case dir_verdict::writable_by_others:
            std::snprintf(text, sizeof text, "can be written by other users (mode %04o)",
                          static_cast<unsigned>(dir.mode));
            return text;
    }
    return "";
}

int safe_file_open(int dir, const char *name, int flags, mode_t mode, bool exact) {
    constexpr int taken = O_CREAT | O_EXCL | O_TRUNC | O_APPEND;
    // O_NONBLOCK: a FIFO at the name fails at once (ENXIO) instead of
    // waiting for a reader; a regular file does not care.
    const int fd =
        ::openat(dir, name,
                 O_WRONLY | (flags & taken) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else if (exact) {
        if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) err = errno;
    } else if ((st.st_mode & others_write) != 0) {
        if (::fchmod(fd, st.st_mode & 07777 & ~others_write) != 0) err = errno;
    }
    if (!err && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
    if (err) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool safe_file_remove(int dir, const char *name) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlinkat(dir, name, 0) == 0;
}

void safe_remove_matching(int dir, const char *pattern) {
    // Its own descriptor: closedir closes it, the caller's stays open.
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return;
    DIR *d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return;
    }
    std::vector<std::string> matches;
    try {
        while (const dirent *e = ::readdir(d)) {
            if (::fnmatch(pattern, e->d_name, FNM_PERIOD) == 0) matches.emplace_back(e->d_name);
        }
    } catch (...) {
        // What was listed before memory ran out is still removed.
    }
    ::closedir(d);
    for (const std::string &name : matches) safe_file_remove(dir, name.c_str());
}

bool safe_file_exists(int dir, const char *name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace dravink
