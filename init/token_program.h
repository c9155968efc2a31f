// Runs the token program that turns the MQTT key into a token password.
//
// Called at most once, on dravink-init's only thread (dravink-init has no
// other threads, so forking is safe).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace dravink {

// At most this many bytes of the program's first line are kept.
inline constexpr std::size_t TOKEN_LINE_MAX = 1023;
// How long the program may take, from its start to its end.
inline constexpr std::chrono::milliseconds TOKEN_TIME_MAX{10000};

enum class token_status {
    done,       // ended, or its first line is in: the line is the password
    timed_out,  // not ended within the time: it was ended
    too_long,   // more than TOKEN_LINE_MAX bytes before a line end: it was ended
};

struct token_result {
    std::string line;
    token_status status = token_status::done;
};

// Runs program directly (no shell) with the arguments resource and key, its
// standard error discarded, in a process group of its own. The line is the
// first line of its standard output with its line feed, up to its first
// zero byte; empty when the program cannot be started or prints nothing.
// Once the line is in (or the output ended) the pipe is closed and the
// program is waited for. At either bound, time (from the start) or output
// (TOKEN_LINE_MAX bytes without a line feed), the whole process group is
// killed and waited for, and the status says which; the line is then empty.
token_result token_run(const char *program, const std::string &resource, const std::string &key,
                       std::chrono::milliseconds time_max = TOKEN_TIME_MAX);

}  // namespace dravink
