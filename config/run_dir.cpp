/*
 * Holds the run directory as one process-wide atomic that is both descriptor and state: zero or
 * more is the open directory, the two negative values mean absent or refused. run_dir_start and
 * run_dir_fd both reach take, which makes every change to it under the mutex. Once it leaves
 * absent_fd it stays put, so callers may keep using the descriptor they got.
 */
#include "config/run_dir.h"

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/paths.h"
#include "config/safe_dir.h"

namespace dravink {

namespace {

constexpr int absent_fd = -1;
constexpr int refused_fd = -2;

std::mutex look_lock;                // one look at a time
std::atomic<int> dir_fd{absent_fd};  // the descriptor, or absent_fd, or refused_fd

// Under look_lock.
run_dir_state take(bool make, std::string *why) {
    const unique_fd tmp(::open(paths::tmp_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    safe_dir d = safe_dir_open(tmp.get(), paths::run_dir_name, make, 0755);
    if (d.ok()) {
        // Kept to the end of the process.
        dir_fd.store(d.fd.release());
        return run_dir_state::taken;
    }
    // These two verdicts leave absent_fd stored, so a later run_dir_fd looks again; every other
    // failure is final.
    if (d.verdict == dir_verdict::missing || d.verdict == dir_verdict::cannot_make)
        return run_dir_state::absent;
    // Stored before the text is built: if that throws, run_dir_start still reads back refused.
    dir_fd.store(refused_fd);
    if (why) *why = safe_dir_describe(d);
    return run_dir_state::refused;
}

run_dir_state state_of(int fd) {
    if (fd >= 0) return run_dir_state::taken;
    return fd == refused_fd ? run_dir_state::refused : run_dir_state::absent;
}

}  // namespace

run_dir_state run_dir_start(bool make, std::string *why) {
    const std::lock_guard lock(look_lock);
    if (dir_fd.load() != absent_fd) return state_of(dir_fd.load());
    try {
        return take(make, why);
    } catch (...) {
        // Only the text could not be made; the state stands.
        return state_of(dir_fd.load());
    }
}

int run_dir_fd() noexcept {
    int fd = dir_fd.load();
    if (fd != absent_fd) return fd >= 0 ? fd : -1;
    try {
        const std::lock_guard lock(look_lock);
        // Another thread may have settled the state during the wait; a second take would overwrite
        // its descriptor and leak it.
        if (dir_fd.load() == absent_fd) take(false, nullptr);
    } catch (...) {
        return -1;
    }
    fd = dir_fd.load();
    return fd >= 0 ? fd : -1;
}

run_dir_state run_dir_status() noexcept {
    return state_of(dir_fd.load());
}

const char *run_dir_name_of(const char *path) noexcept {
    if (!path) return nullptr;
    const std::size_t n = std::strlen(paths::run_dir);
    if (std::strncmp(path, paths::run_dir, n) != 0) return nullptr;
    const char *name = path + n;
    // The rest must be one bare name: "a/b" gives null.
    if (*name == '\0' || std::strchr(name, '/')) return nullptr;
    return name;
}

}  // namespace dravink
