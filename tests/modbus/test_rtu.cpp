// Modbus RTU through a pseudo-terminal whose other side is a scripted peer.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "modbus/modbus_frame.h"
#include "modbus/modbus_serial.h"
#include "tests/modbus/modbus_support.h"
#include "tests/modbus/peer.h"

using peer::Bytes;
using peer::hex;
using peer::Read;
using peer::to_hex;
using peer::Write;

namespace {

// The RTU table with its receive counted: what each successful read took.
std::vector<int> g_reads;
// Forwards to the RTU table's own receive and notes the size of each call that returned data. Zero
// and negative results pass through unrecorded, so g_reads holds positive counts alone.
ssize_t counting_recv(modbus_ctx *ctx, std::uint8_t *buf, int count) {
    ssize_t rc = modbus_rtu_backend.recv_bytes(ctx, buf, count);
    if (rc > 0) g_reads.push_back(static_cast<int>(rc));
    return rc;
}
const modbus_backend kCountingRtu = [] {
    modbus_backend be = modbus_rtu_backend;
    be.recv_bytes = counting_recv;
    return be;
}();

class RtuMaster : public ::testing::Test {
  protected:
    // Connects first and sets the unit afterwards; a negative unit skips that step and leaves the
    // address unset, which the refusal test relies on.
    void open_unit(int unit) {
        ctx.reset(modbus_ctx_new_rtu(pty.slave_path().c_str(), 19200, 'N', 8, 1));
        ASSERT_TRUE(ctx);
        ASSERT_EQ(modbus_ctx_connect(ctx.get()), 0);
        if (unit >= 0) {
            ASSERT_EQ(modbus_ctx_set_slave(ctx.get(), unit), 0);
        }
    }
    // Waits for the peer's script before closing, so the port is not taken away in the middle of
    // an exchange. The descriptor then goes back to -1, the value the guard tests for.
    void TearDown() override {
        pty.wait();
        if (ctx && ctx->descriptor != -1) {
            modbus_ctx_close(ctx.get());
            modbus_ctx_set_socket(ctx.get(), -1);
        }
    }
    peer::PtyPeer pty;
    CtxPtr ctx;
};

}  // namespace

TEST_F(RtuMaster, ReadOfTenRegistersIsEightBytesEndingInC5CD) {
    // Unit, function and a byte count of 20, for ten registers of two bytes each, high byte first:
    // 00 01 up to 00 0A.
    Bytes rsp = {0x01, 0x03, 20};
    for (int i = 0; i < 10; ++i) {
        rsp.push_back(0x00);
        rsp.push_back(static_cast<std::uint8_t>(i + 1));
    }
    pty.run({Read(8), Write(with_crc(rsp))});
    open_unit(1);
    std::uint16_t regs[10] = {};
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 10, regs), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(regs[i], i + 1);
    ASSERT_TRUE(pty.wait());
    // The CRC goes out low byte first, so C5 CD stands for the value 0xCDC5.
    EXPECT_EQ(to_hex(pty.received[0]), "01 03 00 00 00 0A C5 CD");
}

TEST_F(RtuMaster, ResponseIsTakenInThreeReadsOfTwoOneAndSix) {
    // The whole response, and a stray byte after it, wait on the line at once:
    // the phases still take 2 + 1 + 6 bytes and leave the stray byte alone.
    Bytes rsp = with_crc(hex("01 03 04 12 34 56 78"));
    rsp.push_back(0xEE);
    pty.run({Read(8), Write(rsp)});
    open_unit(1);
    // Swapped in after the connect, so the counts cover the exchange alone.
    ctx->backend = &kCountingRtu;
    g_reads.clear();
    std::uint16_t regs[2];
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), 2);
    // Two bytes give unit and function, one the byte count 4, and six the four data bytes with
    // their CRC.
    EXPECT_EQ(g_reads, (std::vector<int>{2, 1, 6}));
    EXPECT_EQ(regs[1], 0x5678);
    std::uint8_t stray = 0;
    ASSERT_TRUE(pty.wait());
    EXPECT_EQ(read(ctx->descriptor, &stray, 1), 1);
    EXPECT_EQ(stray, 0xEE);
}

TEST_F(RtuMaster, ExceptionIsTakenAsTwoOneTwo) {
    // 0x83 is function 3 with the top bit set. One code byte follows in place of a byte count,
    // then the CRC, which makes the last read two bytes long.
    pty.run({Read(8), Write(with_crc(hex("01 83 02")))});
    open_unit(1);
    ctx->backend = &kCountingRtu;
    g_reads.clear();
    std::uint16_t regs[2];
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), -1);
    EXPECT_EQ(errno, MB_ERROR_BASE + 2);
    EXPECT_EQ(g_reads, (std::vector<int>{2, 1, 2}));
}

