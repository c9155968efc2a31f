// Frame arithmetic shared by the core and the backends: checksums, hexadecimal
// digits, bit packing and the lengths of the three receive phases. Pure
// functions over byte spans; no I/O, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dravink {

// Modbus CRC-16 register over data (reflected 0xA001, start 0xFFFF). The low
// byte of the result goes on the wire first.
std::uint16_t modbus_crc16(std::span<const std::uint8_t> data);

// Two's complement of the 8-bit sum of data.
std::uint8_t modbus_lrc8(std::span<const std::uint8_t> data);

// Upper-case hexadecimal digit of the low nibble of v.
char hex_digit(unsigned v);
// Value of a hexadecimal digit (either case), 255 for any other character.
unsigned hex_value(char c);

// Line form of an ASCII frame held in binary (':' unit .. LRC CR LF): the colon
// and CR LF as they are, every byte between as two digits. line must hold
// 2 * held.size() - 3 characters; returns the count written.
std::size_t ascii_line_from_held(std::span<const std::uint8_t> held, std::span<char> line);

inline void put_u16(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v & 0xFF);
}
inline std::uint16_t get_u16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Packs n coil states (non-zero = on) eight per byte, first coil in bit 0,
// unused high bits zero; returns the byte count ceil(n / 8).
int pack_bits(const std::uint8_t *states, int n, std::uint8_t *out);
// Unpacks n states (0 or 1), each byte from its least significant bit up.
void unpack_bits(const std::uint8_t *packed, int n, std::uint8_t *states);

// Bytes of the meta phase that follow the function code.
int meta_length_after_function(int function);
// Bytes of the data phase: the checksum plus, for byte-counted responses, the
// byte count found right after the function code.
int data_length_after_meta(int function, std::uint8_t byte_count, int checksum_length);

// PDU length (function code onwards) of the response to a request with this
// function and quantity; -1 when it cannot be known in advance.
int expected_response_pdu_length(int function, int quantity);

}  // namespace dravink
