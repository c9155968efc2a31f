// dravink-init's whole run: the router's settings become the daemon's files,
// the files are checked, and the daemon is launched.
//
// Called once by main on the only thread.
#pragma once

namespace dravink {

// Exit statuses of dravink-init.
inline constexpr int INIT_STARTED = 0;   // the daemon was launched
inline constexpr int INIT_DISABLED = 1;  // DRAVINK_ENABLE is 0
inline constexpr int INIT_FAILED = 255;  // a needed file is missing; nothing launched

// Runs every step in order; returns the exit status.
int init_run();

}  // namespace dravink
