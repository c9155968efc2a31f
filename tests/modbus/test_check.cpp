// Responses checked against their requests, and the error numbering: pure
// byte work on contexts that are never connected.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modbus/modbus.h"
#include "modbus/modbus_core.h"
#include "modbus/modbus_tcp.h"
#include "tests/modbus/modbus_support.h"
#include "tests/modbus/peer.h"

using peer::hex;

namespace {

// Passes hand-written answers to modbus_check_response, next to requests that build makes with the
// context's own backend, and compares the result, errno and the recorded mismatch; further tests
// cover error texts, initial context values and setters. build gives the backend a buffer of the
// largest frame size and cuts it to the length the backend returns, so the request has just the
// bytes written. The unit must be set before build, because a serial context starts with unit -1.
// Only the TCP test also calls finish_frame, before it copies the transaction identifier into its
// answer.
peer::Bytes build(modbus_ctx *ctx, int function, int address, int quantity) {
    peer::Bytes req(MODBUS_MAX_FRAME_LENGTH);
    int n = ctx->backend->build_request_basis(ctx, function, address, quantity, req.data());
    req.resize(static_cast<std::size_t>(n));
    return req;
}

// The result is the number of registers, or -1; the error is compared only when the result is -1.
struct CheckCase {
    const char *what;
    const char *response;  // RTU framing; the CRC bytes are not looked at here
    int result;
    int error;
};

// What a failure report shows of the case.
void PrintTo(const CheckCase &c, std::ostream *os) {
    *os << c.what;
}

}  // namespace

class CheckResponse : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckResponse, ReadOfTwoHoldingRegisters) {
    CtxPtr ctx(modbus_ctx_new_rtu("/dev/null", 9600, 'N', 8, 1));
    ASSERT_EQ(modbus_ctx_set_slave(ctx.get(), 1), 0);
    auto req = build(ctx.get(), 3, 0, 2);
    auto rsp = hex(GetParam().response);
    // The buffer is padded to full frame size, so a checker that looks beyond a short answer still
    // reads inside it. The real length is therefore taken from the text again: "01 83 02 00 00" is
    // passed as 5.
    rsp.resize(MODBUS_MAX_FRAME_LENGTH);
    int length = static_cast<int>(hex(GetParam().response).size());
    errno = 0;
    EXPECT_EQ(modbus_check_response(ctx.get(), req.data(), rsp.data(), length), GetParam().result);
    // errno says nothing after a success, so it is looked at only for a refusal.
    if (GetParam().result == -1) {
        EXPECT_EQ(errno, GetParam().error);
    }
}

// An answer of two registers is 9 bytes: unit, function, count, four of data, two of CRC. The
// one-register answer is consistent in itself but two bytes short, while the next case has the
// right length and only its count is wrong. Exception codes up to 11 are added to MB_ERROR_BASE;
// 12 becomes MB_EBADEXC, since MB_ERROR_BASE + 12 already means an invalid CRC. An exception must
// also carry the requested function: 84 answers function 4, not 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckResponse,
    ::testing::Values(
        CheckCase{"two registers", "01 03 04 12 34 56 78 00 00", 2, 0},
        CheckCase{"exception 2", "01 83 02 00 00", -1, MB_ERROR_BASE + 2},
        CheckCase{"exception 9", "01 83 09 00 00", -1, MB_ERROR_BASE + 9},
        CheckCase{"exception 11", "01 83 0B 00 00", -1, MB_ERROR_BASE + 11},
        CheckCase{"exception 12", "01 83 0C 00 00", -1, MB_EBADEXC},
        CheckCase{"exception of another function", "01 84 02 00 00", -1, MB_EBADDATA},
        CheckCase{"another function, same length", "01 04 04 12 34 56 78 00 00", -1, MB_EBADDATA},
        CheckCase{"byte count of one register", "01 03 02 12 34 00 00", -1, MB_EBADDATA},
        CheckCase{"right length, wrong byte count", "01 03 02 12 34 56 78 00 00", -1, MB_EBADDATA},
        CheckCase{"another unit", "07 03 04 12 34 56 78 00 00", -1, MB_EBADDATA},
        CheckCase{"exception from another unit", "07 83 02 00 00", -1, MB_EBADDATA}),
    [](const auto &test) { return test_name(test.param.what); });

