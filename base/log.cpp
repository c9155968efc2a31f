#include "base/log.h"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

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

void write_conf(const char *path) {
    // A fixed name under /tmp: refuse to follow a planted symbolic link.
    const dravink::fd_owner fd{
        ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (fd.get() < 0) return;
    // Failing to write it leaves the log itself working; nothing to report.
    const ssize_t written =
        ::write(fd.get(), dravink::LOG_CONF_TEXT.c_str(), dravink::LOG_CONF_TEXT.size());
    (void)written;
}

// The commands' results do not matter: a missing directory shows when the log opens.
void run_shell(const char *command) {
    const int rc = std::system(command);
    (void)rc;
}

std::shared_ptr<spdlog::logger> make_logger(const char *file) {
    auto to_file = std::make_shared<dravink::rotating_log_sink>(file, dravink::LOG_MAX_SIZE,
                                                                dravink::LOG_MAX_FILES);
    if (!to_file->is_open()) return nullptr;
    auto to_stderr = std::make_shared<spdlog::sinks::stderr_sink_st>();
    auto logger =
        std::make_shared<spdlog::logger>("dravink", spdlog::sinks_init_list{to_file, to_stderr});
    logger->set_pattern(dravink::LOG_PATTERN);
    logger->set_level(spdlog::level::info);
    return logger;
}

}  // namespace

namespace dravink {

log_places default_log_places() {
    return {paths::log_conf, paths::make_run_dir_cmd.c_str(), paths::log_file.c_str()};
}

int log_open(const char *file) {
    std::shared_ptr<spdlog::logger> logger;
    try {
        logger = make_logger(file);
    } catch (...) {
        logger = nullptr;
    }
    std::lock_guard lock(g_log_mutex);
    flush_folds();
    current_logger() = logger;
    return logger ? 0 : 1;
}

void log_close() {
    std::lock_guard lock(g_log_mutex);
    flush_folds();
    current_logger().reset();
}

int log_init(const log_places &where) {
    if (setup_done.exchange(true)) return -1;
    write_conf(where.conf);
    run_shell(where.mkdir_cmd);
    const int rc = log_open(where.file);
    std::fprintf(stderr, "kwo_zlog_init rc=%d\r\n", rc);
    std::fflush(stderr);
    return rc;
}

}  // namespace dravink

void log_lock() {
    g_log_mutex.lock();
}
void log_unlock() {
    g_log_mutex.unlock();
}

int kwo_zlog_init() {
    return dravink::log_init(dravink::default_log_places());
}

void log_flush_folds() noexcept {
    try {
        std::lock_guard lock(g_log_mutex);
        flush_folds();
    } catch (...) {
        // Nothing more to write than what could be written.
    }
}

void log_delete_old() {
    run_shell(dravink::paths::delete_old_logs_cmd.c_str());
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
