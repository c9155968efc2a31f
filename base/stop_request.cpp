#include "base/stop_request.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>

#include "base/flags.h"
#include "base/mono_clock.h"

namespace dravink {

namespace {

// The self-pipe; -1 until made. Lock-free atomics, so the handler may read them.
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};
std::atomic<int> received{0};
std::atomic<bool> reload_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void make_pipe() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        wake_read.store(fds[0]);
        wake_write.store(fds[1]);
    });
}

void stop_signal_set(sigset_t *set) noexcept {
    sigemptyset(set);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGHUP);
}

// One byte in the self-pipe ends every wait; it stays there, so later waits
// end at once too, and a full pipe already holds one.
void wake_waiters() noexcept {
    const int fd = wake_write.load();
    if (fd < 0) return;
    const char byte = 'q';
    const ssize_t n = ::write(fd, &byte, 1);
    (void)n;
}

extern "C" void on_stop_signal(int sig) {
    const int saved = errno;
    if (sig == SIGHUP) {
        reload_request();
    } else {
        received.store(sig, std::memory_order_relaxed);
        quit_request();
    }
    errno = saved;
}

}  // namespace

void stop_signals_block() noexcept {
    sigset_t set;
    stop_signal_set(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool stop_signals_install() noexcept {
    make_pipe();
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the main thread's wait returns
    if (sigaction(SIGTERM, &sa, nullptr) != 0 || sigaction(SIGINT, &sa, nullptr) != 0 ||
        sigaction(SIGHUP, &sa, nullptr) != 0)
        return false;
    stop_signals_unblock();
    return true;
}

void stop_signals_unblock() noexcept {
    sigset_t set;
    stop_signal_set(&set);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int stop_signal_received() noexcept {
    return received.load(std::memory_order_relaxed);
}

void quit_request() noexcept {
    g_quit.store(1, std::memory_order_relaxed);
    wake_waiters();
}

void reload_request() noexcept {
    reload_asked.store(true, std::memory_order_relaxed);
    wake_waiters();
}

bool reload_requested() noexcept {
    return reload_asked.load(std::memory_order_relaxed);
}

bool reload_take() noexcept {
    return reload_asked.exchange(false, std::memory_order_relaxed);
}

bool quit_wait(std::chrono::milliseconds d) noexcept {
    make_pipe();
    const std::int64_t end = mono_now_us() + static_cast<std::int64_t>(d.count()) * 1000;
    const int fd = wake_read.load();
    for (;;) {
        if (g_quit.load(std::memory_order_relaxed) || reload_requested()) return true;
        const std::int64_t left_us = end - mono_now_us();
        if (left_us <= 0) return false;
        // Without a pipe (none could be made) the wait only sleeps, looking
        // at g_quit every 100 ms.
        const std::int64_t step_ms = left_us / 1000 + 1;
        pollfd p{fd, POLLIN, 0};
        const int ready =
            ::poll(fd < 0 ? nullptr : &p, fd < 0 ? 0 : 1,
                   static_cast<int>(fd < 0 ? std::min<std::int64_t>(step_ms, 100)
                                           : std::min<std::int64_t>(step_ms, INT_MAX)));
        if (ready > 0 && !g_quit.load(std::memory_order_relaxed) && !reload_requested()) {
            // A byte left from a reload already taken, or from a stop that
            // was taken back (only tests do that).
            char buf[16];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
        }
    }
}

}  // namespace dravink
