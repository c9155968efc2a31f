/*
 * Creates, sets up and frees the context the master functions work on, and turns error numbers
 * into text. Opening, closing, flushing and setting the unit are passed to the backend's
 * functions, so nothing here depends on the framing. Pauses are recorded but not slept here:
 * connecting sets the deadline quiet_until_us, and the next request waits for it before it sends.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modbus/modbus_core.h"

// Exception codes are added to MB_ERROR_BASE, so one errno carries them beside the system's
// errors. A number without a case, exception 9 among them, gets strerror's text, which a later
// strerror call may overwrite.
const char *modbus_error_text(int errnum) {
    switch (errnum) {
        case MB_ERROR_BASE + 1:
            return "Illegal function";
        case MB_ERROR_BASE + 2:
            return "Illegal data address";
        case MB_ERROR_BASE + 3:
            return "Illegal data value";
        case MB_ERROR_BASE + 4:
            return "Slave device or server failure";
        case MB_ERROR_BASE + 5:
            return "Acknowledge";
        case MB_ERROR_BASE + 6:
            return "Slave device or server is busy";
        case MB_ERROR_BASE + 7:
            return "Negative acknowledge";
        case MB_ERROR_BASE + 8:
            return "Memory parity error";
        case MB_ERROR_BASE + 10:
            return "Gateway path unavailable";
        case MB_ERROR_BASE + 11:
            return "Target device failed to respond";
        case MB_EBADCRC:
            return "Invalid CRC";
        case MB_EBADDATA:
            return "Invalid data";
        case MB_EBADEXC:
            return "Invalid exception code";
        case MB_EMDATA:
            return "Too many data";
        default:
            return std::strerror(errnum);
    }
}

namespace dravink {

modbus_ctx *new_context(const modbus_backend *backend, void *backend_data, int slave) {
    // With nothrow a failed allocation gives null, which is reported through errno instead of an
    // exception.
    auto *ctx = new (std::nothrow) modbus_ctx{};
    if (!ctx) {
        std::free(backend_data);
        errno = ENOMEM;
        return nullptr;
    }
    ctx->slave = slave;
    ctx->descriptor = -1;
    ctx->debug = 0;
    ctx->error_recovery = 0;
    ctx->response_timeout = {0, 500000};
    ctx->byte_timeout = {0, 500000};
    ctx->backend = backend;
    ctx->backend_data = backend_data;
    ctx->connect_timeout = {0, 500000};
    clear_mismatch(ctx);
    return ctx;
}

int note_mismatch(modbus_ctx *ctx, const char *field, int received, int expected) {
    if (!ctx->mismatch.field) ctx->mismatch = {field, received, expected};
    errno = MB_EBADDATA;
    return -1;
}

}  // namespace dravink

// The backend data was malloc'd and the context made with new, hence the two ways of freeing. The
// link is not closed here, so modbus_ctx_close has to come first.
void modbus_ctx_free(modbus_ctx *ctx) {
    if (!ctx) return;
    std::free(ctx->backend_data);
    delete ctx;
}

int modbus_ctx_set_slave(modbus_ctx *ctx, int slave) {
    return ctx->backend->set_unit(ctx, slave);
}

void modbus_ctx_set_response_timeout(modbus_ctx *ctx, std::int64_t sec, std::int64_t usec) {
    ctx->response_timeout = {sec, usec};
}

int modbus_ctx_get_socket(const modbus_ctx *ctx) {
    return ctx->descriptor;
}

void modbus_ctx_set_socket(modbus_ctx *ctx, int descriptor) {
    ctx->descriptor = descriptor;
}

int modbus_ctx_connect(modbus_ctx *ctx) {
    const int rc = ctx->backend->open_link(ctx);
    // Only a link that opened gets a deadline. Without a delay the 0 also wipes out one left by
    // the previous connection's request gap.
    if (rc == 0)
        ctx->quiet_until_us =
            ctx->connect_delay_us > 0 ? dravink::monotonic_us() + ctx->connect_delay_us : 0;
    return rc;
}

namespace {

// A pause in milliseconds into its field in microseconds; negative refused.
int set_pause(std::int64_t *field, int ms) {
    // A refused value leaves the old pause in place. The product is taken in 64 bits, as 3000000
    // ms already makes 3000000000 µs, more than a 32-bit int holds.
    if (ms < 0) {
        errno = EINVAL;
        return -1;
    }
    *field = static_cast<std::int64_t>(ms) * 1000;
    return 0;
}

}  // namespace

int modbus_ctx_set_request_gap(modbus_ctx *ctx, int ms) {
    return set_pause(&ctx->request_gap_us, ms);
}

int modbus_ctx_set_connect_delay(modbus_ctx *ctx, int ms) {
    return set_pause(&ctx->connect_delay_us, ms);
}

std::int64_t modbus_ctx_ready_in_us(const modbus_ctx *ctx) {
    if (ctx->quiet_until_us == 0) return 0;
    const std::int64_t left = ctx->quiet_until_us - dravink::monotonic_us();
    return left > 0 ? left : 0;
}

int modbus_ctx_late_answers(const modbus_ctx *ctx) {
    return ctx->late_answers;
}

int modbus_ctx_discarded_before(const modbus_ctx *ctx) {
    return ctx->discarded_before;
}

void modbus_ctx_close(modbus_ctx *ctx) {
    if (!ctx) return;
    ctx->backend->close_link(ctx);
}

// Points into the context, so the result holds only until the next request clears it or the
// context is freed.
const modbus_mismatch *modbus_ctx_mismatch(const modbus_ctx *ctx) {
    return ctx->mismatch.field ? &ctx->mismatch : nullptr;
}

int modbus_ctx_flush(modbus_ctx *ctx) {
    int rc = ctx->backend->flush_input(ctx);
    if (rc != -1) dravink::trace_out(ctx, "[MODBUS] %d bytes flushed", rc);
    return rc;
}
