// Modbus ASCII through a pseudo-terminal whose other side is a scripted peer.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>

#include "modbus/modbus_frame.h"
#include "tests/modbus/modbus_support.h"
#include "tests/modbus/peer.h"

using peer::hex;
using peer::Read;
using peer::to_text;
using peer::Write;

namespace {

// Drives the ASCII master against a scripted peer: a test queues the peer's reads and writes with
// pty.run, opens the port with open_unit, makes its requests and compares results, errno, trace
// text or the characters the peer received. The script is started before the port is opened, so
// the peer is ready for the first request. Tests look at pty.received only after pty.wait, because
// the peer fills it while the script runs. TearDown waits for the script as well, and only then
// closes the port and sets the descriptor to -1.
class AsciiMaster : public ::testing::Test {
  protected:
    // A failed ASSERT leaves only this function; the calling test goes on with whatever ctx holds
    // by then.
    void open_unit(int unit) {
        ctx.reset(modbus_ctx_new_ascii(pty.slave_path().c_str(), 9600, 'E', 7, 1));
        ASSERT_TRUE(ctx);
        ASSERT_EQ(modbus_ctx_connect(ctx.get()), 0);
        ASSERT_EQ(modbus_ctx_set_slave(ctx.get(), unit), 0);
    }
    void TearDown() override {
        pty.wait();
        if (ctx && ctx->descriptor != -1) {
            modbus_ctx_close(ctx.get());
            modbus_ctx_set_socket(ctx.get(), -1);
        }
    }
    // Declared before ctx, so that ctx is destroyed first and the terminal outlives the context
    // that opened it.
    peer::PtyPeer pty;
    CtxPtr ctx;
};

}  // namespace

TEST_F(AsciiMaster, ReadOfTenRegistersGoesOutAsSeventeenCharacters) {
    std::string data = "01 03 14";
    // The decimal text 10 to 19 is taken as hex digits, so the registers hold 0x10 to 0x19. The
    // byte count 0x14 is 20, two for each register.
    for (int i = 0; i < 10; ++i) data += " 00 " + std::to_string(10 + i);
    pty.run({Read(17), Write(line_of(data))});
    open_unit(1);
    std::uint16_t regs[10] = {};
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 10, regs), 10);
    EXPECT_EQ(regs[0], 0x10);
    EXPECT_EQ(regs[9], 0x19);
    ASSERT_TRUE(pty.wait());
    // The LRC is the two's complement of the byte sum: 01 + 03 + 0A = 0E, and 100 - 0E = F2 in
    // hex.
    EXPECT_EQ(to_text(pty.received[0]), ":01030000000AF2\r\n");
}

TEST_F(AsciiMaster, LowerCaseDigitsAreAccepted) {
    pty.run({Read(17), Write(line_of("01 03 04 AB CD EF 01", true))});
    open_unit(1);
    std::uint16_t regs[2] = {};
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), 2);
    EXPECT_EQ(regs[0], 0xABCD);
    EXPECT_EQ(regs[1], 0xEF01);
}

TEST_F(AsciiMaster, WritesAndTheirEchoes) {
    const std::uint16_t values[2] = {0xBEEF, 0x0001};
    const std::uint8_t coils[3] = {1, 1, 0};
    // The first request holds 15 bytes: colon, 11 bytes from unit to data, LRC, CR and LF. All but
    // the colon, CR and LF travel as two digits, hence 2 * 15 - 3 = 27 characters; the coil
    // request has 12 bytes and 21 characters.
    pty.run({Read(2 * 15 - 3), Write(line_of("07 10 00 20 00 02")), Read(2 * 12 - 3),
             Write(line_of("07 0F 00 05 00 03"))});
    open_unit(7);
    EXPECT_EQ(modbus_write_registers(ctx.get(), 0x20, 2, values), 2);
    EXPECT_EQ(modbus_write_coils(ctx.get(), 5, 3, coils), 3);
    ASSERT_TRUE(pty.wait());
    EXPECT_EQ(to_text(pty.received[0]), line_of("07 10 00 20 00 02 04 BE EF 00 01"));
    // Coils 1, 1, 0 are packed lowest bit first into the single data byte 03.
    EXPECT_EQ(to_text(pty.received[1]), line_of("07 0F 00 05 00 03 01 03"));
}

struct AsciiFault {
    const char *name;
    std::string response;
    int error;
};

// What a failure report shows of the case.
void PrintTo(const AsciiFault &c, std::ostream *os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter, since AsciiMaster already brings the ::testing::Test
// base.
class AsciiFaults : public AsciiMaster, public ::testing::WithParamInterface<AsciiFault> {};

TEST_P(AsciiFaults, RequestFails) {
    pty.run({Read(17), Write(GetParam().response)});
    open_unit(1);
    std::uint16_t regs[2];
    errno = 0;
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), -1);
    EXPECT_EQ(errno, GetParam().error) << modbus_error_text(errno);
}

