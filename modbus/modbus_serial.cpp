/*
 * Opens, configures, reads and writes a serial port through termios for the backends that run on
 * one. The settings are stored when the context is made; opening takes the port for this process,
 * saves its former settings and applies the line's, and closing puts the saved ones back. Reads do
 * not block, so callers wait with select first. Stale input is dropped in two places: before each
 * request is written, and after a failed request, when the line is read until it falls silent.
 */
#include "modbus/modbus_serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modbus/modbus_core.h"
#include "modbus/modbus_line_time.h"

namespace dravink {

namespace {

struct BaudEntry {
    int baud;
    speed_t speed;
};

// The same rates stand in kRates of modbus_line_time.cpp. A rate added to only one of them would
// make the reckoned times differ from the port's.
constexpr BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {150, B150},     {300, B300},
    {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

modbus_serial_data &line_of(modbus_ctx *ctx) {
    return *static_cast<modbus_serial_data *>(ctx->backend_data);
}

tcflag_t char_size(int data_bits) {
    switch (data_bits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

// CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
tcflag_t parity_flags(char parity) {
    switch (parity) {
        case 'E':
            return PARENB;
        case 'O':
            return PARENB | PARODD;
        case 'S':
            return PARENB | CMSPAR;
        case 'M':
            return PARENB | PARODD | CMSPAR;
        default:
            return 0;
    }
}

bool valid_parity(char parity) {
    return parity == 'N' || parity == 'E' || parity == 'O' || parity == 'S' || parity == 'M';
}

// Exclusive use of the port. TIOCEXCL refuses further opens by other users,
// but not by root, which the gateway runs as; the advisory lock refuses a
// second open by anyone who locks too, this process included.
bool take_port(int fd) {
    // LOCK_NB makes a held lock fail at once instead of waiting for its owner.
    if (flock(fd, LOCK_EX | LOCK_NB) == -1) {
        errno = EBUSY;
        return false;
    }
    ioctl(fd, TIOCEXCL);
    return true;
}

void release_port(int fd) {
    // Exclusive mode belongs to the terminal, not to this descriptor, so it is lifted while the
    // descriptor still reaches it.
    ioctl(fd, TIOCNXCL);
    close(fd);  // drops the lock as well
}

int fail_settings(modbus_ctx *ctx, int fd) {
    // The calls in release_port may change errno, and the caller needs the cause of the failure.
    // The -1 below makes a later serial_close_link do nothing.
    int saved = errno;
    release_port(fd);
    ctx->descriptor = -1;
    errno = saved;
    return -1;
}

line_format format_of(const modbus_serial_data &line) {
    return {line.baud, line.data_bits, line.parity, line.stop_bits};
}

using Clock = std::chrono::steady_clock;

timeval timeval_until(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
    timeval tv{};
    // A time already past leaves the zeros, with which select polls and returns at once.
    if (left.count() > 0) {
        tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    }
    return tv;
}

}  // namespace

speed_t serial_speed(int baud) {
    for (const BaudEntry &e : kBauds)
        if (e.baud == baud) return e.speed;
    return B9600;
}

bool serial_speed_known(int baud) {
    if (baud == 1440 || baud == 7200) return true;
    for (const BaudEntry &e : kBauds)
        if (e.baud == baud) return true;
    return false;
}

bool serial_settings(const modbus_serial_data &line, termios *out) {
    // Built from zeros rather than from the port's present settings, so the result depends on the
    // line data alone.
    termios tios;
    std::memset(&tios, 0, sizeof tios);
    speed_t speed = serial_speed(line.baud);
    if (cfsetispeed(&tios, speed) != 0 || cfsetospeed(&tios, speed) != 0) return false;

    // CLOCAL ignores the modem control lines, so a cable without carrier detect works too.
    tios.c_cflag |= CREAD | CLOCAL;
    // The character size is a field of several bits, so it is cleared before the new value is put
    // in.
    tios.c_cflag &= ~CSIZE;
    tios.c_cflag |= char_size(line.data_bits);
    if (line.stop_bits != 1) tios.c_cflag |= CSTOPB;
    tios.c_cflag |= parity_flags(line.parity);

    tios.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);

    // With neither IGNPAR nor PARMRK set, a byte that fails the parity check is read as 0.
    if (line.parity != 'N') tios.c_iflag |= INPCK;
    // Software flow control would take the data bytes 0x11 and 0x13 for its own signals.
    tios.c_iflag &= ~(IXON | IXOFF | IXANY);

    tios.c_oflag &= ~OPOST;

    // A read returns at once with what is there; the library does its own waiting.
    tios.c_cc[VMIN] = 0;
    tios.c_cc[VTIME] = 0;
    *out = tios;
    return true;
}

modbus_ctx *new_serial_context(const modbus_backend *backend, const char *device, int baud,
                               char parity, int data_bits, int stop_bits) {
    // Allocated with calloc because the context releases it with free; the zeros also mean no
    // pre-write delay until one is set.
    auto *line = static_cast<modbus_serial_data *>(std::calloc(1, sizeof(modbus_serial_data)));
    if (!line) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!copy_text(line->device, device, "The device string is empty\n",
                   "The device string has been truncated\n") ||
        !valid_parity(parity)) {
        std::free(line);
        errno = EINVAL;
        return nullptr;
    }
    line->baud = baud;
    line->data_bits = static_cast<std::uint8_t>(data_bits);
    line->stop_bits = static_cast<std::uint8_t>(stop_bits);
    line->parity = parity;
    // The unit -1 lies outside what serial_set_unit accepts: none has been chosen yet. If this
    // call fails it has freed line itself.
    return new_context(backend, line, -1);
}

int serial_set_unit(modbus_ctx *ctx, int unit) {
    // The whole range of the one address byte is accepted, including 0, the broadcast address.
    if (unit < 0 || unit > 255) {
        errno = EINVAL;
        return -1;
    }
    ctx->slave = unit;
    return 0;
}

// O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps open from
// waiting for carrier. The port is taken before its settings are touched, so a port whose lock
// another holder has keeps its own.
int serial_open_link(modbus_ctx *ctx) {
    modbus_serial_data &line = line_of(ctx);
    trace_out(ctx, "[MODBUS] Opening %s at %d bauds (%c, %d, %d)", line.device, line.baud,
              line.parity, line.data_bits, line.stop_bits);

    // Close-on-exec: the gateway's script children must not keep the port open.
    int fd = open(line.device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1 || !take_port(fd)) {
        int saved = errno;
        // A plain close, not release_port: take_port fails before it sets exclusive mode, so there
        // is none of ours to lift.
        if (fd != -1) close(fd);
        std::fprintf(stderr, "ERROR Can't open the device %s (%s)\n", line.device,
                     std::strerror(saved));
        errno = saved;
        return -1;
    }
    ctx->descriptor = fd;
    // Has to come before tcsetattr, as serial_close_link restores these settings.
    tcgetattr(fd, &line.saved);

    if (!serial_speed_known(line.baud))
        trace_err(ctx, "WARNING Unknown baud rate %d for %s (B9600 used)\n", line.baud,
                  line.device);
    termios tios;
    if (!serial_settings(line, &tios)) return fail_settings(ctx, fd);
    if (tcsetattr(fd, TCSANOW, &tios) != 0) return fail_settings(ctx, fd);
    return 0;
}

void serial_close_link(modbus_ctx *ctx) {
    if (ctx->descriptor == -1) return;
    tcsetattr(ctx->descriptor, TCSANOW, &line_of(ctx).saved);
    release_port(ctx->descriptor);
}

int serial_flush_input(modbus_ctx *ctx) {
    // Drops output not yet sent as well as input not yet read.
    return tcflush(ctx->descriptor, TCIOFLUSH);
}

int serial_wait_readable(modbus_ctx *ctx, fd_set *rset, timeval *tv, int) {
    return select_readable(ctx, rset, tv);
}

ssize_t serial_write(modbus_ctx *ctx, const void *bytes, int length) {
    int delay = line_of(ctx).pre_write_delay_ms;
    if (delay > 0) {
        timeval tv{};
        // Split because tv_usec must stay below a million: 1500 ms becomes 1 s and 500000 µs.
        tv.tv_sec = delay / 1000;
        tv.tv_usec = (delay % 1000) * 1000;
        select(0, nullptr, nullptr, nullptr, &tv);
    }
    // After the delay, so that nothing that came during it is left either;
    // counted, then what arrived while counting goes with the flush.
    std::uint8_t sink[256];
    ssize_t n;
    while ((n = read(ctx->descriptor, sink, sizeof sink)) > 0)
        ctx->discarded_before += static_cast<int>(n);
    tcflush(ctx->descriptor, TCIFLUSH);
    // May take fewer bytes than asked; modbus_send_frame reports a short send as an error.
    return write(ctx->descriptor, bytes, static_cast<std::size_t>(length));
}

std::int64_t serial_guard_us(const modbus_serial_data &line, int max_frame_chars) {
    constexpr std::int64_t kMinimumUs = 20000;
    const std::int64_t bits = character_bits(format_of(line));
    const std::int64_t rate = line_rate(line.baud);
    // 3.5 characters reckoned in tenths and rounded up: at 9600 baud with 10 bits, (36458 + 9) /
    // 10 = 3646 µs.
    const std::int64_t silence = (35 * bits * 1000000 / rate + 9) / 10;
    const std::int64_t frame = max_frame_chars * bits * 1000000 / rate;
    // The longest frame usually decides: 256 characters of 10 bits take 266666 µs at 9600 baud. At
    // 230400 they take 11111 µs, and the minimum of 20000 applies.
    return std::max({silence, frame, kMinimumUs});
}

void serial_keep_quiet(modbus_ctx *ctx) {
    const int fd = ctx->descriptor;
    // FD_SET on a descriptor of FD_SETSIZE or more would write outside the set.
    if (fd < 0 || fd >= FD_SETSIZE) return;
    const std::chrono::microseconds guard(
        serial_guard_us(line_of(ctx), ctx->backend->max_frame_length));
    // Each arrival restarts the guard, so a line that keeps sending would hold the caller forever
    // without this limit. With a guard of 266666 µs it ends after about 1.07 s.
    const Clock::time_point limit = Clock::now() + 4 * guard;
    Clock::time_point quiet_until = Clock::now() + guard;
    for (;;) {
        const Clock::time_point end = std::min(quiet_until, limit);
        if (Clock::now() >= end) break;
        // Set up anew each round, as select changes the set and may change the time.
        timeval tv = timeval_until(end);
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(fd, &rset);
        const int rc = select(fd + 1, &rset, nullptr, nullptr, &tv);
        if (rc == -1 && errno != EINTR) break;
        // Time run out or a signal: the check at the top of the loop decides whether any waiting
        // is left.
        if (rc <= 0) continue;
        std::uint8_t sink[256];
        const ssize_t n = read(fd, sink, sizeof sink);
        if (n > 0) {
            quiet_until = Clock::now() + guard;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;  // the port has gone; nothing more will come
        }
    }
    // Takes what arrived after the last read, above all when the limit ended the loop on a busy
    // line.
    tcflush(fd, TCIFLUSH);
}

ssize_t serial_read(modbus_ctx *ctx, void *bytes, int count) {
    return read(ctx->descriptor, bytes, static_cast<std::size_t>(count));
}

}  // namespace dravink

int modbus_ctx_set_pre_write_delay(modbus_ctx *ctx, int ms) {
    // The kind is checked before the cast below, since another backend's data is of another type.
    // A delay of 0 turns the wait off.
    if (ctx->backend->kind != MODBUS_BACKEND_SERIAL || ms < 0) {
        errno = EINVAL;
        return -1;
    }
    static_cast<modbus_serial_data *>(ctx->backend_data)->pre_write_delay_ms = ms;
    return 0;
}
