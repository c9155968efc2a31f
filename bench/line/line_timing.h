// The line model's arithmetic: how long characters, silences and whole RTU
// transactions take on a serial line of a given baud rate and character
// format. The RTU slave paces its answers by it and `line_slave --cost`
// prints it for the benchmark driver, so both reckon with one set of rules.
// Pure functions, header-only; times are whole nanoseconds.
#pragma once

#include <cstdint>
#include <string_view>

namespace bench::line {

using nanos = std::int64_t;

struct char_format {
    int baud = 9600;
    int data_bits = 8;
    char parity = 'N';  // N, E, O, S, M
    int stop_bits = 1;
};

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

// Start bit, data bits, parity bit if any, stop bits.
inline int bits_per_char(const char_format &f) {
    return 1 + f.data_bits + (f.parity == 'N' ? 0 : 1) + f.stop_bits;
}

// Wire time of `halves` / 2 characters, computed from the start of a run so
// that pacing byte by byte never adds up rounding errors.
inline nanos half_chars_ns(const char_format &f, std::int64_t halves) {
    return halves * bits_per_char(f) * 1'000'000'000LL / (2LL * f.baud);
}

inline nanos chars_ns(const char_format &f, std::int64_t chars) {
    return half_chars_ns(f, 2 * chars);
}

// The silence that ends a frame: 3.5 characters, fixed at 1.75 ms above
// 19200 baud (the serial line rules fix it there, since timers of fast
// UARTs cannot resolve a fraction of a character).
inline nanos silence_ns(const char_format &f) {
    return f.baud > 19200 ? 1'750'000 : half_chars_ns(f, 7);
}

// Characters of RTU frames: unit, PDU, CRC. -1 for a code without a fixed size.
inline int rtu_request_chars(int function, int quantity) {
    if (function >= 1 && function <= 6) return 8;
    if (function == 15) return 9 + (quantity + 7) / 8;
    if (function == 16) return 9 + 2 * quantity;
    return -1;
}

inline int rtu_answer_chars(int function, int quantity) {
    if (function == 1 || function == 2) return 5 + (quantity + 7) / 8;
    if (function == 3 || function == 4) return 5 + 2 * quantity;
    if (function == 5 || function == 6 || function == 15 || function == 16) return 8;
    return -1;
}

inline constexpr int rtu_exception_chars = 5;

// One answered transaction on the line: the request, its silence, the
// turnaround, the answer and its silence.
inline nanos transaction_ns(const char_format &f, nanos turnaround, int request_chars,
                            int answer_chars) {
    return chars_ns(f, request_chars) + silence_ns(f) + turnaround + chars_ns(f, answer_chars) +
           silence_ns(f);
}

}  // namespace bench::line