// For 01 03 04 12 34 56 78 the right LRC is E4: the sum is 11C, and 100 - 1C = E4. With no_cr the
// answer is one character short and the receive times out; in no_lf_then_next_frame a colon fills
// the place of LF, so the length is complete and the content is refused. In odd_digits the last 7
// is left to pair with CR.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiFaults,
    ::testing::Values(
        AsciiFault{"another_unit", line_of("02 03 04 12 34 56 78"), MB_EBADDATA},
        AsciiFault{"another_function", line_of("01 04 04 12 34 56 78"), MB_EBADDATA},
        AsciiFault{"wrong_lrc", ":01030412345678E5\r\n", MB_EBADCRC},
        // Without its ':' no frame begins: nothing is taken before the time-out.
        AsciiFault{"no_leading_colon", "\n" + line_of("01 03 04 12 34 56 78").substr(1), ETIMEDOUT},
        AsciiFault{"noise_inside", ":0103041234#678E4\r\n", MB_EBADDATA},
        AsciiFault{"colon_inside", ":010304:1234567800\r\n", MB_EBADDATA},
        AsciiFault{"odd_digits", ":0103041234567\r\n", MB_EBADDATA},
        AsciiFault{"no_cr", ":01030412345678E4\n", ETIMEDOUT},
        AsciiFault{"no_lf_then_next_frame", ":01030412345678E4\r:", MB_EBADDATA},
        // A byte count of 2 with four bytes of data, LRC right for the
        // bytes as sent: CR LF are not where the count puts them.
        AsciiFault{"count_shorter_than_data", line_of("01 03 02 12 34 56 78"), MB_EBADDATA},
        // CR LF sent as the digits of 0D 0A: the checksum is right, the frame
        // never ends.
        AsciiFault{"trailer_as_digits", ":01030412345678E40D0A", MB_EBADDATA},
        AsciiFault{"exception_3", line_of("01 83 03"), MB_ERROR_BASE + 3}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(AsciiMaster, NoiseBeforeTheColonIsPassedOver) {
    pty.run({Read(17), Write("\x7f\x00zz\r\n" + line_of("01 03 04 12 34 56 78"))});
    open_unit(1);
    std::uint16_t regs[2] = {};
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), 2);
    EXPECT_EQ(regs[0], 0x1234);
    EXPECT_EQ(regs[1], 0x5678);
}

TEST_F(AsciiMaster, FramingComplaintsAreTraced) {
    pty.run({Read(17), Write(line_of("02 03 04 12 34 56 78")), Read(17),
             Write(":01030412345678E5\r\n")});
    open_unit(1);
    ctx->debug = 1;
    std::uint16_t regs[2];
    peer::StreamCapture cap;
    modbus_read_holding_registers(ctx.get(), 0, 2, regs);
    modbus_read_holding_registers(ctx.get(), 0, 2, regs);
    cap.stop();
    EXPECT_NE(cap.err().find("Request for slave 2 ignored (not 1)\n"), std::string::npos);
    // The sum is taken with the LRC included and must be 0: here 1C + E5 = 101, whose low byte is
    // 1.
    EXPECT_NE(cap.err().find("ERROR lrc received 1 != 0\n"), std::string::npos) << cap.err();
}

TEST_F(AsciiMaster, PauseBetweenTheDigitsOfAByteEndsTheReceive) {
    std::string line = line_of("01 03 04 12 34 56 78");
    // Six characters are the colon, 01, 03 and the first digit of 04, so the 900 ms pause falls
    // inside a byte and outlasts the default byte timeout of 500 ms.
    pty.run({Read(17), Write(line.substr(0, 6)), peer::Pause(900), Write(line.substr(6))});
    open_unit(1);
    modbus_ctx_set_response_timeout(ctx.get(), 3, 0);
    std::uint16_t regs[2];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), -1);
    EXPECT_EQ(errno, ECONNRESET);
    long ms = peer::elapsed_ms(start);
    // The lower bound is the byte timeout less some slack. The upper one stays below the 3 s
    // response timeout, so that timeout cannot be what ended the receive.
    EXPECT_GE(ms, 490);
    EXPECT_LT(ms, 2500);
}

TEST_F(AsciiMaster, PauseBetweenBytesWithinTheByteTimeoutIsFine) {
    std::string line = line_of("01 03 04 12 34 56 78");
    // Seven characters end on a whole byte, and 100 ms is well within the 500 ms allowed.
    pty.run({Read(17), Write(line.substr(0, 7)), peer::Pause(100), Write(line.substr(7))});
    open_unit(1);
    std::uint16_t regs[2];
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), 2);
    EXPECT_EQ(regs[0], 0x1234);
}
