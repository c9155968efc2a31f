// The daemon's run directory /tmp/dravink: its log, connection-state file and
// listings are written there, and its direct-method scripts are run from
// there, so it is used only when it is safe (config/safe_dir.h): a real
// directory owned by the user the daemon runs as and writable by no one
// else, made 0755 when the daemon makes it.
//
// run_dir_start is called once by the lifecycle on the main thread before
// anything is written there; the rest from any thread. Once the directory
// is taken or refused, run_dir_fd() takes no lock; while it is absent a
// mutex guards each new look, and nothing else is locked under it. The
// descriptor lives to the end of the process.
#pragma once

#include <string>

namespace dravink {

enum class run_dir_state {
    absent,   // not there (and not made): the files are simply not written
    taken,    // verified: files go through run_dir_fd()
    refused,  // another user could steer it: nothing is written or run there
};

// Takes the directory, making it when make is true (logging is on). Returns
// the state; for a refused directory, *why says why ("is a symbolic link").
run_dir_state run_dir_start(bool make, std::string *why);

// The directory's descriptor, or -1 when it is absent or refused. While it
// is absent, each call looks again (without making it), so a directory that
// appears later is taken, or refused, then.
int run_dir_fd() noexcept;

// The state as run_dir_fd() last left it.
run_dir_state run_dir_status() noexcept;

// Splits path into the name of a file directly in the run directory
// ("/tmp/dravink/dravink_map.txt" gives "dravink_map.txt"); null for a
// path anywhere else.
const char *run_dir_name_of(const char *path) noexcept;

}  // namespace dravink
