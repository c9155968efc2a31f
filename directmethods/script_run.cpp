#include "directmethods/script_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

#include "base/mono_clock.h"
#include "base/owners.h"
#include "base/paths.h"

namespace dravink {

namespace {

// posix_spawn's two set-up records, released when the spawn is done.
class spawn_plan {
  public:
    explicit spawn_plan(int out_fd) noexcept {
        actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        attr_ok_ = posix_spawnattr_init(&attr_) == 0;
        if (!actions_ok_ || !attr_ok_) return;
        // Output and errors into the pipe; nothing of the daemon's beyond
        // 0, 1 and 2, whether or not it was opened close-on-exec (the MQTT
        // library's descriptors are not ours to mark).
        ready_ = posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO) == 0 &&
                 posix_spawn_file_actions_adddup2(&actions_, out_fd, STDERR_FILENO) == 0 &&
                 posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
        // Its own session; and the signal state of a fresh process rather
        // than the mask and ignored signals of whichever daemon thread asks.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ready_ = ready_ &&
                 posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF) == 0 &&
                 posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
                 posix_spawnattr_setsigdefault(&attr_, &all) == 0;
    }
    ~spawn_plan() {
        if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
        if (attr_ok_) posix_spawnattr_destroy(&attr_);
    }
    spawn_plan(const spawn_plan &) = delete;
    spawn_plan &operator=(const spawn_plan &) = delete;

    bool ready() const noexcept { return ready_; }
    const posix_spawn_file_actions_t *actions() const noexcept { return &actions_; }
    const posix_spawnattr_t *attr() const noexcept { return &attr_; }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool actions_ok_ = false;
    bool attr_ok_ = false;
    bool ready_ = false;
};

enum class child_state { running, ended, gone };

// Looks without blocking whether the child has ended; status is set when it
// has. "gone" when it cannot be waited for at all (its status is lost).
child_state child_check(pid_t pid, int &status) noexcept {
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) return child_state::ended;
        if (w == 0) return child_state::running;
        if (errno != EINTR) return child_state::gone;
    }
}

script_result result_of(child_state state, int status) noexcept {
    // A status that could not be collected says nothing against the script.
    if (state == child_state::gone) return script_result::succeeded;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? script_result::succeeded
                                                         : script_result::failed;
}

// Why the run must end the script now, if it must.
std::optional<script_result> must_end(const script_hooks &hooks,
                                      std::int64_t deadline_us) noexcept {
    if (hooks.stop && hooks.stop()) return script_result::stopped;
    if (deadline_us > 0 && mono_now_us() >= deadline_us) return script_result::timed_out;
    return std::nullopt;
}

// Ends the script's process group and reaps the script. SIGKILL cannot be
// caught, so the script ends at once; one that the system cannot end (stuck
// in the kernel) is left unreaped after a second rather than holding the
// worker.
script_result end_script(pid_t pid, script_result why) noexcept {
    // The script leads its session, so its group has its number.
    ::kill(-pid, SIGKILL);
    for (int turn = 0; turn < 1000; ++turn) {
        int status = 0;
        if (child_check(pid, status) != child_state::running) break;
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return why;
}

// After the end of the pipe. The process has closed its output and normally
// ends within microseconds, so the first pauses are short; one that closed
// its output early and runs on is looked at every SCRIPT_WAIT_MS, so that a
// stop is still seen in time.
script_result wait_end(pid_t pid, const script_hooks &hooks, std::int64_t deadline_us) noexcept {
    long pause_ns = 50'000;
    for (;;) {
        int status = 0;
        const child_state state = child_check(pid, status);
        if (state != child_state::running) return result_of(state, status);
        if (const auto why = must_end(hooks, deadline_us)) return end_script(pid, *why);
        const timespec pause{0, pause_ns};
        ::nanosleep(&pause, nullptr);
        pause_ns = std::min(pause_ns * 2, SCRIPT_WAIT_MS * 1'000'000L);
    }
}

}  // namespace

script_result script_run(const char *command_line, const script_hooks &hooks) noexcept {
    if (!command_line) return script_result::not_started;
    int fds[2];
    // Close-on-exec, so that no process another thread starts meanwhile
    // holds the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return script_result::not_started;
    const fd_owner from_script(fds[0]);
    pid_t pid = -1;
    int rc;
    {
        const fd_owner to_script(fds[1]);  // the parent's copy goes after the spawn
        const spawn_plan plan(to_script.get());
        if (!plan.ready()) return script_result::not_started;
        char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                              const_cast<char *>(command_line), nullptr};
        rc = ::posix_spawn(&pid, paths::shell, plan.actions(), plan.attr(), argv, environ);
    }
    if (rc == EAGAIN || rc == ENOMEM) return script_result::not_started;
    // Any other failure is the exec's (the child was created and has been
    // waited for): the shell could not be run, as with status 127.
    if (rc != 0) return script_result::failed;
    const std::int64_t deadline_us = hooks.limit_ms > 0 ? mono_now_us() + hooks.limit_ms * 1000 : 0;

    const int flags = ::fcntl(from_script.get(), F_GETFL);
    ::fcntl(from_script.get(), F_SETFL, flags | O_NONBLOCK);
    char piece[SCRIPT_PIECE_MAX];
    for (;;) {
        if (const auto why = must_end(hooks, deadline_us)) return end_script(pid, *why);
        const ssize_t n = ::read(from_script.get(), piece, sizeof piece);
        if (n > 0) {
            if (hooks.piece) hooks.piece(hooks.ctx, piece, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Wakes as soon as output comes or the script closes its end.
            pollfd ready{from_script.get(), POLLIN, 0};
            ::poll(&ready, 1, SCRIPT_WAIT_MS);
        } else {
            return wait_end(pid, hooks, deadline_us);
        }
        int status = 0;
        const child_state state = child_check(pid, status);
        if (state != child_state::running) return result_of(state, status);
    }
}

}  // namespace dravink
