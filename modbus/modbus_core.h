// The steps every master function runs, in order: build (backend), send,
// receive, check, unpack; and the trace helpers the backends share. Internal to
// the library and its tests; the engine uses modbus/modbus.h only.
//
// Called on the thread that owns the context at the moment (under the
// engine's bus lock). Buffers are the caller's, MODBUS_MAX_FRAME_LENGTH bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "modbus/modbus.h"

// Finishes the request (checksum or MBAP length) and sends it: the frame
// length; 0 or -1 as the backend gave them; -1 with MB_EBADDATA on a short send.
int modbus_send_frame(modbus_ctx *ctx, std::uint8_t *req, int req_length);

// Takes exactly one response off the line in three phases (up to the function
// code, the meta part, the data and checksum): the backend's check_frame result
// (the length, 0, or -1), or -1 with errno ETIMEDOUT, ECONNRESET, MB_EBADDATA...
int modbus_receive_response(modbus_ctx *ctx, std::uint8_t *rsp);
// The same with the first wait given (the response time-out's remainder).
int modbus_receive_response_within(modbus_ctx *ctx, std::uint8_t *rsp, timeval first_wait);

// Expected response length for the request, header and checksum included;
// -1 when it cannot be known in advance.
int modbus_response_length(const modbus_ctx *ctx, const std::uint8_t *req);

// Checks a response of rsp_length bytes against its request: the quantity the
// response carries, or -1 with errno (MB_EBADDATA, an exception number, ...).
int modbus_check_response(modbus_ctx *ctx, const std::uint8_t *req, const std::uint8_t *rsp,
                          int rsp_length);

namespace dravink {

// A context with the initial values, the given framing, unit address and
// backend data (malloc'd; the context takes it over, and frees it itself when
// the context cannot be allocated). Null with errno ENOMEM on failure.
modbus_ctx *new_context(const modbus_backend *backend, void *backend_data, int slave);

// Trace output, all silent unless ctx->debug is set.
// One line on standard output (the newline is added).
void trace_out(const modbus_ctx *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Text on standard error, exactly as formatted.
void trace_err(const modbus_ctx *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Error report for the current errno: "ERROR <text>" on standard error and
// "[MODBUS] ERROR <text>: <step>" (or without step) on standard output.
void trace_error(const modbus_ctx *ctx, const char *step);

// The select-based wait shared by every backend: rebuilds the read set and
// waits again after a signal; time running out gives -1 with ETIMEDOUT.
int select_readable(modbus_ctx *ctx, fd_set *rset, timeval *tv);

timeval to_timeval(const modbus_timeout &t);

// The monotonic clock the pauses are kept on, in microseconds.
std::int64_t monotonic_us();
// Sleeps until the monotonic time until_us (nothing when it has passed).
void sleep_until_us(std::int64_t until_us);

// Copies src into a text field of N bytes when it has 1 to N - 1 characters;
// otherwise writes empty_msg or long_msg to standard error and returns false.
// The constructors' one rule for host, service and device texts.
template <std::size_t N>
bool copy_text(char (&dst)[N], const char *src, const char *empty_msg, const char *long_msg) {
    std::string_view text = src ? std::string_view(src) : std::string_view();
    if (text.empty()) {
        std::fputs(empty_msg, stderr);
        return false;
    }
    if (text.size() > N - 1) {
        std::fputs(long_msg, stderr);
        return false;
    }
    std::memcpy(dst, text.data(), text.size());
    dst[text.size()] = '\0';
    return true;
}

// Sleeps for the response timeout and discards pending input (the recovery
// step of the error recovery flags).
void sleep_and_flush(modbus_ctx *ctx);

// The field a response of another transaction differs in: the one mismatch
// the master looks past on TCP (an answer to an earlier request).
// An array, not a pointer to a literal: one object in the whole program, so
// that the field's address tells it (a literal may stand once per file).
inline constexpr char MISMATCH_TRANSACTION_ID[] = "transaction id";

// Records that the response differs from its request in field (a static text),
// unless a difference was recorded for this request already (the first one
// found is the cause), and sets errno to MB_EBADDATA. Returns -1.
int note_mismatch(modbus_ctx *ctx, const char *field, int received, int expected);
// Forgets the previous request's difference; every request starts with it.
inline void clear_mismatch(modbus_ctx *ctx) {
    ctx->mismatch = {nullptr, 0, 0};
}

}  // namespace dravink
