// The line model's clock arithmetic: the times of characters and silences in
// whole nanoseconds, as the RTU slave paces its bytes, taken from the line
// model the daemon's serial backends and configuration checker reckon with
// (modbus/modbus_line_time.h), so that the benchmark's line and the daemon's
// line time agree. Header-only, pure.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "modbus/modbus_line_time.h"

namespace bench::line {

using nanos = std::int64_t;
using char_format = dravink::line_format;

// "8N1", "7E2" ...: data bits 5 to 8, parity N/E/O/S/M, stop bits 1 or 2.
inline bool parse_format(std::string_view text, char_format &f) {
    if (text.size() != 3) return false;
    const char d = text[0], p = text[1], s = text[2];
    if (d < '5' || d > '8' || (s != '1' && s != '2')) return false;
    if (std::string_view("NEOSM").find(p) == std::string_view::npos) return false;
    f.data_bits = d - '0';
    f.parity = p;
    f.stop_bits = s - '0';
    return true;
}

// Wire time of `chars` characters. Every byte's time is reckoned from the
// start of its frame, so pacing byte by byte never adds up rounding errors.
inline nanos chars_ns(const char_format &f, std::int64_t chars) {
    return std::llround(static_cast<double>(chars) * dravink::character_us(f) * 1000.0);
}

// The silence that ends a frame.
inline nanos silence_ns(const char_format &f) {
    return std::llround(dravink::frame_silence_us(f) * 1000.0);
}

// PDU bytes (function code onwards) of requests and answers; -1 for a code
// this model has no size for.
inline int request_pdu_bytes(int function, int quantity) {
    if (function >= 1 && function <= 6) return dravink::READ_REQUEST_PDU_BYTES;
    if (function == 15) return 6 + (quantity + 7) / 8;
    if (function == 16) return 6 + 2 * quantity;
    return -1;
}

inline int answer_pdu_bytes(int function, int quantity) {
    if (function >= 1 && function <= 4) return dravink::read_answer_pdu_bytes(function, quantity);
    if (function == 5 || function == 6 || function == 15 || function == 16) return 5;
    return -1;
}

// An RTU frame's characters: unit, PDU, CRC.
inline constexpr int rtu_frame_extra = 1 + 2;

}  // namespace bench::line
