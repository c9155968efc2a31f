// Lines the operator must see whether or not logging is on: configuration
// problems that the daemon mends or ignores at start.
//
// A notice is a line of the warn level (a failure: error): with logging on
// and the level kept it goes through the log (the log file, with its copy on
// standard error); otherwise to standard error alone. Called
// on the main thread during start-up.
#pragma once

#include <string_view>

#include "base/log.h"

// Writes one notice line (no trailing newline in text): through the log when
// a line of the level is written there, otherwise to standard error.
void log_notice(std::string_view text,
                dravink::log_level level = dravink::log_level::warn) noexcept;
