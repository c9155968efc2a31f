// Directories and files in a place every user can write (/tmp), opened so
// that no other user can steer where they lead.
//
// Another user may make /tmp/dravink before us, make it a symbolic link to a
// directory of their choice, or leave it writable to themselves and swap the
// files in it (the direct-method scripts run as root). So a directory is
// taken only when it is a real directory, not a link, owned by the user
// running the program and writable by no one else (no group or other write
// bit); one this program makes gets exactly the mode asked for, whatever the
// umask. Every file in a taken directory is then opened through its
// descriptor (openat) without following a link, and only regular files found
// in it are ever removed.
//
// Shared by the daemon and dravink-init (part of the INI library). No state;
// any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace dravink {

// A descriptor closed when its owner goes; move-only.
class unique_fd {
  public:
    unique_fd() noexcept = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept;
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd();
    int get() const noexcept { return fd_; }
    int release() noexcept;

  private:
    int fd_ = -1;
};

enum class dir_verdict {
    ok,
    missing,             // not there, and not to be made
    cannot_open,         // err says why
    cannot_make,         // err says why
    symlink,             // a symbolic link, wherever it points
    not_directory,       // a file, a FIFO ...
    foreign_owner,       // owner is another user
    writable_by_others,  // mode has a group or other write bit
};

struct safe_dir {
    unique_fd fd;  // the directory (close-on-exec), open only when verdict is ok
    dir_verdict verdict = dir_verdict::missing;
    int err = 0;      // cannot_open, cannot_make
    uid_t owner = 0;  // foreign_owner
    mode_t mode = 0;  // writable_by_others
    bool ok() const { return verdict == dir_verdict::ok; }
};

// The directory name in the directory parent (a descriptor, or AT_FDCWD for
// a path), made with exactly mode when it is missing and make is true.
// Refused (verdict other than ok, nothing opened) as the header says.
safe_dir safe_dir_open(int parent, const char *name, bool make, mode_t mode);

// Why a directory was refused, as the end of a sentence that begins with its
// path: "is a symbolic link", "belongs to uid 1000, not to uid 0 that runs
// this program", "can be written by other users (mode 0777)", "cannot be
// opened: Permission denied". Empty for ok.
std::string safe_dir_describe(const safe_dir &dir);

// Opens the file name in the taken directory dir for writing: O_WRONLY with
// the given O_CREAT, O_EXCL, O_TRUNC or O_APPEND, close-on-exec, never
// through a symbolic link and never waiting on a FIFO. Only a regular file is
// kept: anything else is closed again (EINVAL; a FIFO without a reader is
// ENXIO). A file it creates has mode less the umask; with exact, the file
// has exactly mode afterwards, whatever the umask and whatever mode an
// existing file had. Otherwise an existing file loses any group or other
// write bit. Returns the descriptor or -1 with errno set.
int safe_file_open(int dir, const char *name, int flags, mode_t mode, bool exact);

// Removes name from dir when it is a regular file; true when it did. A
// link, a directory or anything else is left as it is.
bool safe_file_remove(int dir, const char *name);

// Removes every regular file of dir whose name matches the shell pattern (a
// leading dot only by a leading dot in the pattern). Directories, links and
// everything else that matches stay.
void safe_remove_matching(int dir, const char *pattern);

// True when name in dir is a regular file (a link is not followed).
bool safe_file_exists(int dir, const char *name);

}  // namespace dravink
