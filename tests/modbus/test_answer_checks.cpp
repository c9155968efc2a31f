// Answers that are not the answer to the request: another unit, a foreign or
// inconsistent MBAP header. Each is refused as a mismatch
// (MB_EBADDATA), the context names what differed, and nothing of the answer
// reaches the caller's buffer. (An answer of another transaction is passed
// over: test_tcp.cpp.) Scripted peers on loopback and pseudo-terminals.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "tests/modbus/modbus_support.h"
#include "tests/modbus/peer.h"

using peer::Bytes;
using peer::hex;
using peer::Read;
using peer::Write;

namespace {

enum class Framing { tcp, rtu, ascii };

struct AnswerCase {
    const char *name;
    Framing framing;
    // The answer to a read of 2 holding registers at 0 from unit 1: TCP as the
    // whole frame (the request carries transaction 0x0101), RTU without its
    // CRC, ASCII as the held bytes without LRC.
    const char *response;
    const char *field;  // null: the answer is taken
    int received;
    int expected;
};

void PrintTo(const AnswerCase &c, std::ostream *os) {
    *os << c.name;
}

constexpr std::uint16_t kUnset = 0xAAAA;

class AnswerChecks : public ::testing::TestWithParam<AnswerCase> {
  protected:
    void TearDown() override {
        if (ctx && ctx->descriptor != -1) {
            modbus_ctx_close(ctx.get());
            modbus_ctx_set_socket(ctx.get(), -1);
        }
    }
    // Connects to the peer and runs the one exchange of the case.
    void exchange(peer::Peer &p, const AnswerCase &c) {
        if (c.framing == Framing::tcp) {
            p.run({Read(12), Write(hex(c.response))});
        } else if (c.framing == Framing::rtu) {
            p.run({Read(8), Write(with_crc(hex(c.response)))});
        } else {
            p.run({Read(17), Write(line_of(c.response))});
        }
        ASSERT_EQ(modbus_ctx_connect(ctx.get()), 0);
        ASSERT_EQ(modbus_ctx_set_slave(ctx.get(), 1), 0);
        if (c.framing == Framing::tcp) next_tid_will_be(0x0101);
        errno = 0;
        rc = modbus_read_holding_registers(ctx.get(), 0, 2, regs);
        err = errno;
        EXPECT_TRUE(p.wait());
    }
    CtxPtr ctx;
    std::uint16_t regs[2] = {kUnset, kUnset};
    int rc = 0;
    int err = 0;
};

TEST_P(AnswerChecks, OnlyTheAnswerToTheRequestIsTaken) {
    const AnswerCase &c = GetParam();
    if (c.framing == Framing::tcp) {
        peer::TcpPeer p;
        ctx.reset(modbus_ctx_new_tcp("127.0.0.1", p.port_text().c_str()));
        exchange(p, c);
    } else {
        peer::PtyPeer p;
        // A fast line keeps the quiet guard after each refusal short.
        const char *path = p.slave_path().c_str();
        ctx.reset(c.framing == Framing::rtu ? modbus_ctx_new_rtu(path, 115200, 'N', 8, 1)
                                            : modbus_ctx_new_ascii(path, 115200, 'N', 8, 1));
        exchange(p, c);
    }
    const modbus_mismatch *m = modbus_ctx_mismatch(ctx.get());
    if (!c.field) {
        EXPECT_EQ(rc, 2);
        EXPECT_EQ(regs[0], 0x1234);
        EXPECT_EQ(regs[1], 0x5678);
        EXPECT_EQ(m, nullptr);
        return;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, MB_EBADDATA) << modbus_error_text(err);
    EXPECT_EQ(regs[0], kUnset);
    EXPECT_EQ(regs[1], kUnset);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->field, c.field);
    EXPECT_EQ(m->received, c.received);
    EXPECT_EQ(m->expected, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerChecks,
    ::testing::Values(
        AnswerCase{"tcp answer", Framing::tcp, "01 01 00 00 00 07 01 03 04 12 34 56 78", nullptr, 0,
                   0},
        AnswerCase{"tcp other unit", Framing::tcp, "01 01 00 00 00 07 02 03 04 12 34 56 78", "unit",
                   2, 1},
        AnswerCase{"tcp exception from other unit", Framing::tcp, "01 01 00 00 00 03 02 83 02",
                   "unit", 2, 1},
        AnswerCase{"tcp protocol id 1", Framing::tcp, "01 01 00 01 00 07 01 03 04 12 34 56 78",
                   "protocol id", 1, 0},
        AnswerCase{"tcp MBAP length 0", Framing::tcp, "01 01 00 00 00 00 01 03 04 12 34 56 78",
                   "MBAP length", 0, 7},
        AnswerCase{"tcp MBAP length FFFF", Framing::tcp, "01 01 00 00 FF FF 01 03 04 12 34 56 78",
                   "MBAP length", 0xFFFF, 7},
        AnswerCase{"tcp MBAP length one more", Framing::tcp,
                   "01 01 00 00 00 08 01 03 04 12 34 56 78", "MBAP length", 8, 7},
        AnswerCase{"tcp MBAP length one less", Framing::tcp,
                   "01 01 00 00 00 06 01 03 04 12 34 56 78", "MBAP length", 6, 7},
        AnswerCase{"rtu answer", Framing::rtu, "01 03 04 12 34 56 78", nullptr, 0, 0},
        AnswerCase{"rtu other unit", Framing::rtu, "09 03 04 12 34 56 78", "unit", 9, 1},
        AnswerCase{"rtu exception from other unit", Framing::rtu, "09 83 02", "unit", 9, 1},
        AnswerCase{"rtu other function", Framing::rtu, "01 04 04 12 34 56 78", "function", 4, 3},
        AnswerCase{"ascii answer", Framing::ascii, "01 03 04 12 34 56 78", nullptr, 0, 0},
        AnswerCase{"ascii other unit", Framing::ascii, "02 03 04 12 34 56 78", "unit", 2, 1},
        AnswerCase{"ascii unit 0", Framing::ascii, "00 03 04 12 34 56 78", "unit", 0, 1}),
    [](const auto &test) { return test_name(test.param.name); });

TEST(AnswerMismatch, IsForgottenByTheNextRequest) {
    peer::TcpPeer p;
    p.run({Read(12), Write(hex("00 05 00 00 00 05 07 03 02 00 01")), Read(12),
           Write(hex("00 06 00 00 00 05 01 03 02 00 02"))});
    CtxPtr ctx(modbus_ctx_new_tcp("127.0.0.1", p.port_text().c_str()));
    ASSERT_EQ(modbus_ctx_connect(ctx.get()), 0);
    CtxConnection connection(ctx.get());
    modbus_ctx_set_slave(ctx.get(), 1);
    next_tid_will_be(5);
    std::uint16_t reg = 0;
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), -1);
    ASSERT_NE(modbus_ctx_mismatch(ctx.get()), nullptr);
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), 1);
    EXPECT_EQ(reg, 2);
    EXPECT_EQ(modbus_ctx_mismatch(ctx.get()), nullptr);
    // A request refused before the line has no mismatch either.
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 126, nullptr), -1);
    EXPECT_EQ(modbus_ctx_mismatch(ctx.get()), nullptr);
    EXPECT_TRUE(p.wait());
}

}  // namespace
