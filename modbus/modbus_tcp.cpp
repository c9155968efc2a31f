#include "modbus/modbus_tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modbus/modbus_core.h"
#include "modbus/modbus_frame.h"

namespace {

constexpr std::size_t kMaxHost = sizeof(modbus_tcp_data::host) - 1;
constexpr std::size_t kMaxService = sizeof(modbus_tcp_data::service) - 1;

// Requests on different connections may be built at the same time (the
// engine locks each device's bus, not all of them): the atomic increment
// gives each request its own identifier.
std::atomic<std::uint16_t> g_transaction_id{0};

int tcp_set_unit(modbus_ctx *ctx, int unit) {
    if (unit < 0 || unit > 255) {
        errno = EINVAL;
        return -1;
    }
    ctx->slave = unit;
    return 0;
}

int tcp_build_request_basis(modbus_ctx *ctx, int function, int address, int quantity,
                            std::uint8_t *req) {
    std::uint16_t tid =
        static_cast<std::uint16_t>(g_transaction_id.fetch_add(1, std::memory_order_relaxed) + 1);
    dravink::put_u16(req, tid);
    dravink::put_u16(req + 2, 0);  // protocol identifier
    dravink::put_u16(req + 4, 0);  // length, filled by tcp_finish_frame
    req[6] = static_cast<std::uint8_t>(ctx->slave);
    req[7] = static_cast<std::uint8_t>(function);
    dravink::put_u16(req + 8, static_cast<std::uint16_t>(address));
    dravink::put_u16(req + 10, static_cast<std::uint16_t>(quantity));
    return 12;
}

int tcp_finish_frame(std::uint8_t *frame, int length) {
    dravink::put_u16(frame + 4, static_cast<std::uint16_t>(length - 6));
    return length;
}

int tcp_flush_input(modbus_ctx *ctx);

// Whatever waits on the connection before the request (an unsolicited frame,
// an answer given up on) answers no request of ours: it is discarded and
// counted first, so that only what arrives after the request is read as its
// answer.
ssize_t tcp_send_frame(modbus_ctx *ctx, const std::uint8_t *frame, int length) {
    ctx->discarded_before += tcp_flush_input(ctx);
    return send(ctx->descriptor, frame, static_cast<std::size_t>(length), MSG_NOSIGNAL);
}

// Receiving. One receive takes whatever the socket holds (at most one
// maximum frame) into the context's read-ahead, and the parts of a response
// are served from there: the core still takes exactly one response, and what
// follows it waits in the read-ahead as it would have waited in the socket.
// The wait itself is a blocking receive bounded by the wait's time-out, so on
// a quick link a whole response costs one system call, as a plain client's
// would; a select would add one more. The socket's receive timeout is set only
// when the time-out changes.

modbus_tcp_data &data_of(modbus_ctx *ctx) {
    return *static_cast<modbus_tcp_data *>(ctx->backend_data);
}

bool has_ahead(const modbus_tcp_data &d) {
    return d.ahead_start != d.ahead_end || d.peer_closed || d.pending_error != 0;
}

void drop_ahead(modbus_tcp_data &d) {
    d.ahead_start = d.ahead_end = 0;
    d.peer_closed = false;
    d.pending_error = 0;
}

void keep_received(modbus_tcp_data &d, ssize_t n) {
    d.ahead_start = 0;
    d.ahead_end = static_cast<std::uint16_t>(n);
}

// Never blocks: the core waits for readability itself, with its time-outs.
ssize_t tcp_recv_bytes(modbus_ctx *ctx, std::uint8_t *buf, int count) {
    modbus_tcp_data &d = data_of(ctx);
    if (d.ahead_start == d.ahead_end) {
        if (d.peer_closed) return 0;
        if (d.pending_error != 0) {
            errno = d.pending_error;
            d.pending_error = 0;
            return -1;
        }
        ssize_t n = recv(ctx->descriptor, d.ahead, sizeof d.ahead, MSG_DONTWAIT);
        if (n <= 0) return n;
        keep_received(d, n);
    }
    int n = std::min(count, d.ahead_end - d.ahead_start);
    std::memcpy(buf, d.ahead + d.ahead_start, static_cast<std::size_t>(n));
    d.ahead_start = static_cast<std::uint16_t>(d.ahead_start + n);
    return n;
}

using Clock = std::chrono::steady_clock;

// A receive timeout of zero means "forever" to the socket; such waits, and
// time-outs select would refuse, go the select way.
bool fits_socket_timeout(const timeval &tv) {
    return tv.tv_sec >= 0 && tv.tv_usec >= 0 && tv.tv_usec < 1000000 &&
           (tv.tv_sec > 0 || tv.tv_usec > 0);
}

bool hold_timeout(int s, modbus_tcp_data &d, const timeval &tv) {
    if (d.timeout_held && d.timeout_value.tv_sec == tv.tv_sec &&
        d.timeout_value.tv_usec == tv.tv_usec)
        return true;
    d.timeout_held = setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    d.timeout_value = tv;
    return d.timeout_held;
}

timeval remaining(const timeval &limit, Clock::time_point start) {
    auto left = std::chrono::seconds(limit.tv_sec) + std::chrono::microseconds(limit.tv_usec) -
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    timeval tv{};
    if (left.count() > 0) {
        tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    }
    return tv;
}

// Waits for readability as select would, with the same time-out and the time
// not used left in *tv; what arrives is already in the read-ahead.
int tcp_wait_readable(modbus_ctx *ctx, fd_set *rset, timeval *tv, int) {
    modbus_tcp_data &d = data_of(ctx);
    if (has_ahead(d)) return 1;
    const timeval limit = *tv;
    const auto start = Clock::now();
    while (fits_socket_timeout(*tv) && hold_timeout(ctx->descriptor, d, *tv)) {
        ssize_t n = recv(ctx->descriptor, d.ahead, sizeof d.ahead, 0);
        int e = errno;
        *tv = remaining(limit, start);
        if (n > 0) {
            keep_received(d, n);
            return 1;
        }
        if (n == 0) {
            d.peer_closed = true;
            return 1;
        }
        if (e == EINTR) {
            dravink::trace_err(ctx, "A non blocked signal was caught\n");
            continue;
        }
        if (e != EAGAIN && e != EWOULDBLOCK) {
            d.pending_error = e;
            return 1;
        }
        // Time left means the socket did not wait (it is not blocking): the
        // rest of the time goes to select.
        if (tv->tv_sec == 0 && tv->tv_usec == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        break;
    }
    return dravink::select_readable(ctx, rset, tv);
}

// The MBAP header of a response taken off the line: the protocol identifier of
// Modbus is 0, and the length field counts exactly the bytes that follow it.
// The core takes a response by its function code and byte count, so a length
// field that says otherwise means the peer and this side no longer agree on
// where frames begin; neither kind of frame is an answer to trust.
int tcp_check_frame(modbus_ctx *ctx, std::uint8_t *frame, int length) {
    const int protocol = dravink::get_u16(frame + 2);
    if (protocol != 0) return dravink::note_mismatch(ctx, "protocol id", protocol, 0);
    const int declared = dravink::get_u16(frame + 4);
    if (declared != length - 6)
        return dravink::note_mismatch(ctx, "MBAP length", declared, length - 6);
    return length;
}

int tcp_check_tid(modbus_ctx *ctx, const std::uint8_t *req, const std::uint8_t *rsp, int) {
    if (req[0] == rsp[0] && req[1] == rsp[1]) return 0;
    dravink::trace_err(ctx, "Invalid TID received 0x%X (not 0x%X)\n", dravink::get_u16(rsp),
                       dravink::get_u16(req));
    return dravink::note_mismatch(ctx, dravink::MISMATCH_TRANSACTION_ID, dravink::get_u16(rsp),
                                  dravink::get_u16(req));
}

void set_low_delay(int s) {
    int on = 1;
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == -1) return;
    int tos = IPTOS_LOWDELAY;
    setsockopt(s, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

bool set_blocking(int s) {
    int flags = fcntl(s, F_GETFL);
    return flags != -1 && fcntl(s, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

// Waits at most the connect timeout for a non-blocking connect to finish.
// On failure errno is why: the connect's own error as the socket reports it
// (ECONNREFUSED, EHOSTUNREACH, ...), or ETIMEDOUT when the time ran out; not
// the EINPROGRESS of starting it.
bool connect_completes(modbus_ctx *ctx, int s) {
    if (s >= FD_SETSIZE) {
        errno = EBADF;
        return false;
    }
    timeval tv = dravink::to_timeval(ctx->connect_timeout);
    fd_set wset;
    int rc;
    do {
        FD_ZERO(&wset);
        FD_SET(s, &wset);
        rc = select(s + 1, nullptr, &wset, nullptr, &tv);
    } while (rc == -1 && errno == EINTR);
    if (rc == 0) errno = ETIMEDOUT;
    if (rc <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    if (err == 0) return true;
    errno = err;
    return false;
}

// One address of the resolver's list: a connected, blocking socket or -1.
int connect_one(modbus_ctx *ctx, const addrinfo *ai) {
    // Close-on-exec: the gateway's script children must not inherit the link.
    int s = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (s == -1) return -1;
    if (ai->ai_family == AF_INET) set_low_delay(s);
    int rc = connect(s, ai->ai_addr, ai->ai_addrlen);
    bool up = rc == 0 || (errno == EINPROGRESS && connect_completes(ctx, s));
    // Blocking in both cases: a full socket buffer never turns a request into
    // a short send, and the wait for a response can be a bounded receive.
    if (up && set_blocking(s)) return s;
    const int err = errno;
    close(s);
    errno = err;
    return -1;
}

int tcp_open_link(modbus_ctx *ctx) {
    auto *data = static_cast<modbus_tcp_data *>(ctx->backend_data);
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    int rc = getaddrinfo(data->host, data->service, &hints, &list);
    if (rc != 0) {
        // A name that does not resolve has no errno of its own.
        if (rc != EAI_SYSTEM) errno = EHOSTUNREACH;
        return rc;
    }
    int result = -1;
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        int s = connect_one(ctx, ai);
        if (s != -1) {
            ctx->descriptor = s;
            drop_ahead(*data);
            data->timeout_held = false;
            result = 0;
            break;
        }
    }
    freeaddrinfo(list);
    return result;
}

void tcp_close_link(modbus_ctx *ctx) {
    drop_ahead(data_of(ctx));
    if (ctx->descriptor == -1) return;
    shutdown(ctx->descriptor, SHUT_RDWR);
    close(ctx->descriptor);
}

int tcp_flush_input(modbus_ctx *ctx) {
    constexpr int kChunk = 260;
    std::uint8_t sink[kChunk];
    modbus_tcp_data &d = data_of(ctx);
    int total = d.ahead_end - d.ahead_start;
    drop_ahead(d);
    ssize_t rc;
    do {
        rc = recv(ctx->descriptor, sink, kChunk, MSG_DONTWAIT);
        if (rc > 0) total += static_cast<int>(rc);
    } while (rc == kChunk);
    return total;
}

}  // namespace

const modbus_backend modbus_tcp_backend = {
    .kind = MODBUS_BACKEND_TCP,
    .header_length = 7,
    .checksum_length = 0,
    .max_frame_length = 260,
    .set_unit = tcp_set_unit,
    .build_request_basis = tcp_build_request_basis,
    .build_reply_basis = nullptr,
    .reply_tid = nullptr,
    .finish_frame = tcp_finish_frame,
    .send_frame = tcp_send_frame,
    .recv_bytes = tcp_recv_bytes,
    .check_frame = tcp_check_frame,
    .check_tid = tcp_check_tid,
    .open_link = tcp_open_link,
    .close_link = tcp_close_link,
    .flush_input = tcp_flush_input,
    .wait_readable = tcp_wait_readable,
    .accept_unit = nullptr,
};

modbus_ctx *modbus_ctx_new_tcp(const char *host, const char *service) {
    static_assert(kMaxHost == 1024 && kMaxService == 31);
    auto *data = static_cast<modbus_tcp_data *>(std::calloc(1, sizeof(modbus_tcp_data)));
    if (!data) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!dravink::copy_text(data->host, host, "The node string is empty\n",
                            "The node string has been truncated\n") ||
        !dravink::copy_text(data->service, service, "The service string is empty\n",
                            "The service string has been truncated\n")) {
        std::free(data);
        errno = EINVAL;
        return nullptr;
    }
    return dravink::new_context(&modbus_tcp_backend, data, 255);
}
