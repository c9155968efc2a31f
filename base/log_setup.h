// The pieces behind kwo_zlog_init, with the places made explicit so that tests
// can set logging up in a directory of their own.
//
// Called on the main thread during start-up (and by tests) before other
// threads log; log_open and log_close take g_log_mutex while swapping the logger.
#pragma once

#include <cstddef>

#include "base/paths.h"

namespace dravink {

// Rotation: at 5 MB, keeping 4 old files.
inline constexpr std::size_t LOG_MAX_SIZE = 5 * 1024 * 1024;
inline constexpr int LOG_MAX_FILES = 4;

// "YYYY-MM-DD HH:MM:SS.mmm, message" in local time, one line per message.
inline constexpr const char *LOG_PATTERN = "%Y-%m-%d %H:%M:%S.%e, %v";

// The log configuration file's content: other tools read it to find the log
// and its layout, so it is kept byte for byte.
inline constexpr auto LOG_CONF_TEXT = text_join(
    "[formats]\n"
    "hdr_fmt = \"%d.%ms, %m%n\"\n"
    "[rules]\n"
    "dravink.*       \"",
    paths::log_file,
    "\", 5mb *4;hdr_fmt\n"
    "dravink.*       >stderr;hdr_fmt\n");

struct log_places {
    const char *conf;       // the log configuration file
    const char *mkdir_cmd;  // shell command that makes sure the log directory exists
    const char *file;       // the log file
};

// kwo_zlog_init at the given places: -1 when set-up already ran in this
// process; otherwise writes the configuration file, runs mkdir_cmd, opens the
// log and prints "kwo_zlog_init rc=%d\r\n" to stderr. Returns 0 or, when the
// log file cannot be opened, 1.
int log_init(const log_places &where);

// The places as directories and names in them, the way the daemon uses
// them: each file is opened through the directory's descriptor, never
// through a symbolic link. log_dir is the run directory the caller made and
// verified (config/run_dir.h); -1 when it was refused: the lines then go to
// standard error alone.
struct log_dir_places {
    int conf_dir;
    const char *conf_name;
    int log_dir;
    const char *log_name;
};

// log_init at those places (no directory command: the caller made it). The
// configuration file is written only when it is a regular file of the
// user the daemon runs as with no other link, or is made anew; one that
// another user left in /tmp is left alone. Returns as log_init does; 1 also
// for the standard-error-only log.
int log_init_at(const log_dir_places &where);

// Makes every later log call write to file (rotated) and to stderr. Returns 0,
// or 1 when the file cannot be opened (then nothing is logged).
int log_open(const char *file);

// The same for the file name in the directory dir (a descriptor; a copy of
// it is kept for the rotation).
int log_open_at(int dir, const char *name);

// Drops the logger; later log calls write nothing.
void log_close();

}  // namespace dravink
