// The gateway's own Modbus master: one context per connection (a TCP endpoint
// or a serial port), the eight master functions, and the error numbering.
//
// Callers: the polling engine's poll and write threads, always under the
// engine's bus lock. A context is not thread-safe; the library takes no locks.
// Failures return -1 and leave a number in errno: a system number, or one of
// the library's own numbers counted from MB_ERROR_BASE (modbus_error_text
// gives the text for either kind).
//
// The library knows nothing of the rest of the gateway: its diagnostics go to
// standard output and standard error, tagged "[MODBUS]" where they are traces.
#pragma once

#include <sys/select.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>

// errno values of the library. An exception response with code c (0 to 11)
// gives MB_ERROR_BASE + c; the engine reads base + 1 .. base + 11 as Modbus
// exceptions and everything else as a communication failure.
constexpr int MB_ERROR_BASE = 112345678;
constexpr int MB_MAX_EXCEPTION_CODE = 11;
enum : int {
    MB_EBADCRC = MB_ERROR_BASE + 12,   // CRC or LRC mismatch
    MB_EBADDATA = MB_ERROR_BASE + 13,  // response does not fit the request, short send
    MB_EBADEXC = MB_ERROR_BASE + 14,   // exception code above 11
    MB_EUNKEXC = MB_ERROR_BASE + 15,   // never set; kept so the numbering has no hole
    MB_EMDATA = MB_ERROR_BASE + 16,    // quantity above the function's limit
};

// Quantity limits of the master functions.
constexpr int MODBUS_MAX_READ_BITS = 2000;
constexpr int MODBUS_MAX_READ_REGISTERS = 125;
constexpr int MODBUS_MAX_WRITE_BITS = 1968;
constexpr int MODBUS_MAX_WRITE_REGISTERS = 123;

// Largest frame any backend holds (ASCII: 513); every buffer is this big.
constexpr int MODBUS_MAX_FRAME_LENGTH = 513;

// Backend kinds.
constexpr int MODBUS_BACKEND_SERIAL = 0;
constexpr int MODBUS_BACKEND_TCP = 1;

// Flags of modbus_ctx::error_recovery. The gateway leaves them at 0.
constexpr unsigned MODBUS_ERROR_RECOVERY_LINK = 2;
constexpr unsigned MODBUS_ERROR_RECOVERY_PROTOCOL = 4;

struct modbus_timeout {
    std::int64_t sec;
    std::int64_t usec;
};

struct modbus_ctx;

// What a response check found different from its request, kept in the context
// when a request fails with MB_EBADDATA so that the caller can say what was
// wrong: the first difference found, as the received and the expected value.
struct modbus_mismatch {
    const char *field;  // static text ("unit", "protocol id", ...); null: none found
    int received;
    int expected;
};

// One constant table per framing: four numbers, then the operations in a fixed
// order. The slave-side slots (build_reply_basis, reply_tid, accept_unit) are
// null in every table: the gateway is a master only. check_tid is null for the
// serial framings.
struct modbus_backend {
    int kind;              // MODBUS_BACKEND_SERIAL or MODBUS_BACKEND_TCP
    int header_length;     // bytes before the function code, as the library holds a frame
    int checksum_length;   // bytes after the PDU
    int max_frame_length;  // longest frame accepted on receive

