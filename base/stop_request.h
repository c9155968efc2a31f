// The request to stop: SIGTERM or SIGINT (the router stopping the add-on, or
// Ctrl-C) sets g_quit and wakes whoever waits, and the lifecycle then runs
// the orderly shutdown on the main thread.
//
// The signal handler does nothing but what is safe there: it stores g_quit
// and the signal number and writes one byte to a pipe (the self-pipe), which
// ends every quit_wait. Both signals are blocked in every thread but the main
// thread, so the handler runs there and its interruption also ends the
// wait inside the MQTT network step at once.
//
// Call order, all by main on the main thread: stop_signals_block first (the
// threads started later inherit the block), stop_signals_install just before
// the main loop (a signal that came during start-up is handled then).
#pragma once

#include <chrono>

namespace dravink {

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it
// starts afterwards.
void stop_signals_block() noexcept;

// Installs the handler for SIGTERM and SIGINT (without SA_RESTART, so that a
// blocking call of the main thread returns) and unblocks both in the calling
// thread. Returns false when the handler cannot be installed (the signals
// then keep their default action).
bool stop_signals_install() noexcept;

// Unblocks both signals in the calling thread. A child process started by a
// thread of the daemon inherits the block across exec: it calls this between
// fork and exec so that it can be stopped by them.
void stop_signals_unblock() noexcept;

// The signal that requested the stop (SIGTERM or SIGINT), 0 when none did.
int stop_signal_received() noexcept;

// Sets g_quit and ends every quit_wait. Async-signal-safe; any thread.
void quit_request() noexcept;

// Waits until g_quit is set or for at most d; true when g_quit is set. Any
// thread (the main loop's pause between reconnection attempts).
bool quit_wait(std::chrono::milliseconds d) noexcept;

}  // namespace dravink
