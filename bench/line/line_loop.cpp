/*
 * Multiplexes a timer, SIGUSR1, standard input and the transport's own descriptors on one thread
 * through a single epoll set. The constructor creates and registers its own descriptors; a
 * transport adds its descriptors with watch and asks for a wake-up with arm, and run hands the
 * events to the matching transport call. A failure during setup or in watch ends the process with
 * status 2.
 */
#include "bench/line/line_loop.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bench::line {

namespace {

nanos clock_ns(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return static_cast<nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void fail(const char *what) {
    std::perror(what);
    std::exit(2);
}

}  // namespace

nanos mono_now() {
    return clock_ns(CLOCK_MONOTONIC);
}
nanos wall_now() {
    return clock_ns(CLOCK_REALTIME);
}

event_loop::event_loop() {
    // The timer wakes us when it is due, not up to 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    // Without the block, the default action of SIGUSR1 would end the process; blocked, it stays
    // pending until signals_ is read.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (epoll_ < 0 || timer_ < 0 || signals_ < 0) fail("line_slave: event loop");
    watch(timer_);
    watch(signals_);
    // epoll refuses a regular file with EPERM, so standard input has to be a pipe, a terminal or
    // the like, or watch exits.
    watch(STDIN_FILENO);
}

event_loop::~event_loop() {
    for (int fd : {epoll_, timer_, signals_})
        if (fd >= 0) close(fd);
}

void event_loop::watch(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) fail("line_slave: epoll_ctl");
}

void event_loop::unwatch(int fd) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

// Asking for the time already set costs no system call. An `at` of 1'500'000'000 becomes 1 s and
// 500'000'000 ns; for 0 the spec stays all zero, which disarms a timerfd.
void event_loop::arm(nanos at) {
    if (at == armed_) return;
    armed_ = at;
    itimerspec spec{};
    if (at > 0) {
        spec.it_value.tv_sec = at / 1'000'000'000;
        spec.it_value.tv_nsec = at % 1'000'000'000;
    }
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void event_loop::report(transport &t, nanos now) {
    const std::string members = t.stats(now);
    std::printf("{%s}\n", members.c_str());
    std::fflush(stdout);
}

bool event_loop::control(transport &t, nanos now) {
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) return false;
    if (n < 0) return true;
    // A read may end in the middle of a command; the tail stays in input_ until a later read
    // brings its line end.
    input_.append(buf, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = input_.find('\n')) != std::string::npos) {
        const std::string command = input_.substr(0, end);
        input_.erase(0, end + 1);
        if (command == "stats") {
            report(t, now);
        } else if (command == "reset") {
            t.reset(now);
            std::printf("RESET\n");
            std::fflush(stdout);
        } else if (command == "quit") {
            return false;
        } else if (!command.empty()) {
            std::fprintf(stderr, "line_slave: unknown command %s (stats, reset, quit)\n",
                         command.c_str());
        }
    }
    if (input_.size() > 4096) input_.clear();  // no line end in sight: not a command
    return true;
}

int event_loop::run(transport &t) {
    epoll_event events[32];
    for (;;) {
        const int n = epoll_wait(epoll_, events, 32, -1);
        if (n < 0) continue;  // EINTR
        const nanos now = mono_now();
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == timer_) {
                std::uint64_t expirations;
                // Fails with EAGAIN when an earlier event of the same batch has set the timer
                // anew, so the outdated expiry is dropped.
                if (read(timer_, &expirations, sizeof expirations) > 0) {
                    // Cleared before the callback, or arm would take a request for this same time
                    // as still pending and return without setting the timer.
                    armed_ = 0;
                    t.timer(mono_now());
                }
            } else if (fd == signals_) {
                signalfd_siginfo info;
                while (read(signals_, &info, sizeof info) == sizeof info) report(t, now);
            } else if (fd == STDIN_FILENO) {
                if (!control(t, now)) return 0;
            } else {
                t.readable(fd, now);
            }
        }
    }
}

}  // namespace bench::line