TEST_F(RtuMaster, OneFlippedBitFailsTheCrc) {
    Bytes rsp = with_crc(hex("01 03 04 12 34 56 78"));
    // Turns the data byte 0x34 into 0x24. The byte count stays 4, so the frame is still taken at
    // its full length and just the checksum disagrees.
    rsp[4] ^= 0x10;
    pty.run({Read(8), Write(rsp)});
    open_unit(1);
    ctx->debug = 1;
    std::uint16_t regs[2];
    peer::StreamCapture cap;
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), -1);
    int err = errno;
    cap.stop();
    EXPECT_EQ(err, MB_EBADCRC);
    std::uint16_t crc = dravink::modbus_crc16({rsp.data(), 7});
    char line[80];
    // Both values are printed in wire order: the received pair as it came, the calculated one with
    // its bytes swapped, so 0xCDC5 would read C5CD.
    std::snprintf(line, sizeof line, "ERROR CRC received %0X != CRC calculated %0X\n",
                  (rsp[7] << 8) | rsp[8], ((crc & 0xFF) << 8) | (crc >> 8));
    EXPECT_NE(cap.err().find(line), std::string::npos) << cap.err();
}

TEST_F(RtuMaster, WritesCarryTheirDataAndCrc) {
    const std::uint8_t coils[10] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
    const std::uint16_t values[2] = {0x000A, 0x0102};
    // The lengths include the CRC: 7 + 2 coil bytes + 2 is 11, 7 + 4 register bytes + 2 is 13, and
    // a single coil takes 8.
    pty.run({Read(11), Write(with_crc(hex("11 0F 00 13 00 0A"))), Read(13),
             Write(with_crc(hex("11 10 00 01 00 02"))), Read(8),
             Write(with_crc(hex("11 05 00 AC FF 00")))});
    open_unit(0x11);
    EXPECT_EQ(modbus_write_coils(ctx.get(), 19, 10, coils), 10);
    EXPECT_EQ(modbus_write_registers(ctx.get(), 1, 2, values), 2);
    EXPECT_EQ(modbus_write_coil(ctx.get(), 172, 1), 1);
    ASSERT_TRUE(pty.wait());
    EXPECT_EQ(to_hex(pty.received[0]), to_hex(with_crc(hex("11 0F 00 13 00 0A 02 CD 01"))));
    EXPECT_EQ(to_hex(pty.received[1]), to_hex(with_crc(hex("11 10 00 01 00 02 04 00 0A 01 02"))));
    EXPECT_EQ(to_hex(pty.received[2]), to_hex(with_crc(hex("11 05 00 AC FF 00"))));
}

TEST_F(RtuMaster, RequestWithoutUnitAddressIsRefusedBeforeTheLine) {
    // One exchange is scripted. A refused request that still reached the line would fill
    // received[0] and show up in the last check.
    pty.run({Read(8), Write(with_crc(hex("05 03 02 00 09")))});
    open_unit(-1);
    std::uint16_t reg = 0;
    std::uint8_t bits[4];
    errno = 0;
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(modbus_read_coils(ctx.get(), 0, 1, bits), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(modbus_write_register(ctx.get(), 0, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    // A refused unit keeps the address unset, too.
    EXPECT_EQ(modbus_ctx_set_slave(ctx.get(), 300), -1);
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), -1);
    EXPECT_EQ(errno, EINVAL);

    // The first bytes on the line are those of the first valid request.
    ASSERT_EQ(modbus_ctx_set_slave(ctx.get(), 5), 0);
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), 1);
    EXPECT_EQ(reg, 9);
    ASSERT_TRUE(pty.wait());
    EXPECT_EQ(to_hex(pty.received[0]), to_hex(with_crc(hex("05 03 00 00 00 01"))));
}

TEST_F(RtuMaster, PreWriteDelayPrecedesEveryRequest) {
    constexpr int kDelay = 60;
    pty.run({Read(8), Write(with_crc(hex("01 06 00 01 00 03"))), Read(8),
             Write(with_crc(hex("01 06 00 01 00 04")))});
    open_unit(1);
    ASSERT_EQ(modbus_ctx_set_pre_write_delay(ctx.get(), kDelay), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(modbus_write_register(ctx.get(), 1, 3), 1);
    EXPECT_EQ(modbus_write_register(ctx.get(), 1, 4), 1);
    // Two requests with 60 ms before each need at least 120 ms; a delay applied just once could
    // end well below that.
    EXPECT_GE(peer::elapsed_ms(start), 2 * kDelay);
}

TEST_F(RtuMaster, SilentSlaveGivesTimeout) {
    // The peer takes the request and never answers, so the failure comes from the wait and not
    // from the write.
    pty.run({Read(8)});
    open_unit(1);
    modbus_ctx_set_response_timeout(ctx.get(), 0, 150000);
    std::uint16_t reg;
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}
