// Runs the token program that turns the MQTT key into a token password.
//
// Called at most once, on dravink-init's only thread (dravink-init has no
// other threads, so forking is safe).
#pragma once

#include <cstddef>
#include <string>

namespace dravink {

// At most this many bytes of the program's first line are kept.
inline constexpr std::size_t TOKEN_LINE_MAX = 1023;

// Runs program directly (no shell) with the arguments resource and key, its
// standard error discarded, and waits for it. Returns the first line of its
// standard output with its line feed, at most TOKEN_LINE_MAX bytes and up to
// its first zero byte; the empty string when the program cannot be started
// or prints nothing.
std::string token_first_line(const char *program, const std::string &resource,
                             const std::string &key);

}  // namespace dravink
