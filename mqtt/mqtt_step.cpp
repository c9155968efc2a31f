#include "mqtt/mqtt_step.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "base/owners.h"

namespace {

using step_clock = std::chrono::steady_clock;

// mosquitto_loop's own wait when it is given none.
constexpr auto DEFAULT_WAIT = std::chrono::milliseconds(1000);

// Made on first use (mqtt_init, before any publisher runs) and kept for the
// process's life; -1 when the eventfd could not be created.
const dravink::fd_owner &wake_fd() noexcept {
    static const dravink::fd_owner fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return fd;
}

// Set by the publisher that signals, cleared by the main thread when it
// reads the signal: while it is set, further publishers write nothing.
std::atomic<bool> wake_pending{false};

// Main thread only: until when the eventfd is left alone.
step_clock::time_point quiet_until{};

// Reads the signal and clears the flag. The write that follows takes the
// library's packet lock after this: a packet queued under that lock before
// it is written by it; a publisher that queues one after it finds the flag
// clear and signals again. So no packet waits for a wake-up that never comes.
void take_wake(int fd) noexcept {
    std::uint64_t count;
    // Nonblocking: a signal already taken leaves nothing to read.
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
    wake_pending.store(false);
}

timespec as_timespec(step_clock::duration d) noexcept {
    if (d < step_clock::duration::zero()) d = step_clock::duration::zero();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
    return {static_cast<std::time_t>(s.count()), static_cast<long>(ns.count())};
}

// As mosquitto_loop: a result, or a socket the library closed, ends the step.
bool step_over(mosquitto *mosq, int rc) {
    return rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq) < 0;
}

}  // namespace

void mqtt_step_setup() noexcept {
    (void)wake_fd();
}

bool mqtt_step_has_wake() noexcept {
    return wake_fd().get() >= 0;
}

void mqtt_step_wake() noexcept {
    const int fd = wake_fd().get();
    if (fd < 0 || wake_pending.exchange(true)) return;
    const std::uint64_t one = 1;
    // Nonblocking: a counter that cannot grow is a wake-up already there.
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

int mqtt_step(mosquitto *mosq, int timeout_ms) {
    const int wake = wake_fd().get();
    if (wake < 0) return mosquitto_loop(mosq, timeout_ms, 1);
    const int sock = mosquitto_socket(mosq);
    if (sock < 0) return MOSQ_ERR_NO_CONN;

    const auto now = step_clock::now();
    const bool listen = now >= quiet_until;
    step_clock::duration wait =
        timeout_ms < 0 ? DEFAULT_WAIT : std::chrono::milliseconds(timeout_ms);
    if (!listen && quiet_until - now < wait) wait = quiet_until - now;
    const short sock_events =
        static_cast<short>(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0));
    pollfd fds[2] = {{sock, sock_events, 0}, {wake, POLLIN, 0}};
    const timespec limit = as_timespec(wait);
    if (::ppoll(fds, listen ? 2 : 1, &limit, nullptr) < 0)
        return errno == EINTR ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ERRNO;

    bool write = (fds[0].revents & POLLOUT) != 0;
    if (listen && (fds[1].revents & POLLIN) != 0) {
        take_wake(wake);
        quiet_until = step_clock::now() + WAKE_QUIET;
        write = true;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const int rc = mosquitto_loop_read(mosq, 1);
        if (step_over(mosq, rc)) return rc;
    }
    if (write) {
        int rc = mosquitto_loop_write(mosq, 1);
        if (step_over(mosq, rc)) return rc;
        // Still wanting to write after a write the socket had room for: the
        // TLS handshake is waiting to send, and only the library's read call
        // takes it further (mosquitto_loop does so on a writable socket).
        // Otherwise this read finds nothing and returns at once.
        if ((fds[0].revents & POLLOUT) != 0 && mosquitto_want_write(mosq)) {
            rc = mosquitto_loop_read(mosq, 1);
            if (step_over(mosq, rc)) return rc;
        }
    }
    return mosquitto_loop_misc(mosq);
}

int mqtt_step_send(mosquitto *mosq, int timeout_ms) {
    const int sock = mosquitto_socket(mosq);
    if (sock < 0) return MOSQ_ERR_NO_CONN;
    if (!mosquitto_want_write(mosq)) return MOSQ_ERR_SUCCESS;
    pollfd p{sock, POLLOUT, 0};
    const timespec limit = as_timespec(std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
    if (::ppoll(&p, 1, &limit, nullptr) < 0)
        return errno == EINTR ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ERRNO;
    if ((p.revents & (POLLOUT | POLLHUP | POLLERR)) == 0) return MOSQ_ERR_SUCCESS;
    return mosquitto_loop_write(mosq, 1);
}