    int (*set_unit)(modbus_ctx *ctx, int unit);
    // Writes header, function, address and quantity (or value) into req;
    // returns the length, or -1 with errno set.
    int (*build_request_basis)(modbus_ctx *ctx, int function, int address, int quantity,
                               std::uint8_t *req);
    int (*build_reply_basis)(modbus_ctx *ctx, const std::uint8_t *req, std::uint8_t *rsp);
    int (*reply_tid)(const std::uint8_t *req);
    // Appends the checksum (or fills the MBAP length); returns the new length.
    int (*finish_frame)(std::uint8_t *frame, int length);
    // Hands a finished frame to the descriptor; the count taken or -1.
    ssize_t (*send_frame)(modbus_ctx *ctx, const std::uint8_t *frame, int length);
    // Reads what is there, up to count bytes, without blocking: the count
    // read; 0 or -1 (errno EAGAIN) when nothing is there yet; 0 after a
    // successful wait means the peer has gone; -1 with errno on failure.
    ssize_t (*recv_bytes)(modbus_ctx *ctx, std::uint8_t *buf, int count);
    // Checks a received frame: its length, 0 (framing rejected), or -1 with errno.
    int (*check_frame)(modbus_ctx *ctx, std::uint8_t *frame, int length);
    // 0 when the transaction identifiers match, else -1 with errno MB_EBADDATA
    // (the difference recorded in the context, as every response check does).
    int (*check_tid)(modbus_ctx *ctx, const std::uint8_t *req, const std::uint8_t *rsp,
                     int rsp_length);
    int (*open_link)(modbus_ctx *ctx);
    void (*close_link)(modbus_ctx *ctx);
    int (*flush_input)(modbus_ctx *ctx);
    // Waits until the descriptor is readable: a positive count, or -1 with
    // errno (ETIMEDOUT when the time ran out). Linux leaves the time not used
    // in *tv.
    int (*wait_readable)(modbus_ctx *ctx, fd_set *rset, timeval *tv, int length);
    int (*accept_unit)(modbus_ctx *ctx, int unit);
};

// One connection. Created by a modbus_ctx_new_* constructor, freed with
// modbus_ctx_free. The gateway changes only slave, response_timeout and
// (after closing) descriptor.
struct modbus_ctx {
    int slave;                        // unit address; -1 = unset (serial), 255 for TCP
    int descriptor;                   // socket or serial descriptor, -1 when none
    int debug;                        // non-zero: diagnostic trace on
    unsigned error_recovery;          // MODBUS_ERROR_RECOVERY_* flags
    modbus_timeout response_timeout;  // wait for the first bytes of a response
    modbus_timeout byte_timeout;      // wait for each further part; sec -1 = off
    const modbus_backend *backend;    // framing, never null
    void *backend_data;               // framing record, owned (malloc'd)
    modbus_timeout connect_timeout;   // TCP connection set-up bound
    modbus_mismatch mismatch;         // of the latest request; cleared by each request
    // Pauses, in µs of the monotonic clock: the silence kept between the end
    // of a transaction and the next request, the wait between a connection
    // and its first request, and when the next request may go (0: at once).
    std::int64_t request_gap_us;
    std::int64_t connect_delay_us;
    std::int64_t quiet_until_us;
    // Complete answers to earlier requests (another transaction identifier)
    // that the latest request met and discarded while it waited for its own.
    int late_answers;
    // Bytes that were waiting on the connection or line when the latest
    // request was sent, and were discarded: no answer to it.
    int discarded_before;
};

// Text for any errno value: the library's own texts for its numbers, the
// system's strerror text otherwise. The pointer stays valid until the next call
// for an unknown number on the same thread.
const char *modbus_error_text(int errnum);

// Constructors: null with errno EINVAL when an argument is rejected (the reason
// is written to standard error). Nothing is opened until modbus_ctx_connect.
// host: 1 to 1024 characters; service: the port, 1 to 31 characters.
modbus_ctx *modbus_ctx_new_tcp(const char *host, const char *service);
// device: 1 to 15 characters; parity 'N', 'E', 'O', 'S' or 'M'.
modbus_ctx *modbus_ctx_new_rtu(const char *device, int baud, char parity, int data_bits,
                               int stop_bits);
modbus_ctx *modbus_ctx_new_ascii(const char *device, int baud, char parity, int data_bits,
                                 int stop_bits);

