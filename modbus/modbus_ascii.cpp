// Modbus ASCII framing. Frames are held in binary form (':' unit PDU LRC CR LF)
// so that building, receiving and checking work as for the other framings; the
// hexadecimal text exists only on the line.
#include <sys/select.h>

#include <cerrno>
#include <span>

#include "modbus/modbus_core.h"
#include "modbus/modbus_frame.h"
#include "modbus/modbus_serial.h"

namespace {

// As for RTU, a request without a unit address never reaches the line.
int _modbus_ascii_build_request_basis(modbus_ctx *ctx, int function, int address, int quantity,
                                      std::uint8_t *req) {
    if (ctx->slave < 0 || ctx->slave > 255) {
        errno = EINVAL;
        return -1;
    }
    req[0] = ':';
    req[1] = static_cast<std::uint8_t>(ctx->slave);
    req[2] = static_cast<std::uint8_t>(function);
    dravink::put_u16(req + 3, static_cast<std::uint16_t>(address));
    dravink::put_u16(req + 5, static_cast<std::uint16_t>(quantity));
    return 7;
}

int ascii_finish_frame(std::uint8_t *frame, int length) {
    frame[length] = dravink::modbus_lrc8({frame + 1, static_cast<std::size_t>(length - 1)});
    frame[length + 1] = '\r';
    frame[length + 2] = '\n';
    return length + 3;
}

modbus_serial_data &line_of(modbus_ctx *ctx) {
    return *static_cast<modbus_serial_data *>(ctx->backend_data);
}

// The count is given back in held bytes: a complete write returns the frame
// length, anything else (a failed write included) differs from it. The
// answer's framing starts afresh.
ssize_t ascii_send_frame(modbus_ctx *ctx, const std::uint8_t *frame, int length) {
    modbus_serial_data &line = line_of(ctx);
    line.ascii_held = 0;
    line.ascii_started = false;
    line.ascii_cr_at = -1;
    line.ascii_lf_at = -1;
    line.ascii_controls = 0;
    char text[2 * MODBUS_MAX_FRAME_LENGTH];
    std::size_t chars =
        dravink::ascii_line_from_held({frame, static_cast<std::size_t>(length)}, text);
    ssize_t written = dravink::serial_write(ctx, text, static_cast<int>(chars));
    return (written - 3) / 2 + 3;
}

timeval digit_timeout(const modbus_ctx *ctx) {
    const modbus_timeout &bt = ctx->byte_timeout;
    return dravink::to_timeval(bt.sec < 0 || bt.usec < 0 ? ctx->response_timeout : bt);
}

// The second digit of a byte: taken at once when it is there, otherwise
// waited for at most the byte timeout.
bool read_low_digit(modbus_ctx *ctx, char *c) {
    if (dravink::serial_read(ctx, c, 1) == 1) return true;
    fd_set rset;
    FD_ZERO(&rset);
    if (ctx->descriptor >= 0 && ctx->descriptor < FD_SETSIZE) FD_SET(ctx->descriptor, &rset);
    timeval tv = digit_timeout(ctx);
    if (dravink::serial_wait_readable(ctx, &rset, &tv, 1) == -1) return false;
    return dravink::serial_read(ctx, c, 1) == 1;
}

bool hex_char(char c) {
    return dravink::hex_value(c) != 255;
}

// A character that breaks the framing of the answer: the receive ends with
// MB_EBADDATA and what was wrong recorded, and the line is read again from
// the next ':' by the next request (the quiet guard and the discard before
// it take the rest).
ssize_t framing_error(modbus_ctx *ctx, const char *what, char c) {
    dravink::trace_err(ctx, "ASCII framing: %s\n", what);
    dravink::note_mismatch(ctx, what, static_cast<unsigned char>(c), line_of(ctx).ascii_held);
    errno = MB_EBADDATA;
    return -1;
}

ssize_t delivered(modbus_serial_data &line, std::uint8_t *buf, std::uint8_t byte) {
    *buf = byte;
    ++line.ascii_held;
    return 1;
}

// One held byte per call, whatever the count. Before the frame's ':',
// anything is noise and passed over. Inside it, CR and LF stand for
// themselves (where they came is checked with the frame), every other byte
// is two hexadecimal digits; a character that is neither, a second ':', or
// a digit without its pair is a framing error. A second digit that does not
// come within the byte timeout ends the frame as a lost connection
// (ECONNRESET). 0 when no character is there; -1 with EAGAIN when only noise
// was.
ssize_t ascii_recv_bytes(modbus_ctx *ctx, std::uint8_t *buf, int) {
    modbus_serial_data &line = line_of(ctx);
    char c;
    bool passed_over = false;
    for (;;) {
        ssize_t n = dravink::serial_read(ctx, &c, 1);
        if (n == 0 && passed_over) {
            errno = EAGAIN;
            return -1;
        }
        if (n == 0) return 0;
        if (n == -1) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) errno = ECONNRESET;
            return -1;
        }
        if (line.ascii_started || c == ':') break;
        passed_over = true;
    }
    if (c == ':') {
        if (line.ascii_started) return framing_error(ctx, "colon inside the frame", c);
        line.ascii_started = true;
        return delivered(line, buf, ':');
    }
    if (c == '\r' || c == '\n') {
        (c == '\r' ? line.ascii_cr_at : line.ascii_lf_at) = line.ascii_held;
        ++line.ascii_controls;
        return delivered(line, buf, static_cast<std::uint8_t>(c));
    }
    if (!hex_char(c)) return framing_error(ctx, "no hexadecimal digit", c);
    char low;
    if (!read_low_digit(ctx, &low)) {
        errno = ECONNRESET;
        return -1;
    }
    if (!hex_char(low)) return framing_error(ctx, "odd number of digits", low);
    return delivered(
        line, buf,
        static_cast<std::uint8_t>((dravink::hex_value(c) << 4) | dravink::hex_value(low)));
}

