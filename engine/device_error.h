// A failure of a Modbus request or connection as the status and
// acknowledgement messages show it: a kind, a code and a text.
#pragma once

#include <cstdint>

struct mb_error_info {
    // "modbus exception", "time-out" or "transport error".
    const char *kind = "";
    // The exception code for an exception, the errno value otherwise.
    int code = 0;
    // The exception's name, or the system's (or the Modbus library's) text.
    char text[128] = {};
};

// Describes err, the errno value of a failed request or connection attempt
// (a Modbus exception is MB_ERROR_BASE + its code). Any thread; pure.
mb_error_info mb_error_describe(int err) noexcept;
