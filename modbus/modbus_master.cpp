// The eight master functions: limit check, request, response, unpacking.
#include <cerrno>
#include <cstdio>

#include "modbus/modbus_core.h"
#include "modbus/modbus_frame.h"
#include "modbus/modbus_serial.h"

namespace {

using dravink::trace_out;

// A refused call never reaches start_request, so the old mismatch is cleared here; otherwise
// modbus_ctx_mismatch would still describe an earlier request.
int refuse_quantity(modbus_ctx *ctx) {
    dravink::clear_mismatch(ctx);
    errno = MB_EMDATA;
    return -1;
}

// Every request starts here: the previous request's mismatch and late
// answers are forgotten, then the backend writes the frame's beginning.
int start_request(modbus_ctx *ctx, int function, int address, int quantity, std::uint8_t *req) {
    dravink::clear_mismatch(ctx);
    ctx->late_answers = 0;
    ctx->discarded_before = 0;
    return ctx->backend->build_request_basis(ctx, function, address, quantity, req);
}

// An answer to an earlier request of this connection: complete and well
// framed (the TCP backend's frame check passed), only its transaction
// identifier is not this request's. Nothing else of a frame is trusted
// enough to look past it.
bool late_answer(const modbus_ctx *ctx, int rc) {
    return rc == -1 && errno == MB_EBADDATA && ctx->backend->check_tid &&
           ctx->mismatch.field == dravink::MISMATCH_TRANSACTION_ID;
}

// At most this many late answers are passed over for one request; the wait
// ends with the response time-out in any case.
constexpr int kMaxLateAnswers = 16;

// Takes the answer off the line and checks it: the quantity it carries, or
// -1. On TCP, answers to earlier requests are discarded and the wait goes on
// until the response time-out, counted from the first wait.
int receive_checked(modbus_ctx *ctx, const std::uint8_t *req, std::uint8_t *rsp) {
    const std::int64_t limit = ctx->response_timeout.sec * 1000000 + ctx->response_timeout.usec;
    const std::int64_t start = ctx->backend->check_tid ? dravink::monotonic_us() : 0;
    timeval wait = dravink::to_timeval(ctx->response_timeout);
    for (;;) {
        int rc = modbus_receive_response_within(ctx, rsp, wait);
        if (rc != -1) rc = modbus_check_response(ctx, req, rsp, rc);
        if (!late_answer(ctx, rc) || ctx->late_answers >= kMaxLateAnswers) return rc;
        ++ctx->late_answers;
        dravink::clear_mismatch(ctx);
        const std::int64_t left = limit - (dravink::monotonic_us() - start);
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        wait = dravink::to_timeval({left / 1000000, left % 1000000});
    }
}

// Waits for the silence the device needs before a request, and starts the
// next one once this transaction is over.
void keep_request_gap(modbus_ctx *ctx) {
    if (ctx->request_gap_us > 0)
        ctx->quiet_until_us = dravink::monotonic_us() + ctx->request_gap_us;
}

// A failure that came with a complete, well-formed answer from the unit
// asked: an exception response. Anything else may leave bytes on the way.
bool answered(int err) {
    // The range stops at base + 11, which leaves out a bad checksum (base + 12) and a response
    // that does not fit (base + 13). MB_EBADEXC is base + 14 and has to be named separately.
    return (err >= MB_ERROR_BASE && err <= MB_ERROR_BASE + MB_MAX_EXCEPTION_CODE) ||
           err == MB_EBADEXC;
}

// Sends the built request and checks the response: the quantity the response
// carries, or -1 with errno.
int transact_once(modbus_ctx *ctx, std::uint8_t *req, int req_length, std::uint8_t *rsp) {
    int rc = modbus_send_frame(ctx, req, req_length);
    if (rc == 0) {
        // Nothing went out: a failure, not a result of 0 values.
        errno = MB_EBADDATA;
        return -1;
    }
    if (rc < 0) return -1;
    rc = receive_checked(ctx, req, rsp);
    if (rc == -1 && ctx->backend->kind == MODBUS_BACKEND_SERIAL && !answered(errno)) {
        // The rest of this answer, or an answer that comes late, must not be
        // taken for the next request's.
        const int saved = errno;
        dravink::serial_keep_quiet(ctx);
        errno = saved;
    }
    return rc;
}

int transact(modbus_ctx *ctx, std::uint8_t *req, int req_length, std::uint8_t *rsp) {
    if (ctx->quiet_until_us > 0) {
        dravink::sleep_until_us(ctx->quiet_until_us);
        ctx->quiet_until_us = 0;
    }
    const int rc = transact_once(ctx, req, req_length, rsp);
    const int saved = errno;
    keep_request_gap(ctx);
    errno = saved;
    return rc;
}

int read_bits(modbus_ctx *ctx, int function, int address, int quantity, std::uint8_t *dest) {
    std::uint8_t req[MODBUS_MAX_FRAME_LENGTH];
    std::uint8_t rsp[MODBUS_MAX_FRAME_LENGTH] = {};
    int length = start_request(ctx, function, address, quantity, req);
    if (length < 0) return -1;
    // Returning before the unpacking keeps dest untouched on failure.
    if (transact(ctx, req, length, rsp) == -1) return -1;
    // The offset skips the header, the function code and the byte count, so ASCII data starts at
    // rsp[4]. The requested quantity sets how many states are written: ten coils arrive in two
    // bytes, and the six spare bits must not run past the end of dest.
    dravink::unpack_bits(rsp + ctx->backend->header_length + 2, quantity, dest);
    return quantity;
}

// Works like read_bits, but the number of values stored is the count that the response check
// returned. dest needs room for quantity registers.
int read_registers(modbus_ctx *ctx, int function, int address, int quantity, std::uint16_t *dest) {
    std::uint8_t req[MODBUS_MAX_FRAME_LENGTH];
    std::uint8_t rsp[MODBUS_MAX_FRAME_LENGTH] = {};
    int length = start_request(ctx, function, address, quantity, req);
    if (length < 0) return -1;
    int count = transact(ctx, req, length, rsp);
    if (count == -1) return -1;
    const std::uint8_t *data = rsp + ctx->backend->header_length + 2;
    // Registers arrive high byte first whatever the host's byte order: 0x01 0x2C becomes 300.
    for (int i = 0; i < count; ++i) dest[i] = dravink::get_u16(data + 2 * i);
    return count;
}

// Functions 5 and 6 have the layout of a read request, with the value in the place of the
// quantity, so build_request_basis already writes everything but the checksum or MBAP length.
int write_single(modbus_ctx *ctx, int function, int address, int value) {
    std::uint8_t req[MODBUS_MAX_FRAME_LENGTH];
    std::uint8_t rsp[MODBUS_MAX_FRAME_LENGTH] = {};
    int length = start_request(ctx, function, address, value, req);
    if (length < 0) return -1;
    return transact(ctx, req, length, rsp);
}

}  // namespace

