// Lines the operator must see whether or not logging is on: configuration
// problems that the daemon mends or ignores at start.
//
// With logging on the line goes through DLOG (the log file, with its copy on
// standard error); with logging off it goes to standard error alone. Called
// on the main thread during start-up.
#pragma once

#include <string_view>

// Writes one notice line (no trailing newline in text).
void log_notice(std::string_view text) noexcept;