// In rows where the field is null, received and expected are fillers that the test does not read.
struct EchoCase {
    const char *what;
    int function;
    int address;
    int value;             // or quantity
    const char *response;  // RTU framing, CRC bytes not looked at
    const char *field;     // null: the echo is taken
    int received;
    int expected;
};

void PrintTo(const EchoCase &c, std::ostream *os) {
    *os << c.what;
}

class CheckWrites : public ::testing::TestWithParam<EchoCase> {};

// Every field a write's answer echoes is compared with the request: the
// address for 5, 6, 15, 16, the value for 5 and 6, the quantity for 15, 16.
TEST_P(CheckWrites, EveryEchoedFieldMustMatch) {
    const EchoCase &c = GetParam();
    CtxPtr ctx(modbus_ctx_new_rtu("/dev/null", 9600, 'N', 8, 1));
    modbus_ctx_set_slave(ctx.get(), 1);
    // For functions 15 and 16 this is the request without its data, which is enough here: the
    // answer echoes only address and quantity.
    auto req = build(ctx.get(), c.function, c.address, c.value);
    auto rsp = hex(c.response);
    // The checker is called directly, not through a request function, so the test itself makes
    // sure that no earlier mismatch is on the context.
    dravink::clear_mismatch(ctx.get());
    errno = 0;
    // A write's answer has a fixed 8 bytes: unit, function, two echoed words and the CRC.
    const int rc = modbus_check_response(ctx.get(), req.data(), rsp.data(), 8);
    const modbus_mismatch *m = modbus_ctx_mismatch(ctx.get());
    if (!c.field) {
        // The case holds no expected count, so a positive result is enough to show that the echo
        // was taken.
        EXPECT_GT(rc, 0);
        EXPECT_EQ(m, nullptr);
        return;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, MB_EBADDATA);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->field, c.field);
    EXPECT_EQ(m->received, c.received);
    EXPECT_EQ(m->expected, c.expected);
}

// Each refused row differs from its request in one field only, so the field named is unambiguous.
// The register address 0x102 against 2 has the same low byte, which shows that the high byte is
// compared too.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckWrites,
    ::testing::Values(
        EchoCase{"registers", 16, 0x10, 3, "01 10 00 10 00 03 00 00", nullptr, 0, 0},
        EchoCase{"registers quantity", 16, 0x10, 3, "01 10 00 10 00 02 00 00", "quantity", 2, 3},
        EchoCase{"registers address", 16, 0x10, 3, "01 10 00 11 00 03 00 00", "address", 0x11,
                 0x10},
        EchoCase{"coils address", 15, 4, 9, "01 0F 00 05 00 09 00 00", "address", 5, 4},
        EchoCase{"coil", 5, 7, 0xFF00, "01 05 00 07 FF 00 00 00", nullptr, 0, 0},
        EchoCase{"coil value", 5, 7, 0xFF00, "01 05 00 07 00 00 00 00", "value", 0, 0xFF00},
        EchoCase{"coil address", 5, 7, 0xFF00, "01 05 00 08 FF 00 00 00", "address", 8, 7},
        EchoCase{"register value", 6, 2, 0x1234, "01 06 00 02 12 35 00 00", "value", 0x1235,
                 0x1234},
        EchoCase{"register address", 6, 2, 0x1234, "01 06 01 02 12 34 00 00", "address", 0x102, 2}),
    [](const auto &test) { return test_name(test.param.what); });

