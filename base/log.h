// The operational log: one INFO line per call into /tmp/dravink/dravink.log
// (rotated) with a copy on standard error.
//
// Every subsystem logs through DLOG(fmt, ...), DLOG_WARN or DLOG_ERROR, one
// macro per level of the line (log_level below). When g_log is 0, or the
// line's level is below g_log_level, nothing is formatted and the mutex is
// not touched; otherwise g_log_mutex is held for exactly one call. Safe from
// any thread. Messages carry no trailing newline; the level is not written.
//
// Every message is written with its control bytes escaped and cut at
// LOG_MESSAGE_MAX bytes (base/log_text.h), and a line repeated from the same
// place is folded to at most one line per second (base/log_fold.h), whoever
// logs it.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <optional>
#include <string_view>

namespace dravink {

// What a line is, and how much the log holds (INI log_level). A log at a
// level holds the lines of that level and above:
//   info:  everything (the default);
//   warn:  failures, refusals and changes of state (connections made, lost
//          and refused; a device or unit lost and back; start and stop);
//   error: failures only (a read, write, connection or set-up that failed).
enum class log_level : int { info = 0, warn = 1, error = 2 };

// "info", "warn" or "error", in any case; nothing for any other text.
std::optional<log_level> log_level_parse(std::string_view text) noexcept;

}  // namespace dravink

// Logging gate, copied once from the configuration key "log" at start.
extern std::atomic<int> g_log;
// The least level written (a dravink::log_level), copied once from the
// configuration key "log_level" at start; info until then.
extern std::atomic<int> g_log_level;
extern std::mutex g_log_mutex;

void log_lock();
void log_unlock();

// Writes one line; callers go through DLOG, which supplies the source location.
void log_write(const char *file, const char *func, int line, const char *fmt, ...) noexcept
    __attribute__((format(printf, 4, 5)));

// The same for helpers that put a fixed beginning before every line they
// write (the per-entry lines of codec/entry_log.h): prefix is copied as it is,
// then fmt is formatted with ap. Does nothing when g_log is 0; the caller
// has checked the line's level (log_on).
void log_vwrite(const char *file, const char *func, int line, std::string_view prefix,
                const char *fmt, std::va_list ap) noexcept __attribute__((format(printf, 5, 0)));

// Sets logging up once: writes /tmp/dravink_zlog.conf and opens the log in
// the run directory, whose descriptor the caller made and verified
// (config/run_dir.h); -1 when it was refused, and the lines go to standard
// error alone. Prints "kwo_zlog_init rc=%d\r\n" to stderr. Returns 0 on
// success, non-zero on failure, -1 when called a second time.
int kwo_zlog_init(int run_dir);

// Writes the fold lines still due (base/log_fold.h). Called at the end of the
// shutdown, so that a count folded in the last second is not lost. Any thread.
void log_flush_folds() noexcept;

// Whether a line of the level is written: logging on and the level kept.
inline bool log_on(dravink::log_level level) noexcept {
    return g_log.load(std::memory_order_relaxed) != 0 &&
           static_cast<int>(level) >= g_log_level.load(std::memory_order_relaxed);
}

// A line of the given level; for a call site whose level depends on what it says.
#define DLOG_AT(level, ...)                                                          \
    do {                                                                             \
        if (::log_on(level)) ::log_write(__FILE__, __func__, __LINE__, __VA_ARGS__); \
    } while (0)

#define DLOG(...) DLOG_AT(::dravink::log_level::info, __VA_ARGS__)
#define DLOG_WARN(...) DLOG_AT(::dravink::log_level::warn, __VA_ARGS__)
#define DLOG_ERROR(...) DLOG_AT(::dravink::log_level::error, __VA_ARGS__)
