// Sending a request, taking its response off the line and checking the one
// against the other. Shared by every framing; the backend moves the bytes.
#include <cerrno>
#include <cstdio>

#include "modbus/modbus_core.h"
#include "modbus/modbus_frame.h"

namespace {

using dravink::trace_error;
using dravink::trace_out;

// "MB_SEND: " / "MB_RCVD: " followed by "%.2X " per byte; built only with the
// trace on.
class FrameDump {
  public:
    FrameDump(const modbus_ctx *ctx, const char *title) : on_(ctx->debug != 0) {
        if (on_) len_ = std::snprintf(text_, sizeof text_, "%s", title);
    }
    void add(const std::uint8_t *bytes, int n) {
        if (!on_) return;
        for (int i = 0; i < n && len_ + 4 < static_cast<int>(sizeof text_); ++i)
            len_ += std::snprintf(text_ + len_, sizeof text_ - len_, "%.2X ", bytes[i]);
    }
    void print() const {
        if (!on_) return;
        std::printf("[MODBUS] %s\n", text_);
        std::fflush(stdout);
    }

  private:
    bool on_;
    int len_ = 0;
    char text_[16 + 3 * MODBUS_MAX_FRAME_LENGTH];
};

bool is_retry_errno(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

// Closes and opens the link again, keeping errno for the caller.
void reconnect(modbus_ctx *ctx) {
    int saved = errno;
    modbus_ctx_close(ctx);
    ctx->descriptor = -1;
    modbus_ctx_connect(ctx);
    errno = saved;
}

int wait_failed(modbus_ctx *ctx) {
    trace_error(ctx, "select");
    if (ctx->error_recovery & MODBUS_ERROR_RECOVERY_LINK) {
        int saved = errno;
        if (saved == ETIMEDOUT)
            dravink::sleep_and_flush(ctx);
        else if (saved == EBADF)
            reconnect(ctx);
        errno = saved;
    }
    return -1;
}

int read_failed(modbus_ctx *ctx) {
    trace_error(ctx, "read");
    int e = errno;
    if ((ctx->error_recovery & MODBUS_ERROR_RECOVERY_LINK) &&
        (e == ECONNRESET || e == ECONNREFUSED || e == EBADF))
        reconnect(ctx);
    return -1;
}

// One part of a response: takes what is already there, and waits only when
// nothing is. A wait before every read would give the same bytes and the same
// time-outs, at the price of a system call per part.
int read_part(modbus_ctx *ctx, std::uint8_t *buf, int count, fd_set *rset, timeval *tv,
              bool try_first) {
    const modbus_backend *be = ctx->backend;
    if (try_first) {
        ssize_t rc = be->recv_bytes(ctx, buf, count);
        if (rc > 0) return static_cast<int>(rc);
        if (rc == -1 && !is_retry_errno(errno)) return read_failed(ctx);
    }
    ssize_t rc;
    for (;;) {
        if (be->wait_readable(ctx, rset, tv, count) == -1) return wait_failed(ctx);
        rc = be->recv_bytes(ctx, buf, count);
        if (rc > 0) return static_cast<int>(rc);
        if (rc == 0) {
            // Readable yet nothing to read: the peer has gone.
            errno = ECONNRESET;
            return read_failed(ctx);
        }
        if (!is_retry_errno(errno)) return read_failed(ctx);
        // Readiness without data; wait for what is left of the time.
        FD_ZERO(rset);
        if (ctx->descriptor >= 0 && ctx->descriptor < FD_SETSIZE) FD_SET(ctx->descriptor, rset);
    }
}

int protocol_failure(modbus_ctx *ctx) {
    if (ctx->error_recovery & MODBUS_ERROR_RECOVERY_PROTOCOL) {
        int saved = errno;
        dravink::sleep_and_flush(ctx);
        errno = saved;
    }
    return -1;
}

enum class Phase { function, meta, data };

}  // namespace

int modbus_send_frame(modbus_ctx *ctx, std::uint8_t *req, int req_length) {
    const modbus_backend *be = ctx->backend;
    int length = be->finish_frame(req, req_length);
    FrameDump dump(ctx, "MB_SEND: ");
    dump.add(req, length);
    dump.print();

    ssize_t rc;
    for (;;) {
        rc = be->send_frame(ctx, req, length);
        if (rc != -1 || !(ctx->error_recovery & MODBUS_ERROR_RECOVERY_LINK)) break;
        int saved = errno;
        if (saved == EBADF || saved == ECONNRESET || saved == EPIPE) {
            reconnect(ctx);
        } else {
            dravink::sleep_and_flush(ctx);
        }
        errno = saved;
    }
    if (rc > 0 && rc != length) {
        errno = MB_EBADDATA;
        return -1;
    }
    return static_cast<int>(rc);
}

int modbus_receive_response(modbus_ctx *ctx, std::uint8_t *rsp) {
    return modbus_receive_response_within(ctx, rsp, dravink::to_timeval(ctx->response_timeout));
}

int modbus_receive_response_within(modbus_ctx *ctx, std::uint8_t *rsp, timeval first_wait) {
    const modbus_backend *be = ctx->backend;
    const int off = be->header_length;
    trace_out(ctx, "[MODBUS] Waiting for a confirmation...");
    FrameDump dump(ctx, "MB_RCVD: ");

    fd_set rset;
    FD_ZERO(&rset);
    if (ctx->descriptor >= 0 && ctx->descriptor < FD_SETSIZE) FD_SET(ctx->descriptor, &rset);
    timeval tv = first_wait;

    int to_read = off + 1;
    int length = 0;
    Phase phase = Phase::function;
    while (to_read != 0) {
        // Right after the request a first look would nearly always find
        // nothing and only cost a system call; later parts have usually
        // arrived together with the first.
        int rc = read_part(ctx, rsp + length, to_read, &rset, &tv,
                           phase != Phase::function || length > 0);
        if (rc == -1) return -1;
        dump.add(rsp + length, rc);
        length += rc;
        to_read -= rc;

        if (to_read == 0 && phase == Phase::function) {
            to_read = dravink::meta_length_after_function(rsp[off]);
            phase = Phase::meta;
        } else if (to_read == 0 && phase == Phase::meta) {
            to_read = dravink::data_length_after_meta(rsp[off], rsp[off + 1], be->checksum_length);
            if (length + to_read > be->max_frame_length) {
                errno = MB_EBADDATA;
                trace_error(ctx, "too many data");
                return -1;
            }
            phase = Phase::data;
        }
        if (to_read > 0 && ctx->byte_timeout.sec != -1) tv = dravink::to_timeval(ctx->byte_timeout);
    }
    dump.print();
    return be->check_frame(ctx, rsp, length);
}

int modbus_response_length(const modbus_ctx *ctx, const std::uint8_t *req) {
    const modbus_backend *be = ctx->backend;
    const int off = be->header_length;
    int pdu = dravink::expected_response_pdu_length(req[off], dravink::get_u16(req + off + 3));
    if (pdu == -1) return -1;
    return off + pdu + be->checksum_length;
}

int modbus_check_response(modbus_ctx *ctx, const std::uint8_t *req, const std::uint8_t *rsp,
                          int rsp_length) {
    const modbus_backend *be = ctx->backend;
    const int off = be->header_length;
    const int expected = modbus_response_length(ctx, req);

    if (be->check_tid && be->check_tid(ctx, req, rsp, rsp_length) == -1)
        return protocol_failure(ctx);

    // In every framing the unit address sits right before the function code.
    // An answer from another unit (a late one to an earlier request, or a
    // second device on the address) is not the answer to this request, be it
    // data or an exception.
    if (rsp_length > off && rsp[off - 1] != req[off - 1]) {
        dravink::note_mismatch(ctx, "unit", rsp[off - 1], req[off - 1]);
        return protocol_failure(ctx);
    }

    if (rsp_length == expected || expected == -1) {
        const int function = rsp[off];
        if (function != req[off]) {
            trace_out(ctx, "Received function not corresponding to the request (%d != %d)",
                      function, req[off]);
            dravink::note_mismatch(ctx, "function", function, req[off]);
            return protocol_failure(ctx);
        }
        // A write's answer echoes what was written where: an echo that
        // differs says the device did something else than asked.
        if (function == 5 || function == 6 || function == 15 || function == 16) {
            const int address = dravink::get_u16(req + off + 1);
            const int echoed = dravink::get_u16(rsp + off + 1);
            if (echoed != address) {
                dravink::note_mismatch(ctx, "address", echoed, address);
                return protocol_failure(ctx);
            }
            const int value = dravink::get_u16(req + off + 3);
            const int echoed_value = dravink::get_u16(rsp + off + 3);
            if ((function == 5 || function == 6) && echoed_value != value) {
                dravink::note_mismatch(ctx, "value", echoed_value, value);
                return protocol_failure(ctx);
            }
        }
        int req_nb;
        int rsp_nb;
        const int quantity = dravink::get_u16(req + off + 3);
        switch (function) {
            case 1:
            case 2:
                req_nb = quantity / 8 + ((quantity % 8) ? 1 : 0);
                rsp_nb = rsp[off + 1];
                break;
            case 3:
            case 4:
            case 23:
                req_nb = quantity;
                rsp_nb = rsp[off + 1] / 2;
                break;
            case 15:
            case 16:
                req_nb = quantity;
                rsp_nb = dravink::get_u16(rsp + off + 3);
                break;
            case 17:
                req_nb = rsp_nb = rsp[off + 1];
                break;
            default:
                req_nb = rsp_nb = 1;
                break;
        }
        if (req_nb == rsp_nb) return rsp_nb;
        trace_out(ctx, "Quantity not corresponding to the request (%d != %d)", rsp_nb, req_nb);
        dravink::note_mismatch(ctx, "quantity", rsp_nb, req_nb);
        return protocol_failure(ctx);
    }

    if (rsp_length == off + 2 + be->checksum_length && rsp[off] == req[off] + 0x80) {
        const int code = rsp[off + 1];
        errno = code <= MB_MAX_EXCEPTION_CODE ? MB_ERROR_BASE + code : MB_EBADEXC;
        trace_error(ctx, nullptr);
        return -1;
    }

    trace_out(ctx, "Message length not corresponding to the computed length (%d != %d)", rsp_length,
              expected);
    dravink::note_mismatch(ctx, "response length", rsp_length, expected);
    return protocol_failure(ctx);
}