// Frees the backend data and the context; null does nothing. Does not close.
void modbus_ctx_free(modbus_ctx *ctx);
// 0 for units 0 to 255; otherwise -1 with errno EINVAL and the unit unchanged.
int modbus_ctx_set_slave(modbus_ctx *ctx, int slave);
void modbus_ctx_set_response_timeout(modbus_ctx *ctx, std::int64_t sec, std::int64_t usec);
int modbus_ctx_get_socket(const modbus_ctx *ctx);
void modbus_ctx_set_socket(modbus_ctx *ctx, int descriptor);
// Milliseconds waited before every write on a serial context (the engine sets
// 20 for one port). 0 on success; -1 with errno EINVAL on a TCP context or a
// negative delay.
int modbus_ctx_set_pre_write_delay(modbus_ctx *ctx, int ms);
// 0 on success, any other value on failure.
int modbus_ctx_connect(modbus_ctx *ctx);
// Closes the descriptor; it stays in the context until the caller sets -1.
void modbus_ctx_close(modbus_ctx *ctx);
// Discards pending input: bytes discarded (TCP) or the flush result (serial), or -1.
int modbus_ctx_flush(modbus_ctx *ctx);
// The silence a device needs between the end of one transaction (its answer,
// or the time-out) and the next request, and after a new connection before
// its first request. Every request waits for them (the caller may look at
// modbus_ctx_ready_in_us first and do other work meanwhile). 0 on success; -1
// with errno EINVAL for a negative time.
int modbus_ctx_set_request_gap(modbus_ctx *ctx, int ms);
int modbus_ctx_set_connect_delay(modbus_ctx *ctx, int ms);
// Microseconds until the next request may go out; 0 when it may now.
std::int64_t modbus_ctx_ready_in_us(const modbus_ctx *ctx);
// How many answers to earlier requests the latest request discarded (TCP).
int modbus_ctx_late_answers(const modbus_ctx *ctx);
// How many bytes were waiting when the latest request was sent, and were
// discarded (an unsolicited frame, noise, the rest of an answer given up on).
int modbus_ctx_discarded_before(const modbus_ctx *ctx);

// What the latest request's response differed in, when that request failed
// with MB_EBADDATA because of it; null otherwise. Valid until the next request
// on the context.
const modbus_mismatch *modbus_ctx_mismatch(const modbus_ctx *ctx);

// The master functions. address is the 0-based address on the wire. Each sends
// one request and checks its response; -1 with errno on any failure. Above the
// quantity limit nothing is sent and errno is MB_EMDATA. A response that is not
// the answer to this request (another unit, another transaction, a foreign or
// inconsistent MBAP header, another function or quantity) fails with
// MB_EBADDATA, and modbus_ctx_mismatch says what differed; nothing of it
// reaches dest.
//
// Every request is preceded by a discard of what is waiting on the connection
// or line (counted, modbus_ctx_discarded_before), so that only bytes that
// arrive after the request can be taken for its answer. On a serial line a
// request that failed for another reason than an exception keeps the line for
// a quiet guard before it returns (modbus_serial.h): an answer that comes late
// is thrown away there instead of being taken for the next request's.
// On TCP an answer to an earlier request (one given up on after its time-out)
// is recognised by its transaction identifier: it is discarded and counted,
// and the wait for this request's answer goes on for the rest of its time-out.
int modbus_read_coils(modbus_ctx *ctx, int address, int quantity, std::uint8_t *dest);
int modbus_read_discrete_inputs(modbus_ctx *ctx, int address, int quantity, std::uint8_t *dest);
int modbus_read_holding_registers(modbus_ctx *ctx, int address, int quantity, std::uint16_t *dest);
int modbus_read_input_registers(modbus_ctx *ctx, int address, int quantity, std::uint16_t *dest);
// The reader of function code 1, 2, 3 or 4: for 1 and 2 dest receives one
// byte per bit (quantity bytes), for 3 and 4 quantity registers. Any other
// function: -1 with errno EINVAL, nothing sent.
int modbus_read_points(modbus_ctx *ctx, int function, int address, int quantity,
                       std::uint16_t *dest);
int modbus_write_coil(modbus_ctx *ctx, int address, int on);
int modbus_write_register(modbus_ctx *ctx, int address, std::uint16_t value);
int modbus_write_coils(modbus_ctx *ctx, int address, int quantity, const std::uint8_t *src);
int modbus_write_registers(modbus_ctx *ctx, int address, int quantity, const std::uint16_t *src);
