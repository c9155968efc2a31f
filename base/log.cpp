#include "base/log.h"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/log_fold.h"
#include "base/log_setup.h"
#include "base/log_sink.h"
#include "base/log_text.h"
#include "base/mono_clock.h"
#include "base/owners.h"
#include "base/paths.h"

std::atomic<int> g_log{0};
std::atomic<int> g_log_level{static_cast<int>(dravink::log_level::info)};
std::mutex g_log_mutex;

namespace {

// Never destroyed: threads that are still running when the process exits may
// log after static destructors have run.
std::shared_ptr<spdlog::logger> &current_logger() {
    static auto *logger = new std::shared_ptr<spdlog::logger>();
    return *logger;
}

// Set-up runs once per process.
std::atomic<bool> setup_done{false};

// The repeated-line folding and the fold lines it has due; under g_log_mutex.
// Never destroyed, like the logger.
struct fold_place {
    dravink::log_fold fold;
    std::vector<dravink::fold_line> due;
};
fold_place &folding() {
    static auto *place = new fold_place();
    return *place;
}

// Caller holds g_log_mutex.
void write_line(spdlog::logger &logger, const spdlog::source_loc &where, std::string_view text,
                std::uint64_t folded) {
    if (folded == 0) {
        logger.log(where, spdlog::level::info, spdlog::string_view_t(text.data(), text.size()));
        return;
    }
    std::string line(text);
    dravink::log_fold_note(folded, line);
    logger.log(where, spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
}

// Caller holds g_log_mutex.
void write_due(spdlog::logger &logger, const spdlog::source_loc &where) {
    std::vector<dravink::fold_line> &due = folding().due;
    for (const dravink::fold_line &f : due) write_line(logger, where, f.text, f.folded);
    due.clear();
}

// One message through the fold; caller holds g_log_mutex.
void write_folding(spdlog::logger &logger, const spdlog::source_loc &where, std::string_view text) {
    fold_place &place = folding();
    const std::int64_t now = dravink::mono_now_us();
    std::uint64_t folded = 0;
    switch (place.fold.line({where.filename, where.line}, text, now, &folded)) {
        case dravink::fold_verdict::write:
            write_line(logger, where, text, 0);
            break;
        case dravink::fold_verdict::write_folded:
            write_line(logger, where, text, folded);
            break;
        case dravink::fold_verdict::fold:
            break;
    }
    place.fold.sweep(now, place.due);
    write_due(logger, where);
}

// Caller holds g_log_mutex: the fold lines still due go to the current logger
// (if any) and the fold starts afresh.
void flush_folds() {
    fold_place &place = folding();
    place.fold.flush(place.due);
    if (const auto &logger = current_logger())
        write_due(*logger, spdlog::source_loc{__FILE__, __LINE__, __func__});
    place.due.clear();
}

// A fixed name in /tmp, where any user may have put something first: never
// through a planted symbolic link, never on a FIFO, and only into a file of
// our own with no other name (a hard link another user made to a file of
// ours is not one to rewrite). Failing to write it leaves the log itself
// working; nothing to report.
void write_conf(int dir, const char *name) {
    const dravink::fd_owner fd{
        ::openat(dir, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644)};
    if (fd.get() < 0) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1)
        return;
    if (::ftruncate(fd.get(), 0) != 0) return;
    if ((st.st_mode & 07777) != 0644) ::fchmod(fd.get(), 0644);
    const ssize_t written =
        ::write(fd.get(), dravink::LOG_CONF_TEXT.c_str(), dravink::LOG_CONF_TEXT.size());
    (void)written;
}

// The commands' results do not matter: a missing directory shows when the log opens.
void run_shell(const char *command) {
    const int rc = std::system(command);
    (void)rc;
}

std::shared_ptr<spdlog::logger> with_sinks(spdlog::sinks_init_list sinks) {
    auto logger = std::make_shared<spdlog::logger>("dravink", sinks);
    logger->set_pattern(dravink::LOG_PATTERN);
    logger->set_level(spdlog::level::info);
    return logger;
}

// The file (name in dir) and standard error; null when the file cannot be
// opened. With dir -1, standard error alone.
std::shared_ptr<spdlog::logger> make_logger(int dir, const char *name) {
    auto to_stderr = std::make_shared<spdlog::sinks::stderr_sink_st>();
    if (dir == -1) return with_sinks({to_stderr});
    auto to_file = std::make_shared<dravink::rotating_log_sink>(dir, name, dravink::LOG_MAX_SIZE,
                                                                dravink::LOG_MAX_FILES);
    if (!to_file->is_open()) return nullptr;
    return with_sinks({to_file, to_stderr});
}

// Swaps the logger in; 0 when it writes to a file.
int install(int dir, const char *name) {
    std::shared_ptr<spdlog::logger> logger;
    try {
        logger = make_logger(dir, name);
    } catch (...) {
        logger = nullptr;
    }
    std::lock_guard lock(g_log_mutex);
    flush_folds();
    current_logger() = logger;
    return logger && dir != -1 ? 0 : 1;
}

void print_result(int rc) {
    std::fprintf(stderr, "kwo_zlog_init rc=%d\r\n", rc);
    std::fflush(stderr);
}

}  // namespace

