// The serial port under the RTU and ASCII framings: its record, opening with
// the line settings, restoring them on close, flushing, waiting, and the
// pre-write delay. Called through the backend tables on the thread that holds
// the context.
#pragma once

#include <termios.h>

#include <cstdint>

#include "modbus/modbus.h"

// Backend data of a serial context (ctx->backend_data), owned by the context.
struct modbus_serial_data {
    char device[16];         // NUL-terminated path, at most 15 characters
    int baud;                // as given; unknown rates open at 9600
    std::uint8_t data_bits;  // 5, 6, 7; anything else means 8
    std::uint8_t stop_bits;  // 1, or anything else for 2
    char parity;             // 'N', 'E', 'O', 'S' (space) or 'M' (mark)
    int flow_control_mode;   // 0: none; the gateway never changes it
    termios saved;           // the port's settings found at opening
    int line_mode;           // 0; the gateway never changes it
    int pre_write_delay_ms;  // waited before every write
    // ASCII only: how the answer being read is framed so far (reset as each
    // request goes out). The held bytes handed to the core, whether its ':'
    // has come, and where raw CR and LF came among the held bytes.
    int ascii_held;
    bool ascii_started;
    int ascii_cr_at;
    int ascii_lf_at;
    int ascii_controls;  // raw CR and LF characters in all
};

// RTU: kind serial, header 1, checksum 2, maximum frame 256.
extern const modbus_backend modbus_rtu_backend;
// ASCII: kind serial, header 2, checksum 3, maximum frame 513 (held bytes).
extern const modbus_backend modbus_ascii_backend;

namespace dravink {

// Terminal speed for a baud rate; B9600 for rates outside the table.
speed_t serial_speed(int baud);
// Whether the rate is in the table, or one of the two that quietly use 9600.
bool serial_speed_known(int baud);
// The raw-mode settings for the record, built from all zero. False when the
// speed cannot be set.
bool serial_settings(const modbus_serial_data &line, termios *out);

// A serial context for either framing; null with errno EINVAL (message on
// standard error for a bad device text) or ENOMEM.
modbus_ctx *new_serial_context(const modbus_backend *backend, const char *device, int baud,
                               char parity, int data_bits, int stop_bits);

// Backend slots shared by RTU and ASCII.
int serial_set_unit(modbus_ctx *ctx, int unit);
int serial_open_link(modbus_ctx *ctx);
void serial_close_link(modbus_ctx *ctx);
int serial_flush_input(modbus_ctx *ctx);
int serial_wait_readable(modbus_ctx *ctx, fd_set *rset, timeval *tv, int length);
// Pre-write delay, a discard of the input, then one write call; its result.
// Whatever the line holds before a request answers no request of ours: noise,
// or the end of an answer given up on.
ssize_t serial_write(modbus_ctx *ctx, const void *bytes, int length);

// The quiet guard after a failed request: how long the line must stay
// silent before the next request may go out. The longest of 3.5 characters
// (the silence that ends a frame), the time of the longest frame the framing
// takes (max_frame_chars characters: an answer begun just after the time-out
// takes that long to arrive), and 20 ms (the kernel and USB adapters deliver
// bytes in bursts of up to 16 ms). In microseconds, at the rate the port is
// opened with (an unknown rate opens at 9600).
std::int64_t serial_guard_us(const modbus_serial_data &line, int max_frame_chars);
// Keeps the line quiet after a failed request: discards what arrives until
// nothing has come for the guard, at most four guards in all (a line that
// never falls silent does not hold the bus for ever), then discards the input
// once more. The caller holds the context.
void serial_keep_quiet(modbus_ctx *ctx);
// One read of what is there (the port never blocks): count, 0 when nothing, -1.
ssize_t serial_read(modbus_ctx *ctx, void *bytes, int count);

}  // namespace dravink
