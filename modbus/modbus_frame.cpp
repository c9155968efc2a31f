/*
 * Computes checksums, converts between bytes and their line or bit form, and tells how long a
 * response will be. The length functions follow the receive phases: the function code gives the
 * size of the meta part, and its first byte then gives the size of the rest. No function keeps
 * state, and the one table is constant.
 */
#include "modbus/modbus_frame.h"

#include <array>

namespace dravink {

namespace {

// Entry i is what eight shifts make of a register holding i, so modbus_crc16 can take a whole byte
// per step. Entry 1 goes from 0x0001 to 0xA001 after one shift and ends as 0xC0C1.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrcTable = make_crc_table();

}  // namespace

std::uint16_t modbus_crc16(std::span<const std::uint8_t> data) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : data)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]);
    return crc;
}

std::uint8_t modbus_lrc8(std::span<const std::uint8_t> data) {
    unsigned sum = 0;
    for (std::uint8_t b : data) sum += b;
    // The outer mask turns 256 into 0 when the sum is a multiple of 256. Bytes 01 03 0A sum to
    // 0x0E and give 0xF2; adding that to the sum yields 0 in the low byte, which is what the ASCII
    // check tests.
    return static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF);
}

char hex_digit(unsigned v) {
    return "0123456789ABCDEF"[v & 0x0F];
}

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return 255;
}

std::size_t ascii_line_from_held(std::span<const std::uint8_t> held, std::span<char> line) {
    // The size is tested first because 2 * size - 3 is unsigned and would wrap for a shorter
    // frame. Ten held bytes need 17 characters: the colon, seven bytes as two digits each, CR and
    // LF.
    if (held.size() < 3 || line.size() < 2 * held.size() - 3) return 0;
    std::size_t n = 0;
    line[n++] = static_cast<char>(held[0]);
    for (std::size_t i = 1; i + 2 < held.size(); ++i) {
        line[n++] = hex_digit(held[i] >> 4);
        line[n++] = hex_digit(held[i]);
    }
    line[n++] = static_cast<char>(held[held.size() - 2]);
    line[n++] = static_cast<char>(held[held.size() - 1]);
    return n;
}

int pack_bits(const std::uint8_t *states, int n, std::uint8_t *out) {
    int bytes = (n + 7) / 8;
    // Cleared first because the loop below only sets bits. Ten states with the first and last on
    // give 0x01 0x02.
    for (int i = 0; i < bytes; ++i) out[i] = 0;
    for (int i = 0; i < n; ++i)
        if (states[i]) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (1u << (i % 8)));
    return bytes;
}

void unpack_bits(const std::uint8_t *packed, int n, std::uint8_t *states) {
    for (int i = 0; i < n; ++i) states[i] = (packed[i / 8] >> (i % 8)) & 1;
}

int meta_length_after_function(int function) {
    switch (function) {
        case 5:
        case 6:
        case 15:
        case 16:
            return 4;  // address and value or quantity echoed
        default:
            // An exception response has the high bit set in its function code (0x83 for function
            // 3), so it lands here too.
            return 1;  // byte count, or the exception code
    }
}

int data_length_after_meta(int function, std::uint8_t byte_count, int checksum_length) {
    // For other functions the byte passed in is no count: it is an exception code or the first
    // byte of an echoed address, and only the checksum follows. Function 3 with a count of 4 and
    // the ASCII checksum of 3 leaves 7 bytes to read.
    bool counted = (function >= 0 && function <= 4) || function == 17 || function == 23;
    return checksum_length + (counted ? byte_count : 0);
}

int expected_response_pdu_length(int function, int quantity) {
    switch (function) {
        case 1:
        case 2:
            return 2 + (quantity / 8) + ((quantity % 8) ? 1 : 0);
        case 3:
        case 4:
        case 23:
            return 2 + 2 * quantity;
        case 7:
            return 3;
        case 17:
            // The answer to function 17 has a length the unit chooses, so the request cannot
            // predict it.
            return -1;
        default:
            return 5;
    }
}

}  // namespace dravink
