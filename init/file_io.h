// The files dravink-init writes: the log lines, the decoded files and the INI
// file. Called on dravink-init's only thread.
//
// Every descriptor is close-on-exec, so nothing leaks into the daemon or the
// token program. Failures are returned as errno values (0: done).
#pragma once

#include <string_view>

namespace dravink {

// Who may read a written file.
enum class file_access {
    shared,   // 0666 less the umask, as any created file: CSV and certificates
    owner,    // 0600: the private key and the INI file (it holds the password)
    program,  // 0700: the direct-method scripts, executable by their owner only
};

// Opens path for appending (creating it, 0666 less the umask), writes text,
// closes it. Used for every log line.
int file_append(const char *path, std::string_view text);

// Creates or truncates path and writes bytes. Never follows a symbolic link
// at path. An owner or program file gets exactly its mode whatever the umask.
// A file that cannot be written whole is removed, so that no half file is
// taken for a good one.
int file_write(const char *path, std::string_view bytes, file_access access);

// True when path exists (a link is followed).
bool file_exists(const char *path);

}  // namespace dravink
