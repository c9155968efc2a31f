// How long a request and its answer hold a line: the characters of each
// frame at the line's rate and character format, the silences that end the
// frames of RTU, the device's turnaround and the pauses a line is given.
// The serial backends take their quiet guard from it, and the configuration
// checker its poll budget and its merged-read plan, so that both reckon a
// line alike.
//
// Pure arithmetic; any thread.
#pragma once

#include <cstdint>

namespace dravink {

// A serial line as the port is opened: a rate the terminal does not know
// runs at 9600, data bits other than 5 to 7 mean 8, stop bits other than 1
// mean 2, parity 'N' (or nothing) adds no bit.
struct line_format {
    int baud = 9600;
    int data_bits = 8;
    char parity = 'N';
    int stop_bits = 1;
};

// The rate the port runs at for a configured rate.
int line_rate(int baud);
// Start bit, data bits, parity bit and stop bits of one character.
int character_bits(const line_format &f);
// One character on the wire, in microseconds (fractional).
double character_us(const line_format &f);
// The silence that ends an RTU frame: 3.5 characters, and 1750 µs above
// 19200 baud, where the timers of devices no longer shrink with the rate.
double frame_silence_us(const line_format &f);

// Protocol data units (function code onwards) of a read request and of its
// answer for a function code 1 to 4 and a quantity of bits or registers.
inline constexpr int READ_REQUEST_PDU_BYTES = 5;
int read_answer_pdu_bytes(int function, int quantity);

// Framings a line time is reckoned for.
enum class line_framing { tcp, rtu, ascii };

// What a transaction costs besides the frames themselves.
struct line_costs {
    double turnaround_us = 0;   // the device's time from request to answer
    double round_trip_us = 0;   // TCP: a request and its answer together
    double pre_write_us = 0;    // waited before each request (a transceiver's switch)
    double request_gap_us = 0;  // the pause between an answer and the next request
};

// Microseconds one request of request_pdu bytes and its answer of answer_pdu
// bytes hold the line or connection, pauses included: for RTU each frame is
// unit, PDU and CRC in characters, each followed by its silence; for ASCII
// each is ":", two characters per byte of unit, PDU and LRC, and CR LF; for
// TCP the round trip alone.
double transaction_us(line_framing framing, const line_format &f, int request_pdu, int answer_pdu,
                      const line_costs &costs);

}  // namespace dravink
