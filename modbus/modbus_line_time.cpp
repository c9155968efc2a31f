/*
 * Reckons the time a request and its answer take on a line as characters per frame times the time
 * of one character, plus silences and pauses. The line's settings first pass through line_rate and
 * character_bits, which replace unsupported values the way the port setup does, so the figures
 * match the port as opened. No state is kept.
 */
#include "modbus/modbus_line_time.h"

namespace dravink {

namespace {

// The rates the serial backends open a port at (modbus_serial.cpp's table).
constexpr int kRates[] = {50,   75,   110,   150,   300,   600,    1200,   1800,   2400,
                          4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

constexpr double kFastLineSilenceUs = 1750.0;
constexpr int kFastLineBaud = 19200;

// Unit address and checksum around the PDU.
constexpr int kRtuFrameExtra = 1 + 2;
constexpr int kAsciiHeldExtra = 1 + 1;  // unit and LRC, each sent as two characters
constexpr int kAsciiFraming = 1 + 2;    // ":" and CR LF

double rtu_frame_us(const line_format &f, int pdu) {
    return (pdu + kRtuFrameExtra) * character_us(f) + frame_silence_us(f);
}

// A PDU of 5 bytes makes 2 * (5 + 2) + 3 = 17 characters.
double ascii_frame_us(const line_format &f, int pdu) {
    return (2 * (pdu + kAsciiHeldExtra) + kAsciiFraming) * character_us(f);
}

}  // namespace

int line_rate(int baud) {
    for (const int r : kRates)
        if (r == baud) return baud;
    return 9600;
}

int character_bits(const line_format &f) {
    const int data = f.data_bits >= 5 && f.data_bits <= 7 ? f.data_bits : 8;
    const int parity = f.parity != 'N' && f.parity != '\0' ? 1 : 0;
    return 1 + data + parity + (f.stop_bits == 1 ? 1 : 2);
}

double character_us(const line_format &f) {
    return 1e6 * character_bits(f) / line_rate(f.baud);
}

double frame_silence_us(const line_format &f) {
    // At 19200 baud itself the 3.5 characters still count: with 10 bits each, about 1823 µs.
    if (line_rate(f.baud) > kFastLineBaud) return kFastLineSilenceUs;
    return 3.5 * character_us(f);
}

int read_answer_pdu_bytes(int function, int quantity) {
    // 10 coils need 2 + 17 / 8 = 4 bytes, the last one partly filled; 10 registers need 2 + 20 =
    // 22.
    if (quantity < 0) quantity = 0;
    // Function code and byte count, then the data.
    if (function == 1 || function == 2) return 2 + (quantity + 7) / 8;
    return 2 + 2 * quantity;
}

double transaction_us(line_framing framing, const line_format &f, int request_pdu, int answer_pdu,
                      const line_costs &costs) {
    double frames = 0;
    switch (framing) {
        case line_framing::tcp:
            frames = costs.round_trip_us;
            break;
        case line_framing::rtu:
            frames = rtu_frame_us(f, request_pdu) + rtu_frame_us(f, answer_pdu);
            break;
        case line_framing::ascii:
            frames = ascii_frame_us(f, request_pdu) + ascii_frame_us(f, answer_pdu);
            break;
    }
    // The TCP round trip already contains the device's time, so the turnaround is not added again.
    const double device = framing == line_framing::tcp ? 0 : costs.turnaround_us;
    return frames + device + costs.pre_write_us + costs.request_gap_us;
}

}  // namespace dravink
