// The files dravink-init writes: the log lines, the decoded files and the INI
// file. Called on dravink-init's only thread.
//
// Each file is named by a directory and a name in it: dir is a directory
// that was verified (config/safe_dir.h), or AT_FDCWD with name a path. A
// file is never written through a symbolic link, never on a FIFO or device,
// and every descriptor is close-on-exec, so nothing leaks into the daemon or
// the token program. Failures are returned as errno values (0: done).
#pragma once

#include <fcntl.h>

#include <string_view>

namespace dravink {

// Who may read a written file.
enum class file_access {
    shared,   // 0644 less the umask, never writable by others: CSV and certificates
    owner,    // 0600: the private key and the INI file (it holds the password)
    program,  // 0700: the direct-method scripts, executable by their owner only
};

// Opens the file for appending (creating it as a shared file), writes text,
// closes it. Used for every log line.
int file_append(int dir, const char *name, std::string_view text);

// Creates or truncates the file and writes bytes. An owner or program file
// is made anew (an older regular file at the name is removed first), so it
// has exactly its mode from its creation, whatever the umask. A file that
// cannot be written whole is removed, so that no half file is taken for a
// good one.
int file_write(int dir, const char *name, std::string_view bytes, file_access access);

// True when the name is a regular file in dir (a link is not followed).
bool file_exists(int dir, const char *name);

// The same for a path.
inline int file_append(const char *path, std::string_view text) {
    return file_append(AT_FDCWD, path, text);
}
inline int file_write(const char *path, std::string_view bytes, file_access access) {
    return file_write(AT_FDCWD, path, bytes, access);
}

}  // namespace dravink