TEST(CheckTcp, OtherTransactionIdentifierIsRejectedEvenWhenAllElseFits) {
    CtxPtr ctx(modbus_ctx_new_tcp("127.0.0.1", "502"));
    modbus_ctx_set_slave(ctx.get(), 1);
    auto req = build(ctx.get(), 3, 0, 2);
    ctx->backend->finish_frame(req.data(), static_cast<int>(req.size()));
    // The length field 7 counts unit, function, byte count and four data bytes; with the six bytes
    // before them the frame is 13. The first two bytes are overwritten with the identifier below.
    auto rsp = hex("00 00 00 00 00 07 01 03 04 12 34 56 78");
    rsp[0] = req[0];
    // The cast lets FF wrap to 00 with the high byte unchanged, so the identifier differs from the
    // request's whatever its value was.
    rsp[1] = static_cast<std::uint8_t>(req[1] + 1);
    ctx->debug = 1;  // the identifier complaint is a trace line
    peer::StreamCapture cap;
    EXPECT_EQ(modbus_check_response(ctx.get(), req.data(), rsp.data(), 13), -1);
    cap.stop();
    EXPECT_EQ(errno, MB_EBADDATA);
    char line[80];
    // The expected text is made from the actual bytes, as the test does not fix the identifier.
    std::snprintf(line, sizeof line, "Invalid TID received 0x%X (not 0x%X)\n",
                  (rsp[0] << 8) | rsp[1], (req[0] << 8) | req[1]);
    EXPECT_NE(cap.err().find(line), std::string::npos) << cap.err();

    // With the identifier put right and nothing else changed the answer is taken, so the
    // identifier alone caused the refusal.
    rsp[1] = req[1];
    EXPECT_EQ(modbus_check_response(ctx.get(), req.data(), rsp.data(), 13), 2);
}

TEST(ErrorText, LibraryNumbersAndSystemFallback) {
    struct Case {
        int errnum;
        // A std::string keeps its own copy, because strerror may reuse its buffer on the next
        // call.
        std::string text;
    };
    // Offsets 0, 9 and 15 have no text of their own and fall back to strerror, as system numbers
    // do.
    for (const Case &c : std::vector<Case>{{MB_ERROR_BASE + 1, "Illegal function"},
                                           {MB_ERROR_BASE + 2, "Illegal data address"},
                                           {MB_ERROR_BASE + 3, "Illegal data value"},
                                           {MB_ERROR_BASE + 4, "Slave device or server failure"},
                                           {MB_ERROR_BASE + 5, "Acknowledge"},
                                           {MB_ERROR_BASE + 6, "Slave device or server is busy"},
                                           {MB_ERROR_BASE + 7, "Negative acknowledge"},
                                           {MB_ERROR_BASE + 8, "Memory parity error"},
                                           {MB_ERROR_BASE + 9, std::strerror(MB_ERROR_BASE + 9)},
                                           {MB_ERROR_BASE + 10, "Gateway path unavailable"},
                                           {MB_ERROR_BASE + 11, "Target device failed to respond"},
                                           {MB_ERROR_BASE + 12, "Invalid CRC"},
                                           {MB_ERROR_BASE + 13, "Invalid data"},
                                           {MB_ERROR_BASE + 14, "Invalid exception code"},
                                           {MB_ERROR_BASE + 15, std::strerror(MB_ERROR_BASE + 15)},
                                           {MB_ERROR_BASE + 16, "Too many data"},
                                           {MB_ERROR_BASE, std::strerror(MB_ERROR_BASE)},
                                           {ETIMEDOUT, std::strerror(ETIMEDOUT)},
                                           {ECONNRESET, std::strerror(ECONNRESET)}}) {
        EXPECT_EQ(modbus_error_text(c.errnum), c.text) << c.errnum - MB_ERROR_BASE;
    }
}