// dest receives one byte per coil, not packed bits. The limit of 2000 coils makes 250 data bytes,
// which the one-byte count of the response can express.
int modbus_read_coils(modbus_ctx *ctx, int address, int quantity, std::uint8_t *dest) {
    if (quantity > MODBUS_MAX_READ_BITS) {
        trace_out(ctx, "ERROR Too many bits requested (%d > %d)", quantity, MODBUS_MAX_READ_BITS);
        return refuse_quantity(ctx);
    }
    return read_bits(ctx, 1, address, quantity, dest);
}

int modbus_read_discrete_inputs(modbus_ctx *ctx, int address, int quantity, std::uint8_t *dest) {
    if (quantity > MODBUS_MAX_READ_BITS) {
        trace_out(ctx, "ERROR Too many discrete inputs requested (%d > %d)", quantity,
                  MODBUS_MAX_READ_BITS);
        return refuse_quantity(ctx);
    }
    return read_bits(ctx, 2, address, quantity, dest);
}

int modbus_read_holding_registers(modbus_ctx *ctx, int address, int quantity, std::uint16_t *dest) {
    if (quantity > MODBUS_MAX_READ_REGISTERS) {
        trace_out(ctx, "ERROR Too many registers requested (%d > %d)", quantity,
                  MODBUS_MAX_READ_REGISTERS);
        return refuse_quantity(ctx);
    }
    // At the limit, 125 registers take 250 bytes, so the response's byte count still fits in one
    // byte.
    return read_registers(ctx, 3, address, quantity, dest);
}

