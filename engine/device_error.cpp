/*
 * Turns an errno value into a kind, code and text, testing for a Modbus exception first.
 */
#include "engine/device_error.h"

#include <cerrno>
#include <cstdio>

#include "engine/mbdevice.h"
#include "modbus/modbus.h"

mb_error_info mb_error_describe(int err) noexcept {
    mb_error_info info;
    // MB_ERROR_BASE + 2 yields code 2; a result of 0 means no exception.
    if (const std::uint8_t code = mbdevice_exception_code(err)) {
        info.kind = "modbus exception";
        info.code = code;
    } else {
        info.kind = err == ETIMEDOUT ? "time-out" : "transport error";
        info.code = err;
    }
    std::snprintf(info.text, sizeof info.text, "%s", modbus_error_text(err));
    return info;
}
