// A serial line after a failed request: what is on the line before a request
// is discarded, and after a failure the line is kept quiet for a guard, so
// that a late answer is never taken for the answer to the next request.
// Scripted peers on the master side of pseudo-terminals.
#include <gtest/gtest.h>
#include <sys/select.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "modbus/modbus_serial.h"
#include "tests/modbus/modbus_support.h"
#include "tests/modbus/peer.h"

using peer::Bytes;
using peer::hex;
using peer::Pause;
using peer::Read;
using peer::Step;
using peer::Write;

namespace {

constexpr int kTimeoutMs = 100;

class QuietLine : public ::testing::Test {
  protected:
    void open(bool rtu, int baud) {
        const char *path = pty.slave_path().c_str();
        ctx.reset(rtu ? modbus_ctx_new_rtu(path, baud, 'N', 8, 1)
                      : modbus_ctx_new_ascii(path, baud, 'N', 8, 1));
        ASSERT_TRUE(ctx);
        ASSERT_EQ(modbus_ctx_connect(ctx.get()), 0);
        ASSERT_EQ(modbus_ctx_set_slave(ctx.get(), 1), 0);
        modbus_ctx_set_response_timeout(ctx.get(), 0, kTimeoutMs * 1000);
    }
    void TearDown() override {
        pty.wait();
        if (ctx && ctx->descriptor != -1) {
            modbus_ctx_close(ctx.get());
            modbus_ctx_set_socket(ctx.get(), -1);
        }
    }
    // Waits until the port has input, at most a second.
    bool input_waiting() {
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(ctx->descriptor, &rset);
        timeval tv{1, 0};
        return select(ctx->descriptor + 1, &rset, nullptr, nullptr, &tv) == 1;
    }
    peer::PtyPeer pty;
    CtxPtr ctx;
};

// The answer to a read of one register from unit 1, in the framing's form.
std::string answer(bool rtu, const char *value) {
    std::string pdu = std::string("01 03 02 ") + value;
    if (!rtu) return line_of(pdu);
    Bytes b = with_crc(hex(pdu));
    return std::string(b.begin(), b.end());
}

class LateAnswer : public QuietLine, public ::testing::WithParamInterface<bool> {};

TEST_P(LateAnswer, IsDiscardedAndNeverTakenForTheNextRequest) {
    const bool rtu = GetParam();
    const std::size_t request = rtu ? 8 : 17;
    // The first request times out; its answer comes 40 ms later, while the
    // second request would already be on its way without the guard.
    pty.run({Read(request), Pause(kTimeoutMs + 40), Write(answer(rtu, "AA AA")), Read(request),
             Write(answer(rtu, "0B 0B"))});
    open(rtu, 9600);
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &a), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 1, 1, &b), 1);
    EXPECT_EQ(b, 0x0B0B);
    ASSERT_TRUE(pty.wait());
}

INSTANTIATE_TEST_SUITE_P(Framings, LateAnswer, ::testing::Values(true, false),
                         [](const auto &test) { return test.param ? "rtu" : "ascii"; });

TEST_F(QuietLine, WhatTheLineHoldsBeforeARequestIsDiscarded) {
    open(true, 115200);
    // A whole stale answer waits on the line when the request goes out.
    pty.run({Write(answer(true, "DE AD")), Read(8), Write(answer(true, "00 07"))});
    ASSERT_TRUE(input_waiting());
    std::uint16_t reg = 0;
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), 1);
    EXPECT_EQ(reg, 7);
    // Counted, for the caller's log line.
    EXPECT_EQ(modbus_ctx_discarded_before(ctx.get()), 7);
}

TEST_F(QuietLine, StalledAnswerKeepsTheLineQuietUntilItsRestHasPassed) {
    // The answer stops after three bytes for longer than the byte timeout
    // (0.5 s) and its rest comes 100 ms after the receive gave up: the rest
    // must not become the beginning of the next answer.
    Bytes whole = with_crc(hex("01 03 02 AA AA"));
    pty.run({Read(8), Write(Bytes(whole.begin(), whole.begin() + 3)), Pause(600),
             Write(Bytes(whole.begin() + 3, whole.end())), Read(8), Write(answer(true, "00 09"))});
    open(true, 9600);
    std::uint16_t reg = 0;
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), 1);
    EXPECT_EQ(reg, 9);
}

TEST_F(QuietLine, ExceptionAnswerNeedsNoGuard) {
    pty.run({Read(8), Write(with_crc(hex("01 83 02"))), Read(8), Write(answer(true, "00 05"))});
    open(true, 9600);  // a guard would last 267 ms
    std::uint16_t reg = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), -1);
    EXPECT_EQ(errno, MB_ERROR_BASE + 2);
    EXPECT_LT(peer::elapsed_ms(start), 200);
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), 1);
    EXPECT_EQ(reg, 5);
}

TEST_F(QuietLine, LineThatNeverFallsSilentEndsTheGuardAfterFourGuards) {
    std::vector<Step> script = {Read(8)};
    for (int i = 0; i < 200; ++i) {
        script.push_back(Write(hex("00")));
        script.push_back(Pause(5));
    }
    pty.run(script);
    open(true, 115200);  // guard 22 ms
    std::uint16_t reg = 0;
    const auto start = std::chrono::steady_clock::now();
    // Bytes that are no answer: the receive waits for more, then gives up.
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), -1);
    EXPECT_LT(peer::elapsed_ms(start), 400 + kTimeoutMs + 4 * 23);
}

struct GuardCase {
    int baud;
    int data_bits;
    char parity;
    int stop_bits;
    int frame_chars;
    std::int64_t guard_us;
};

TEST(QuietGuard, LongestOfOneFrameThreeAndAHalfCharactersAnd20Ms) {
    const GuardCase cases[] = {
        {9600, 8, 'N', 1, 256, 266666},   // RTU: 256 characters of 10 bits
        {9600, 8, 'E', 1, 256, 293333},   // a parity bit: 11 bits
        {9600, 7, 'E', 1, 513, 534375},   // ASCII: 513 characters of 10 bits
        {1200, 8, 'N', 2, 256, 2346666},  // two stop bits
        {115200, 8, 'N', 1, 256, 22222},  //
        {921600, 8, 'N', 1, 256, 20000},  // the frame is shorter than 20 ms
        {14400, 8, 'N', 1, 256, 266666},  // an unknown rate opens at 9600
        {9600, 8, 'N', 1, 1, 20000},      // one character: 20 ms still
        {300, 8, 'N', 1, 1, 116667},      // 3.5 characters at 300 baud
    };
    for (const GuardCase &c : cases) {
        modbus_serial_data line{};
        line.baud = c.baud;
        line.data_bits = static_cast<std::uint8_t>(c.data_bits);
        line.parity = c.parity;
        line.stop_bits = static_cast<std::uint8_t>(c.stop_bits);
        EXPECT_EQ(dravink::serial_guard_us(line, c.frame_chars), c.guard_us)
            << c.baud << " " << c.data_bits << c.parity << c.stop_bits << " " << c.frame_chars;
    }
}

}  // namespace