int modbus_read_input_registers(modbus_ctx *ctx, int address, int quantity, std::uint16_t *dest) {
    if (quantity > MODBUS_MAX_READ_REGISTERS) {
        // Printed directly, so it appears even when ctx->debug is 0; the limit messages that go
        // through trace_out are silent then.
        std::fprintf(stderr, "ERROR Too many input registers requested (%d > %d)\n", quantity,
                     MODBUS_MAX_READ_REGISTERS);
        return refuse_quantity(ctx);
    }
    return read_registers(ctx, 4, address, quantity, dest);
}

int modbus_read_points(modbus_ctx *ctx, int function, int address, int quantity,
                       std::uint16_t *dest) {
    auto *bits = reinterpret_cast<std::uint8_t *>(dest);
    switch (function) {
        case 1:
            return modbus_read_coils(ctx, address, quantity, bits);
        case 2:
            return modbus_read_discrete_inputs(ctx, address, quantity, bits);
        case 3:
            return modbus_read_holding_registers(ctx, address, quantity, dest);
        case 4:
            return modbus_read_input_registers(ctx, address, quantity, dest);
        default:
            errno = EINVAL;
            return -1;
    }
}

int modbus_write_coil(modbus_ctx *ctx, int address, int on) {
    // Modbus codes a coil as 0xFF00 for on and 0x0000 for off, so any non-zero argument is mapped
    // to the first.
    return write_single(ctx, 5, address, on ? 0xFF00 : 0x0000);
}

int modbus_write_register(modbus_ctx *ctx, int address, std::uint16_t value) {
    return write_single(ctx, 6, address, value);
}

int modbus_write_coils(modbus_ctx *ctx, int address, int quantity, const std::uint8_t *src) {
    if (quantity > MODBUS_MAX_WRITE_BITS) {
        trace_out(ctx, "ERROR Writing too many bits (%d > %d)", quantity, MODBUS_MAX_WRITE_BITS);
        return refuse_quantity(ctx);
    }
    std::uint8_t req[MODBUS_MAX_FRAME_LENGTH];
    std::uint8_t rsp[MODBUS_MAX_FRAME_LENGTH] = {};
    int length = start_request(ctx, 15, address, quantity, req);
    if (length < 0) return -1;
    // The data is packed one place further on, leaving req[length] for the byte count that
    // pack_bits returns. In ASCII, ten coils put the count 2 in req[7] and the data in req[8] and
    // req[9], and the length becomes 10.
    int bytes = dravink::pack_bits(src, quantity, req + length + 1);
    req[length] = static_cast<std::uint8_t>(bytes);
    // A quantity of -15 or lower makes the byte count negative; it must not shorten the frame.
    length += 1 + (bytes > 0 ? bytes : 0);
    return transact(ctx, req, length, rsp);
}

int modbus_write_registers(modbus_ctx *ctx, int address, int quantity, const std::uint16_t *src) {
    if (quantity > MODBUS_MAX_WRITE_REGISTERS) {
        trace_out(ctx, "ERROR Trying to write to too many registers (%d > %d)", quantity,
                  MODBUS_MAX_WRITE_REGISTERS);
        return refuse_quantity(ctx);
    }
    std::uint8_t req[MODBUS_MAX_FRAME_LENGTH];
    std::uint8_t rsp[MODBUS_MAX_FRAME_LENGTH] = {};
    int length = start_request(ctx, 16, address, quantity, req);
    if (length < 0) return -1;
    // The limit of 123 registers keeps this count at 246 or less, so the cast loses nothing.
    req[length++] = static_cast<std::uint8_t>(quantity * 2);
    // length moves along with the data and ends as the frame length before the checksum. Two
    // registers in ASCII fill req[8] to req[11], which gives 12; modbus_send_frame finishes the
    // frame from there.
    for (int i = 0; i < quantity; ++i, length += 2) dravink::put_u16(req + length, src[i]);
    return transact(ctx, req, length, rsp);
}
