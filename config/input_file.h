// Opening the files the daemon reads at start: the INI configuration file
// and the CSV mapping file.
//
// Their paths come from the command line and the configuration, so they may
// name anything: a FIFO (an open for reading waits for a writer for ever),
// /dev/zero (endless input), a directory, or a huge file. Only a regular file
// of at most INPUT_FILE_MAX bytes is read; it is opened without blocking.
// Text saved as UTF-16 is recognised so that it can be reported instead of
// reading as garbage; a UTF-8 byte-order mark is something readers skip.
//
// No state; any thread. Part of the INI library, which dravink-init shares.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// The largest file read, in bytes: far above any real configuration or
// mapping file (500 rows of 4097 bytes are 2 MB).
inline constexpr long long INPUT_FILE_MAX = 16LL * 1024 * 1024;

// The UTF-8 encoding of the byte-order mark U+FEFF, which some editors put
// at the start of a text file.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

enum class input_problem {
    none,
    cannot_open,  // missing, no permission, a directory ...: err holds errno
    not_regular,  // a FIFO, a device, a socket: kind names it
    too_large,    // size above INPUT_FILE_MAX
    utf16,        // starts like UTF-16 text (with or without byte-order mark)
};

struct input_status {
    input_problem problem = input_problem::none;
    int err = 0;            // cannot_open
    const char *kind = "";  // not_regular: "a FIFO", "a character device" ...
    long long size = 0;     // too_large
};

// Opens path for reading as a binary stream when it is a regular file of at
// most INPUT_FILE_MAX bytes; otherwise returns null and says why in *status.
// Never blocks. The caller closes the stream.
std::FILE *input_open(const char *path, input_status *status);

// What input_open says about path, and also whether its first bytes look like
// UTF-16 text.
input_status input_check(const char *path);

// True when the first bytes of a file look like UTF-16 text: a UTF-16
// byte-order mark, or an ASCII character next to a zero byte.
bool input_looks_utf16(std::string_view head) noexcept;

// A sentence part for a log line, after the path: "is a FIFO, not a regular
// file", "is 20000000 bytes, more than the 16777216 read", "is UTF-16 text
// (save it as UTF-8)", "cannot be opened: No such file or directory". Empty
// for none.
std::string input_describe(const input_status &status);
