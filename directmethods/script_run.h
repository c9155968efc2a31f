// Runs one shell command line for a direct method and waits for its end,
// handing its output on in pieces as it comes.
//
// The command runs as "/bin/sh -c <command line>" in a process of its own:
// a new session (no terminal, out of the daemon's process group, so it is
// not hit by signals meant for the daemon), an empty signal mask and default
// signal dispositions, the daemon's environment, working directory and
// standard input, standard output and standard error both into one pipe, and
// no other descriptor (every descriptor from 3 up is closed in the child,
// whatever its close-on-exec flag). The process is created with posix_spawn,
// so nothing runs between the fork and the exec that could allocate or take
// a lock of the daemon's.
//
// A run ends the script's process group (SIGKILL; the script leads its own
// session, so the group is the script and whatever it started that did not
// leave the group) when it passes its time limit or when the run is
// stopped, and reaps it: no script outlives its run.
//
// Worker thread (and tests); one call at a time per thread; blocking.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dravink {

enum class script_result {
    succeeded,    // ended normally with status 0, or its status could not be collected
    failed,       // another status, ended by a signal, or the shell could not be run
    not_started,  // no pipe or no process: nothing ran
    timed_out,    // it ran past limit_ms: its process group was ended
    stopped,      // stop() became true while it ran: its process group was ended
};

struct script_hooks {
    // Gets every piece read from the pipe: 1 to SCRIPT_PIECE_MAX bytes, as
    // read (not terminated). May be null.
    void (*piece)(void *ctx, const char *bytes, std::size_t size) noexcept = nullptr;
    void *ctx = nullptr;
    // Asked at every turn of the wait, that is at least every
    // SCRIPT_WAIT_MS; true makes the run end the script.
    bool (*stop)() noexcept = nullptr;
    // Milliseconds the script may run, from its start; 0: no limit.
    std::int64_t limit_ms = 0;
};

inline constexpr std::size_t SCRIPT_PIECE_MAX = 255;
inline constexpr int SCRIPT_WAIT_MS = 100;

// Runs command_line and waits for it, in turns: read a piece (up to
// SCRIPT_PIECE_MAX bytes) and hand it on, or, when none is ready, wait up to
// SCRIPT_WAIT_MS for the pipe; then look without blocking whether the
// process has ended, and if so stop reading (output still in the pipe is not
// read). At the end of the pipe, wait for the process itself. The shell
// exits with status 127 when it cannot run at all; a command line the system
// refuses to execute (too long, for instance) counts the same.
script_result script_run(const char *command_line, const script_hooks &hooks) noexcept;

}  // namespace dravink