namespace dravink {

std::optional<log_level> log_level_parse(std::string_view text) noexcept {
    const auto is = [text](std::string_view name) {
        return text.size() == name.size() &&
               std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    if (is("info")) return log_level::info;
    if (is("warn")) return log_level::warn;
    if (is("error")) return log_level::error;
    return std::nullopt;
}

int log_open(const char *file) {
    return install(AT_FDCWD, file);
}

int log_open_at(int dir, const char *name) {
    // A refused directory is -1 here too, and must not mean standard error.
    return dir < 0 ? 1 : install(dir, name);
}

void log_close() {
    std::lock_guard lock(g_log_mutex);
    flush_folds();
    current_logger().reset();
}

int log_init(const log_places &where) {
    if (setup_done.exchange(true)) return -1;
    write_conf(AT_FDCWD, where.conf);
    run_shell(where.mkdir_cmd);
    const int rc = log_open(where.file);
    print_result(rc);
    return rc;
}

int log_init_at(const log_dir_places &where) {
    if (setup_done.exchange(true)) return -1;
    write_conf(where.conf_dir, where.conf_name);
    const int rc =
        where.log_dir < 0 ? install(-1, nullptr) : install(where.log_dir, where.log_name);
    print_result(rc);
    return rc;
}

}  // namespace dravink

void log_lock() {
    g_log_mutex.lock();
}
void log_unlock() {
    g_log_mutex.unlock();
}

int kwo_zlog_init(int run_dir) {
    const dravink::fd_owner tmp{
        ::open(dravink::paths::tmp_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    return dravink::log_init_at(
        {tmp.get(), dravink::paths::log_conf_name, run_dir, dravink::paths::log_file_name});
}

void log_flush_folds() noexcept {
    try {
        std::lock_guard lock(g_log_mutex);
        flush_folds();
    } catch (...) {
        // Nothing more to write than what could be written.
    }
}

void log_vwrite(const char *file, const char *func, int line, std::string_view prefix,
                const char *fmt, std::va_list ap) noexcept {
    if (!g_log.load(std::memory_order_relaxed) || !fmt) return;
    std::va_list again;
    va_copy(again, ap);
    try {
        // Formatted with printf rules outside the lock; most messages fit the first buffer.
        char small[512];
        const std::size_t room = prefix.size() < sizeof small ? sizeof small - prefix.size() : 0;
        const int n = std::vsnprintf(room ? small + prefix.size() : nullptr, room, fmt, ap);
        if (n >= 0) {
            const std::size_t size = prefix.size() + static_cast<std::size_t>(n);
            std::string large;
            char *text = small;
            if (static_cast<std::size_t>(n) >= room) {
                large.resize(size);
                text = large.data();
                std::vsnprintf(text + prefix.size(), static_cast<std::size_t>(n) + 1, fmt, again);
            }
            if (!prefix.empty()) std::memcpy(text, prefix.data(), prefix.size());
            // Outside text inside the message may hold line ends or terminal
            // controls, or be huge: escaped and cut before it reaches the log.
            std::string_view message(text, size);
            std::string clean;
            if (message.size() > dravink::LOG_MESSAGE_MAX || dravink::log_needs_escape(message)) {
                std::string limited;
                dravink::log_limit_message(message, limited);
                dravink::log_escape(limited, clean);
                message = clean;
            }
            std::lock_guard lock(g_log_mutex);
            if (const auto &logger = current_logger())
                write_folding(*logger, spdlog::source_loc{file, line, func}, message);
        }
    } catch (...) {
        // A line that cannot be written is dropped; logging never stops the caller.
    }
    va_end(again);
}

void log_write(const char *file, const char *func, int line, const char *fmt, ...) noexcept {
    std::va_list ap;
    va_start(ap, fmt);
    log_vwrite(file, func, line, {}, fmt, ap);
    va_end(ap);
}
