// What the log does to the text of a line before it is written, and the cut
// of outside text (payloads) that callers put into their lines.
//
// Lines carry text from outside: received payloads and topics, values read
// from devices, file names, library and script output. Such text must not be
// able to start a line of its own (a forged time stamp) or play with a
// terminal, and a 5 MB payload must not fill the rotated log by itself.
//
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dravink {

// Longest message written as it is; a longer one is cut there and its whole
// length stated after it (log_limit_message). Ample for every line the
// daemon writes of its own.
inline constexpr std::size_t LOG_MESSAGE_MAX = 8192;

// Longest part of a received payload that a log line shows (log_cut).
inline constexpr std::size_t LOG_PAYLOAD_MAX = 1024;

// True when text holds a byte that log_escape changes.
bool log_needs_escape(std::string_view text) noexcept;

// Appends text to out with every control byte (0x00-0x1F and 0x7F) written
// as an escape: line feed, carriage return and tab as \n, \r and \t, the
// others as \xNN (two lower-case hex digits). Every other byte, UTF-8
// included, is copied as it is; a backslash is not doubled, so ordinary text
// reads the same, and no outside byte can end the line.
void log_escape(std::string_view text, std::string &out);

// A message longer than LOG_MESSAGE_MAX: its first LOG_MESSAGE_MAX bytes
// followed by "... (N bytes)" with its whole length; a shorter one unchanged.
// Appends to out.
void log_limit_message(std::string_view text, std::string &out);

// How much of an outside text of len bytes a line shows, and what follows
// the shown part: nothing when all of it fits, else "... (N bytes)".
//   const dravink::log_cut cut(len);
//   DLOG("[mqtt] got message '%.*s'%s for topic '%s'", cut.shown, payload, cut.note, topic);
// gives the unchanged line for a short payload.
struct log_cut {
    explicit log_cut(std::size_t len, std::size_t max = LOG_PAYLOAD_MAX) noexcept;
    int shown;      // bytes to show (a printf precision)
    char note[40];  // "" or "... (N bytes)"
};

}  // namespace dravink
