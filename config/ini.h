// Reader for the daemon's INI configuration file.
//
// Called by cfg_load on the main thread during start-up (and by tests); the
// functions keep no state, so they are safe from any thread. Every lookup
// opens the file, scans it from the top and closes it again: a missing file,
// section or key simply reads as missing.
//
// Only a regular file of at most INPUT_FILE_MAX bytes is read, opened
// without blocking (config/input_file.h); anything else reads as missing.
//
// Format, as the router's tools write it:
// - a UTF-8 byte-order mark at the very start is skipped;
// - a line holds at most INI_LINE_MAX - 1 bytes before its line feed; a
//   longer line is dropped whole (ini_long_lines names them), never read in
//   pieces; a line ends at its first zero byte;
// - "[name]" opens a section (name compared ignoring case, exact length),
//   the next line that starts with "[" closes it;
// - "key = value" or "key: value" (the first "=" wins over ":"), keys compared
//   ignoring case, the first matching line wins;
// - "#" and ";" start a comment outside double quotes; a value enclosed in
//   double quotes loses them, and \" or "" inside it stands for one quote.
//
// The writing side (dravink-init) uses ini_quote_value and ini_escape_quotes
// so that whatever it writes reads back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The section every daemon key lives in.
inline constexpr const char *INI_SECTION = "CFG_INFO";
// The line buffer: a line of more than INI_LINE_MAX - 1 bytes is dropped;
// string values are cut to INI_LINE_MAX - 1 bytes.
inline constexpr std::size_t INI_LINE_MAX = 1024 * 1024;
// Size of the buffer a number or flag is read into; cut to one byte less.
inline constexpr std::size_t INI_NUMBER_MAX = 64;

// The raw lookup behind the functions below: the value of key in section,
// cut to value_max - 1 bytes, or nothing when the file, the section or the
// key is missing (or memory runs out).
std::optional<std::string> ini_read_value(const char *section, const char *key, const char *path,
                                          std::size_t value_max);

// The key of every key line in section, in file order, as the lookups above
// compare them (trailing blanks removed, case kept; repeated keys repeated).
// Empty when the file, the section or memory is missing.
std::vector<std::string> ini_list_keys(const char *section, const char *path);

// The numbers (from 1) of the lines of the file that are dropped for their
// length, in file order; empty when there are none or the file cannot be
// read. For the start-up report: the lookups drop them silently.
std::vector<std::size_t> ini_long_lines(const char *path);

// The line that reports one of them: "[cfg] line 12 of <path> is longer
// than 1048575 bytes: it is dropped".
std::string ini_long_line_text(const char *path, std::size_t line);

// The value of key in [CFG_INFO] (an empty value gives an empty string), or
// nothing when the key is missing, when its value is "ERROR", or when memory
// runs out.
std::optional<std::string> ini_get_string(const char *key, const char *path);

// The value of key in section read as a number: base 16 when its second
// character is x or X, base 10 otherwise, up to the first character that does
// not fit (no digit at all gives 0). A value beyond the range of long is
// clamped to it. Returns def when the key is missing or its value is empty.
long ini_get_long(const char *section, const char *key, long def, const char *path);

// ini_get_long on [CFG_INFO] with default -1. Returns true and stores the
// number when the result is not -1 (so -1 reads as missing); a number beyond
// 32 bits is clamped to the int32 range. Leaves *value alone otherwise.
bool ini_get_number(const char *key, std::int32_t *value, const char *path);

// ini_get_long on [CFG_INFO] with default -1. When the result is not -1 stores
// 1 if it is 1 and 0 otherwise ("true" therefore reads as 0) and returns true;
// leaves *flag alone and returns false otherwise.
bool ini_get_bool(const char *key, std::uint8_t *flag, const char *path);

// Writing values. Called by dravink-init on its only thread; pure functions.
// value must hold no line feed and no zero byte (a line could not carry them).

// True when the reader would not give back value written bare after "key=":
// it holds "#", ";" or a double quote, or it begins or ends with a byte
// below 33 (the reader drops those).
bool ini_value_needs_quotes(std::string_view value);

// The text to put between a pair of double quotes so that the reader gives
// back value: every double quote becomes backslash-quote. A value without
// double quotes is returned unchanged.
std::string ini_escape_quotes(std::string_view value);

// What to write after "key=" so that the reader gives back exactly value:
// value itself when ini_value_needs_quotes is false, otherwise value escaped
// by ini_escape_quotes inside a pair of double quotes.
std::string ini_quote_value(std::string_view value);
