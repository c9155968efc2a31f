// Frame arithmetic without any I/O: checksums, hex digits, bit packing, lengths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/modbus_frame.h"
#include "tests/modbus/peer.h"

using namespace dravink;
using peer::hex;

// The CRC is the number 0xCDC5; since its low byte is sent first, the frame on the line ends in C5
// CD.
TEST(Checksum, CrcOfReadRequestEndsInC5CD) {
    auto frame = hex("01 03 00 00 00 0A");
    std::uint16_t crc = modbus_crc16(frame);
    EXPECT_EQ(crc & 0xFF, 0xC5);  // low byte goes first
    EXPECT_EQ(crc >> 8, 0xCD);
}

// The zero depends on the CRC being appended low byte first. It lets a receiver check a frame in
// one pass, without cutting the CRC off.
TEST(Checksum, CrcOverFrameWithItsCrcIsZero) {
    // Known good response frames: the CRC over the whole frame is 0.
    for (const char *text : {"01 03 04 12 34 56 78 81 07", "11 03 06 AE 41 56 52 43 40 49 AD"}) {
        EXPECT_EQ(modbus_crc16(hex(text)), 0) << text;
    }
}

// The LRC is the negated sum of the bytes, modulo 256: 01 + 03 + 0A = 0E gives F2, and FF + 01
// wraps to 0.
TEST(Checksum, LrcOfReadRequestIsF2) {
    EXPECT_EQ(modbus_lrc8(hex("01 03 00 00 00 0A")), 0xF2);
    EXPECT_EQ(modbus_lrc8(hex("00")), 0x00);
    EXPECT_EQ(modbus_lrc8(hex("FF 01")), 0x00);
    EXPECT_EQ(modbus_lrc8(hex("01")), 0xFF);
}

TEST(HexDigits, SendUpperCaseAcceptEitherCaseOthersAre255) {
    EXPECT_EQ(std::string({hex_digit(0xA), hex_digit(0xF), hex_digit(0x3)}), "AF3");
    EXPECT_EQ(hex_value('0'), 0u);
    EXPECT_EQ(hex_value('9'), 9u);
    EXPECT_EQ(hex_value('A'), 10u);
    EXPECT_EQ(hex_value('f'), 15u);
    EXPECT_EQ(hex_value('c'), 12u);
    // 255 lies outside the digit values 0 to 15, so it cannot be mistaken for one. The failure
    // text prints the character as a number because some of them are not printable.
    for (char c : {'G', 'g', ':', ' ', '\r', '\0'}) EXPECT_EQ(hex_value(c), 255u) << int(c);
}

TEST(AsciiLine, HeldFrameBecomesColonDigitsCrLf) {
    auto held = hex("3A 01 03 00 00 00 0A F2 0D 0A");
    char line[32];
    std::size_t n = ascii_line_from_held(held, line);
    EXPECT_EQ(std::string(line, n), ":01030000000AF2\r\n");
    // Ten held bytes give 17 characters: 3A, 0D and 0A go out as one character each, the other
    // seven as two digits.
    EXPECT_EQ(n, 2 * held.size() - 3);
}

TEST(AsciiLine, LargestRequestIs511Characters) {
    // Function 16 with 123 registers: 7 + 1 + 246 + 3 held bytes.
    std::vector<std::uint8_t> held(257, 0xAB);
    held[0] = ':';
    held[255] = '\r';
    held[256] = '\n';
    std::vector<char> line(600);
    // The three markers stay single and the other 254 bytes double: 3 + 508 = 511.
    EXPECT_EQ(ascii_line_from_held(held, line), 511u);
}

TEST(Bits, TenCoilsPackIntoTwoBytesFirstCoilInBitZero) {
    std::uint8_t states[10] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 7};
    // The bytes start as 0xEE so that bits left unwritten would show. Coils 0, 2 and 3 give 1 + 4
    // + 8 = 0x0D.
    std::uint8_t packed[2] = {0xEE, 0xEE};
    EXPECT_EQ(pack_bits(states, 10, packed), 2);
    EXPECT_EQ(packed[0], 0x0D);
    EXPECT_EQ(packed[1], 0x03);  // non-zero counts as on, unused high bits zero

    std::uint8_t back[10];
    unpack_bits(packed, 10, back);
    // Unpacking yields only 0 or 1, so the state 7 comes back as 1.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(back[i], states[i] ? 1 : 0) << i;
}

TEST(Lengths, ExpectedResponsePduPerFunction) {
    struct Case {
        int function, quantity, expected;
    };
    // A read answers with function, byte count and data: 9 coils need 2 bytes, so 4 in all, and
    // 125 registers need 250, so 252. Writes answer with function, address and value or quantity,
    // 5 bytes whatever the quantity. For function 17 the request does not tell the length, hence
    // -1.
    for (const Case &c : std::vector<Case>{{1, 1, 3},
                                           {1, 8, 3},
                                           {1, 9, 4},
                                           {2, 2000, 252},
                                           {3, 2, 6},
                                           {4, 125, 252},
                                           {23, 3, 8},
                                           {7, 0, 3},
                                           {17, 0, -1},
                                           {5, 0xFF00, 5},
                                           {6, 1, 5},
                                           {15, 10, 5},
                                           {16, 123, 5}}) {
        EXPECT_EQ(expected_response_pdu_length(c.function, c.quantity), c.expected)
            << "function " << c.function << " quantity " << c.quantity;
    }
}

TEST(Lengths, MetaAndDataPhases) {
    // Write echoes have address and value or quantity after the function; the others have one
    // byte, which for an exception is its code.
    for (int f : {5, 6, 15, 16}) EXPECT_EQ(meta_length_after_function(f), 4) << f;
    for (int f : {1, 2, 3, 4, 0x83, 0x90, 7, 17}) EXPECT_EQ(meta_length_after_function(f), 1) << f;
    EXPECT_EQ(data_length_after_meta(3, 4, 2), 6);     // RTU: 4 data bytes and the CRC
    EXPECT_EQ(data_length_after_meta(0x83, 2, 2), 2);  // exception: only the CRC
    EXPECT_EQ(data_length_after_meta(16, 0, 0), 0);    // TCP write echo: nothing more
    EXPECT_EQ(data_length_after_meta(23, 6, 3), 9);
    // Here the length comes from the received byte count, although the request could not predict
    // it.
    EXPECT_EQ(data_length_after_meta(17, 5, 0), 5);
}
