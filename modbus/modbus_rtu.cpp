// Modbus RTU framing: unit address, PDU, CRC-16 low byte first.
#include <cerrno>
#include <span>

#include "modbus/modbus_core.h"
#include "modbus/modbus_frame.h"
#include "modbus/modbus_serial.h"

namespace {

// A request needs a unit address; on a serial context it starts unset, and
// the engine leaves it unset when the mapping gives one above 255. Such a
// request is refused here, before anything reaches the line.
int _modbus_rtu_build_request_basis(modbus_ctx *ctx, int function, int address, int quantity,
                                    std::uint8_t *req) {
    if (ctx->slave < 0 || ctx->slave > 255) {
        errno = EINVAL;
        return -1;
    }
    // The range check above makes this cast lossless. A unit of -1 would otherwise go out as 255.
    req[0] = static_cast<std::uint8_t>(ctx->slave);
    req[1] = static_cast<std::uint8_t>(function);
    // Address and quantity are cut to 16 bits without a check, so 65536 would go out as 0. With
    // the unit and function bytes before them they fill the six bytes returned as the length.
    dravink::put_u16(req + 2, static_cast<std::uint16_t>(address));
    dravink::put_u16(req + 4, static_cast<std::uint16_t>(quantity));
    return 6;
}

// Appends the CRC of the whole frame so far, low byte first: a CRC of 0x1234 adds 0x34, then 0x12.
// The buffer needs room for two bytes past length; a basic request of 6 bytes becomes 8.
int rtu_finish_frame(std::uint8_t *frame, int length) {
    std::uint16_t crc = dravink::modbus_crc16({frame, static_cast<std::size_t>(length)});
    frame[length++] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[length++] = static_cast<std::uint8_t>(crc >> 8);
    return length;
}

ssize_t rtu_send_frame(modbus_ctx *ctx, const std::uint8_t *frame, int length) {
    return dravink::serial_write(ctx, frame, length);
}

ssize_t rtu_recv_bytes(modbus_ctx *ctx, std::uint8_t *buf, int count) {
    return dravink::serial_read(ctx, buf, count);
}

// Recomputes the CRC over all but the last two bytes and returns the length when it matches. A
// frame under two bytes is refused first, since length - 2 would turn negative and become a huge
// size.
int rtu_check_frame(modbus_ctx *ctx, std::uint8_t *frame, int length) {
    if (length < 2) {
        errno = MB_EBADCRC;
        return -1;
    }
    std::uint16_t crc = dravink::modbus_crc16({frame, static_cast<std::size_t>(length - 2)});
    unsigned calculated = ((crc & 0xFFu) << 8) | (crc >> 8);  // as the bytes appear on the line
    // Both values are in line order, so the trace reads like the bytes received: a frame ending 34
    // 12 gives 0x3412, and a CRC of 0x1234 is swapped to 0x3412 to match.
    unsigned received = (static_cast<unsigned>(frame[length - 2]) << 8) | frame[length - 1];
    if (calculated == received) return length;
    dravink::trace_err(ctx, "ERROR CRC received %0X != CRC calculated %0X\n", received, calculated);
    if (ctx->error_recovery & MODBUS_ERROR_RECOVERY_PROTOCOL) modbus_ctx_flush(ctx);
    // Set last, because the trace and the flush may change errno.
    errno = MB_EBADCRC;
    return -1;
}

}  // namespace

// The lengths must agree with the functions: one unit byte of header, two CRC bytes. The maximum
// frame length also sets how long serial_keep_quiet waits.
const modbus_backend modbus_rtu_backend = {
    .kind = MODBUS_BACKEND_SERIAL,
    .header_length = 1,
    .checksum_length = 2,
    .max_frame_length = 256,
    .set_unit = dravink::serial_set_unit,
    .build_request_basis = _modbus_rtu_build_request_basis,
    .build_reply_basis = nullptr,
    .reply_tid = nullptr,
    .finish_frame = rtu_finish_frame,
    .send_frame = rtu_send_frame,
    .recv_bytes = rtu_recv_bytes,
    .check_frame = rtu_check_frame,
    .check_tid = nullptr,
    .open_link = dravink::serial_open_link,
    .close_link = dravink::serial_close_link,
    .flush_input = dravink::serial_flush_input,
    .wait_readable = dravink::serial_wait_readable,
    .accept_unit = nullptr,
};

modbus_ctx *modbus_ctx_new_rtu(const char *device, int baud, char parity, int data_bits,
                               int stop_bits) {
    return dravink::new_serial_context(&modbus_rtu_backend, device, baud, parity, data_bits,
                                       stop_bits);
}
