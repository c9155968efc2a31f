// The request to stop: SIGTERM or SIGINT (the router stopping the add-on, or
// Ctrl-C) sets g_quit and wakes whoever waits, and the lifecycle then runs
// the orderly shutdown on the main thread. And the request to reload:
// SIGHUP (systemctl reload) marks a reload as asked for and wakes the main
// loop the same way, and the lifecycle then reloads the settings on the main
// thread (daemon/reload.h); it never ends the daemon.
//
// The signal handler does nothing but what is safe there: it stores g_quit
// (or the reload mark) and the signal number and writes one byte to a pipe
// (the self-pipe), which ends every quit_wait. The three signals are blocked
// in every thread but the main thread, so the handler runs there and its
// interruption also ends the wait inside the MQTT network step at once.
//
// Call order, all by main on the main thread: stop_signals_block first (the
// threads started later inherit the block), stop_signals_install just before
// the main loop (a signal that came during start-up is handled then). A
// reload blocks them again on the main thread while it stops and starts the
// threads (stop_signals_block, then stop_signals_unblock), so that a stop
// asked for meanwhile waits for its end and is not lost.
#pragma once

#include <chrono>

namespace dravink {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and in every
// thread it starts afterwards.
void stop_signals_block() noexcept;

// Installs the handler for SIGTERM, SIGINT and SIGHUP (without SA_RESTART,
// so that a blocking call of the main thread returns) and unblocks them in
// the calling thread. Returns false when the handler cannot be installed
// (the three then stay blocked).
bool stop_signals_install() noexcept;

// Unblocks the three signals in the calling thread. A child process started by a
// thread of the daemon inherits the block across exec: it calls this between
// fork and exec so that it can be stopped by them.
void stop_signals_unblock() noexcept;

// The signal that requested the stop (SIGTERM or SIGINT), 0 when none did.
int stop_signal_received() noexcept;

// Sets g_quit and ends every quit_wait. Async-signal-safe; any thread.
void quit_request() noexcept;

// Marks a reload as asked for and ends every quit_wait. Async-signal-safe;
// any thread.
void reload_request() noexcept;

// Whether a reload was asked for and not yet taken. Any thread.
bool reload_requested() noexcept;

// Takes the reload request: true when one was there. Main thread, when the
// main loop has returned.
bool reload_take() noexcept;

// Waits until g_quit is set, a reload is asked for, or for at most d; true
// when g_quit is set or a reload is asked for. Any thread (the main loop's
// pause between reconnection attempts).
bool quit_wait(std::chrono::milliseconds d) noexcept;

}  // namespace dravink
