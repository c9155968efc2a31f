/*
 * Blocks the caller until a descriptor is readable or a time has passed, and carries on waiting
 * when a signal interrupts. Deadlines for sleep_until_us are microseconds on the clock that
 * monotonic_us reads.
 */
#include <sys/select.h>
#include <time.h>

#include <cerrno>

#include "modbus/modbus_core.h"

namespace dravink {

timeval to_timeval(const modbus_timeout &t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.sec);
    tv.tv_usec = static_cast<suseconds_t>(t.usec);
    return tv;
}

// The caller puts the descriptor in rset beforehand; a timeout comes back as -1 with ETIMEDOUT, so
// a return value above zero means readable.
int select_readable(modbus_ctx *ctx, fd_set *rset, timeval *tv) {
    // FD_SET beyond FD_SETSIZE writes outside the set; report it as the bad
    // descriptor it is for select.
    if (ctx->descriptor < 0 || ctx->descriptor >= FD_SETSIZE) {
        errno = EBADF;
        return -1;
    }
    int rc;
    while ((rc = select(ctx->descriptor + 1, rset, nullptr, nullptr, tv)) == -1) {
        if (errno != EINTR) return -1;
        trace_err(ctx, "A non blocked signal was caught\n");
        // A failed select leaves the set unspecified, so it is rebuilt before the retry.
        FD_ZERO(rset);
        FD_SET(ctx->descriptor, rset);
    }
    if (rc == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    return rc;
}

std::int64_t monotonic_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void sleep_until_us(std::int64_t until_us) {
    if (until_us <= 0) return;
    // 2500000 becomes 2 s and 500000000 ns.
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(until_us / 1000000);
    ts.tv_nsec = static_cast<long>((until_us % 1000000) * 1000);
    // The deadline is absolute, so a retry does not lengthen the sleep; the error is the return
    // value, not errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void sleep_and_flush(modbus_ctx *ctx) {
    // The timeout is stored as given, so the microseconds may exceed a second.
    std::int64_t usec = ctx->response_timeout.sec * 1000000 + ctx->response_timeout.usec;
    if (usec <= 0) usec = 0;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(usec / 1000000);
    ts.tv_nsec = static_cast<long>((usec % 1000000) * 1000);
    // The unslept remainder is written back to ts, so a retry sleeps only what is left.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
    modbus_ctx_flush(ctx);
}

}  // namespace dravink
