// The router's settings file, read once, and the three readers over it.
//
// The file is lines of KEY=value or KEY="value", read with a line buffer of
// a fixed size. A line whose text (without its line feed) does not fit in
// the buffer, with room for its end, is dropped whole: no part of it is
// looked at, and above all its tail is never read as a line of its own (a
// value could otherwise carry a key of its choosing past the buffer's end).
// In each line the text ends at its first zero byte, then is cut at the
// first carriage return, at the first line feed, and at the last double
// quote; the key is the text before the first "=", compared ignoring case
// and otherwise exactly (nothing trimmed); the value is the rest without one
// leading double quote. The first matching line wins.
//
// Two buffer sizes give two readings of the same file:
// - settings_get_string: a 16384-byte buffer, so lines of 16383 bytes;
// - settings_get_text: a buffer as large as the file (16384 bytes when its
//   size is not known), so a value may be as long as the file, less one
//   byte: a file of a single line without a line feed does not fit.
//
// Used by dravink-init on its only thread. settings_file owns the contents;
// the readers return new strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravink {

// Line buffer of settings_get_string (and of settings_get_text when the file's
// size is not known).
inline constexpr std::size_t SETTINGS_LINE_BUFFER = 16384;

enum class settings_rule {
    line,  // the 16384-byte line buffer of settings_get_string
    text,  // the whole-file buffer of settings_get_text
};

// One key to look up; value and found are filled in by settings_lookup.
struct settings_query {
    std::string key;
    settings_rule rule = settings_rule::line;
    std::string_view value;  // into the file's contents; empty when the key is missing
    bool found = false;
};

class settings_file {
  public:
    // The contents and the file's size, which sizes the whole-file buffer
    // (0: not known, the buffer then has 16384 bytes).
    settings_file(std::string contents, std::size_t file_size)
        : contents_(std::move(contents)), file_size_(file_size) {}

    // Reads path once. A missing or unreadable file, a directory or a file
    // too large for memory reads as empty: every key is missing.
    static settings_file load(const char *path);

    std::string_view contents() const { return contents_; }
    // Size of the line buffer the given rule reads with.
    std::size_t buffer_size(settings_rule rule) const;

  private:
    std::string contents_;
    std::size_t file_size_;
};

// A line dropped for its length that held a key one of the queries asked
// for (the key as the line spells it).
struct settings_dropped_line {
    std::size_t line = 0;   // from 1
    std::size_t limit = 0;  // the longest line the buffer takes
    std::string key;
};

// Answers every query, with one pass over the contents per rule in use; a
// pass ends as soon as each of its keys has been found. With dropped, also
// says which over-long lines held a key still looked for, in line order.
void settings_lookup(const settings_file &file, std::span<settings_query> queries,
                     std::vector<settings_dropped_line> *dropped = nullptr);

// The single-key readers, for one value at a time; they return new strings.
std::string settings_get_string(const settings_file &file, std::string_view key);
std::string settings_get_text(const settings_file &file, std::string_view key);
// The value found by the string rules read as "%u" reads it: leading blanks
// and a sign allowed, a number beyond 32 bits wraps as the C library does;
// 0 when the key is missing or the value does not start with a number.
std::uint32_t settings_get_uint(const settings_file &file, std::string_view key);
std::uint32_t settings_uint(std::string_view value);

}  // namespace dravink