TEST(Context, InitialValuesPerFraming) {
    CtxPtr tcp(modbus_ctx_new_tcp("127.0.0.1", "502"));
    CtxPtr rtu(modbus_ctx_new_rtu("/dev/ttyS0", 9600, 'N', 8, 1));
    CtxPtr ascii(modbus_ctx_new_ascii("/dev/ttyS1", 9600, 'E', 7, 1));
    ASSERT_TRUE(tcp && rtu && ascii);
    // TCP starts with a usable unit, 255; the serial framings start at -1 until a unit is set.
    EXPECT_EQ(tcp->slave, 255);
    EXPECT_EQ(rtu->slave, -1);
    EXPECT_EQ(ascii->slave, -1);
    for (modbus_ctx *ctx : {tcp.get(), rtu.get(), ascii.get()}) {
        EXPECT_EQ(ctx->descriptor, -1);
        EXPECT_EQ(ctx->debug, 0);
        EXPECT_EQ(ctx->error_recovery, 0u);
        EXPECT_EQ(ctx->response_timeout.sec, 0);
        EXPECT_EQ(ctx->response_timeout.usec, 500000);
        EXPECT_EQ(ctx->byte_timeout.sec, 0);
        EXPECT_EQ(ctx->byte_timeout.usec, 500000);
        EXPECT_EQ(ctx->connect_timeout.sec, 0);
        EXPECT_EQ(ctx->connect_timeout.usec, 500000);
    }
    struct Table {
        const modbus_backend *be;
        int kind, header, checksum, max;
    };
    // With the 253 bytes a Modbus PDU may have, the limits are 7 + 253 = 260 for TCP and 1 + 253 +
    // 2 = 256 for RTU. The ASCII header is colon and unit, its checksum part LRC, CR and LF, but
    // its limit counts characters on the line: 1 + 2 * (1 + 253 + 1) + 2 = 513.
    for (const Table &t : {Table{tcp->backend, MODBUS_BACKEND_TCP, 7, 0, 260},
                           Table{rtu->backend, MODBUS_BACKEND_SERIAL, 1, 2, 256},
                           Table{ascii->backend, MODBUS_BACKEND_SERIAL, 2, 3, 513}}) {
        EXPECT_EQ(t.be->kind, t.kind);
        EXPECT_EQ(t.be->header_length, t.header);
        EXPECT_EQ(t.be->checksum_length, t.checksum);
        EXPECT_EQ(t.be->max_frame_length, t.max);
    }
    // Serial frames carry no transaction identifier, so only the TCP backend has this function.
    EXPECT_EQ(tcp->backend->check_tid != nullptr, true);
    EXPECT_EQ(rtu->backend->check_tid, nullptr);
    EXPECT_EQ(ascii->backend->check_tid, nullptr);
}

TEST(Context, SetSlaveAcceptsOnlyZeroTo255AndKeepsTheOldUnit) {
    // The unary plus turns each lambda into a plain function pointer; without it the three would
    // have different types and could not share one list.
    for (auto make : {+[] { return modbus_ctx_new_tcp("127.0.0.1", "502"); },
                      +[] { return modbus_ctx_new_rtu("/dev/ttyS0", 9600, 'N', 8, 1); },
                      +[] { return modbus_ctx_new_ascii("/dev/ttyS0", 9600, 'N', 8, 1); }}) {
        CtxPtr ctx(make());
        EXPECT_EQ(modbus_ctx_set_slave(ctx.get(), 0), 0);
        EXPECT_EQ(modbus_ctx_set_slave(ctx.get(), 255), 0);
        // Must be the last accepted value, as the refused calls below are checked to leave 17 in
        // place.
        EXPECT_EQ(modbus_ctx_set_slave(ctx.get(), 17), 0);
        // The nearest values outside the range; -1 is refused even though serial contexts start
        // with it.
        for (int bad : {256, -1}) {
            errno = 0;
            EXPECT_EQ(modbus_ctx_set_slave(ctx.get(), bad), -1);
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(ctx->slave, 17);
        }
    }
}

TEST(Context, SocketAndTimeoutAccessors) {
    CtxPtr ctx(modbus_ctx_new_tcp("127.0.0.1", "502"));
    modbus_ctx_set_socket(ctx.get(), 42);
    EXPECT_EQ(modbus_ctx_get_socket(ctx.get()), 42);
    // 42 is only a number here, not a descriptor the test opened, so it is taken back before the
    // context is freed.
    modbus_ctx_set_socket(ctx.get(), -1);
    modbus_ctx_set_response_timeout(ctx.get(), 2, 250000);
    EXPECT_EQ(ctx->response_timeout.sec, 2);
    EXPECT_EQ(ctx->response_timeout.usec, 250000);
    // A TCP context refuses a pre-write delay.
    EXPECT_EQ(modbus_ctx_set_pre_write_delay(ctx.get(), 20), -1);
    EXPECT_EQ(errno, EINVAL);
    // Null is accepted by both calls; returning without a crash is the whole check.
    modbus_ctx_free(nullptr);
    modbus_ctx_close(nullptr);
}