int ascii_check_frame(modbus_ctx *ctx, std::uint8_t *frame, int length) {
    const modbus_serial_data &line = line_of(ctx);
    // A rejected frame ends the receive with a length of 0, which the core
    // turns into MB_EBADDATA; the difference recorded here is the reason.
    if (frame[0] != ':') {
        dravink::trace_err(ctx, "No leading colon.\n");
        dravink::note_mismatch(ctx, "start character", frame[0], ':');
        return 0;
    }
    // The frame ends with CR LF exactly where its function and byte count
    // say, and holds no other: a shorter or longer frame does not.
    if (line.ascii_controls != 2 || line.ascii_cr_at != length - 2 ||
        line.ascii_lf_at != length - 1) {
        dravink::trace_err(ctx, "ASCII framing: no CR LF at the end of the frame\n");
        dravink::note_mismatch(ctx, "end of frame", line.ascii_cr_at, length - 2);
        return 0;
    }
    // Unit 0 is the broadcast address, to which no unit answers: a frame
    // carrying it is not an answer to this request either.
    if (frame[1] != ctx->slave) {
        dravink::trace_err(ctx, "Request for slave %d ignored (not %d)\n", frame[1], ctx->slave);
        dravink::note_mismatch(ctx, "unit", frame[1], ctx->slave);
        return 0;
    }
    unsigned sum = 0;
    for (int i = 1; i < length - 2; ++i) sum += frame[i];
    if ((sum & 0xFF) != 0) {
        dravink::trace_err(ctx, "ERROR lrc received %0X != 0\n", sum & 0xFF);
        if (ctx->error_recovery & MODBUS_ERROR_RECOVERY_PROTOCOL) modbus_ctx_flush(ctx);
        errno = MB_EBADCRC;
        return -1;
    }
    return length;
}

}  // namespace

const modbus_backend modbus_ascii_backend = {
    .kind = MODBUS_BACKEND_SERIAL,
    .header_length = 2,
    .checksum_length = 3,
    .max_frame_length = 513,
    .set_unit = dravink::serial_set_unit,
    .build_request_basis = _modbus_ascii_build_request_basis,
    .build_reply_basis = nullptr,
    .reply_tid = nullptr,
    .finish_frame = ascii_finish_frame,
    .send_frame = ascii_send_frame,
    .recv_bytes = ascii_recv_bytes,
    .check_frame = ascii_check_frame,
    .check_tid = nullptr,
    .open_link = dravink::serial_open_link,
    .close_link = dravink::serial_close_link,
    .flush_input = dravink::serial_flush_input,
    .wait_readable = dravink::serial_wait_readable,
    .accept_unit = nullptr,
};

modbus_ctx *modbus_ctx_new_ascii(const char *device, int baud, char parity, int data_bits,
                                 int stop_bits) {
    return dravink::new_serial_context(&modbus_ascii_backend, device, baud, parity, data_bits,
                                       stop_bits);
}
