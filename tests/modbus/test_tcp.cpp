// Modbus TCP against scripted peers on 127.0.0.1: bytes on the wire, results,
// and the failures a real slave does not produce on request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "modbus/modbus_frame.h"
#include "modbus/modbus_tcp.h"
#include "tests/modbus/modbus_support.h"
#include "tests/modbus/peer.h"

using peer::Bytes;
using peer::hex;
using peer::Read;
using peer::to_hex;
using peer::Write;

namespace {

// Each test scripts a peer::TcpPeer, opens `ctx` to its port with connect_to, and pins the next
// transaction identifier where the scripted answer has to carry the same one. The library call
// then runs against the script, and p.wait() comes before p.received is read. `ctx` is the one
// thing the helpers share. Tests that need settings before the connection, or a connection that
// fails, fill `ctx` themselves.
class TcpMaster : public ::testing::Test {
  protected:
    void connect_to(peer::TcpPeer &p) {
        ctx.reset(modbus_ctx_new_tcp("127.0.0.1", p.port_text().c_str()));
        // A fatal assertion returns from this helper only; the test that called it goes on and
        // shows its own failures after it.
        ASSERT_TRUE(ctx);
        ASSERT_EQ(modbus_ctx_connect(ctx.get()), 0);
        ASSERT_EQ(modbus_ctx_set_slave(ctx.get(), 1), 0);
    }
    // Runs after each test, and is also called by hand at the end of a loop turn, before
    // connect_to replaces `ctx`. The test for -1 and the -1 stored after the close let a second
    // call find nothing to do.
    void TearDown() override {
        if (ctx && ctx->descriptor != -1) {
            modbus_ctx_close(ctx.get());
            modbus_ctx_set_socket(ctx.get(), -1);
        }
    }
    CtxPtr ctx;
};

}  // namespace

TEST_F(TcpMaster, ReadOfTwoRegistersIsByteExact) {
    peer::TcpPeer p;
    // A request to read registers is 12 bytes: a 7-byte header ending in the unit, then function,
    // address and quantity. The length field counts from the unit on: 6 in the request, 7 in this
    // answer (unit, function, byte count, four data bytes).
    p.run({Read(12), Write(hex("00 01 00 00 00 07 01 03 04 12 34 56 78"))});
    connect_to(p);
    // The scripted answer carries identifier 1, so the request has to go out with 1 as well;
    // without this the identifier would depend on the tests that ran before.
    next_tid_will_be(1);
    std::uint16_t regs[2] = {};
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), 2);
    EXPECT_EQ(regs[0], 0x1234);
    EXPECT_EQ(regs[1], 0x5678);
    ASSERT_TRUE(p.wait());
    EXPECT_EQ(to_hex(p.received[0]), "00 01 00 00 00 06 01 03 00 00 00 02");
}

// One row per function. Both byte strings leave out the first six header bytes, which mbap() puts
// in front, so a row holds only what differs between functions. `check` looks at the buffers that
// `call` filled.
struct WireCase {
    const char *name;
    std::function<int(modbus_ctx *)> call;
    const char *request;   // unit and PDU as sent
    const char *response;  // unit and PDU as answered
    int result;
    std::function<void()> check;
};

TEST_F(TcpMaster, EveryFunctionOnTheWire) {
    // Static, so that the lambdas in the table can use the buffers without capturing them.
    // Contents stay from one case to the next, so each check looks only at the elements its own
    // call should have written.
    static std::uint8_t bits[16];
    static std::uint16_t regs[130];
    static const std::uint8_t ten_coils[10] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
    static const std::uint16_t two_regs[2] = {0x000A, 0x0102};
    // Addresses are decimal in the calls and hex on the wire: 19 is 00 13, 172 is 00 AC. The
    // nonzero coil value 0x1234 goes out as FF 00, and 0 as 00 00. Reads and multiple writes
    // return the quantity, single writes return 1.
    const std::vector<WireCase> cases = {
        {"read coils", [](modbus_ctx *c) { return modbus_read_coils(c, 19, 10, bits); },
         "01 01 00 13 00 0A", "01 01 02 CD 01", 10,
         [] {
             // Coils are packed lowest bit first: CD is 1100 1101, which gives 1 0 1 1 0 0 1 1,
             // and the 01 after it gives the last two, 1 0.
             const std::uint8_t want[10] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
             for (int i = 0; i < 10; ++i) EXPECT_EQ(bits[i], want[i]) << i;
         }},
        {"read discrete inputs",
         [](modbus_ctx *c) { return modbus_read_discrete_inputs(c, 196, 3, bits); },
         "01 02 00 C4 00 03", "01 02 01 05", 3,
         [] {
             // 05 is 101 in binary, read from the lowest bit: 1, 0, 1.
             EXPECT_EQ(bits[0], 1);
             EXPECT_EQ(bits[1], 0);
             EXPECT_EQ(bits[2], 1);
         }},
        {"read input registers",
         [](modbus_ctx *c) { return modbus_read_input_registers(c, 8, 1, regs); },
         "01 04 00 08 00 01", "01 04 02 00 0A", 1, [] { EXPECT_EQ(regs[0], 10); }},
        {"write coil on", [](modbus_ctx *c) { return modbus_write_coil(c, 172, 0x1234); },
         "01 05 00 AC FF 00", "01 05 00 AC FF 00", 1, [] {}},
        {"write coil off", [](modbus_ctx *c) { return modbus_write_coil(c, 172, 0); },
         "01 05 00 AC 00 00", "01 05 00 AC 00 00", 1, [] {}},
        {"write register", [](modbus_ctx *c) { return modbus_write_register(c, 1, 0x0003); },
         "01 06 00 01 00 03", "01 06 00 01 00 03", 1, [] {}},
        {"write ten coils", [](modbus_ctx *c) { return modbus_write_coils(c, 19, 10, ten_coils); },
         "01 0F 00 13 00 0A 02 CD 01", "01 0F 00 13 00 0A", 10, [] {}},
        {"write registers", [](modbus_ctx *c) { return modbus_write_registers(c, 1, 2, two_regs); },
         "01 10 00 01 00 02 04 00 0A 01 02", "01 10 00 01 00 02", 2, [] {}},
    };
    for (const WireCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes request = mbap(1, hex(c.request));
        peer::TcpPeer p;
        // The peer reads exactly the expected length before it answers. A request that is too
        // short therefore gets no answer, instead of passing with a partial comparison.
        p.run({Read(request.size()), Write(mbap(1, hex(c.response)))});
        connect_to(p);
        // Needed in every turn: a new context does not restart the identifier, which all contexts
        // share.
        next_tid_will_be(1);
        EXPECT_EQ(c.call(ctx.get()), c.result) << modbus_error_text(errno);
        c.check();
        ASSERT_TRUE(p.wait());
        EXPECT_EQ(to_hex(p.received[0]), to_hex(request));
        TearDown();
    }
}

TEST_F(TcpMaster, LargestWriteIs259Bytes) {
    std::uint16_t values[123];
    // Every register has a different value, so a misplaced one shows. The last is 0x0100 + 122 =
    // 0x017A.
    for (int i = 0; i < 123; ++i) values[i] = static_cast<std::uint16_t>(0x0100 + i);
    peer::TcpPeer p;
    // 259 is the 7-byte header, function, address, quantity and byte count (6 bytes) and 123 * 2 =
    // 246 data bytes. The length field is 259 - 6 = 253 (FD), and the byte count is 246 (F6).
    p.run({Read(259), Write(mbap(7, hex("01 10 00 00 00 7B")))});
    connect_to(p);
    next_tid_will_be(7);
    EXPECT_EQ(modbus_write_registers(ctx.get(), 0, 123, values), 123);
    ASSERT_TRUE(p.wait());
    const Bytes &req = p.received[0];
    ASSERT_EQ(req.size(), 259u);
    EXPECT_EQ(to_hex(Bytes(req.begin(), req.begin() + 13)),
              "00 07 00 00 00 FD 01 10 00 00 00 7B F6");
    // Data starts at offset 13, so the first register is at 13 and 14 and the last at 257 and 258,
    // high byte first.
    EXPECT_EQ(req[13], 0x01);
    EXPECT_EQ(req[14], 0x00);
    EXPECT_EQ(req[257], 0x01);
    EXPECT_EQ(req[258], 0x7A);
}

TEST_F(TcpMaster, TransactionIdentifierWrapsAndIsSharedByAllContexts) {
    auto rsp = [](std::uint16_t tid) { return mbap(tid, hex("01 03 02 00 2A")); };
    peer::TcpPeer a, b;
    // The three requests go out as a, b, a and take FFFF, 0000 and 0001 from one counter. With a
    // counter per context, b would not send 0000 and a's second request would not be 0001.
    a.run({Read(12), Write(rsp(0xFFFF)), Read(12), Write(rsp(0x0001))});
    b.run({Read(12), Write(rsp(0x0000))});
    CtxPtr ca(modbus_ctx_new_tcp("127.0.0.1", a.port_text().c_str()));
    CtxPtr cb(modbus_ctx_new_tcp("127.0.0.1", b.port_text().c_str()));
    ASSERT_EQ(modbus_ctx_connect(ca.get()), 0);
    ASSERT_EQ(modbus_ctx_connect(cb.get()), 0);
    // TearDown looks after the fixture's `ctx` only, so these two contexts get guards of their
    // own. Being declared after `ca` and `cb`, the guards are destroyed before them.
    CtxConnection ka(ca.get()), kb(cb.get());
    modbus_ctx_set_slave(ca.get(), 1);
    modbus_ctx_set_slave(cb.get(), 1);

    next_tid_will_be(0xFFFF);
    std::uint16_t reg = 0;
    EXPECT_EQ(modbus_read_holding_registers(ca.get(), 0, 1, &reg), 1);
    EXPECT_EQ(modbus_read_holding_registers(cb.get(), 0, 1, &reg), 1);
    EXPECT_EQ(modbus_read_holding_registers(ca.get(), 0, 1, &reg), 1);
    EXPECT_EQ(reg, 42);
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(b.wait());
    // to_hex separates bytes with a space, so the first five characters are the two identifier
    // bytes.
    EXPECT_EQ(to_hex(a.received[0]).substr(0, 5), "FF FF");
    EXPECT_EQ(to_hex(b.received[0]).substr(0, 5), "00 00");
    EXPECT_EQ(to_hex(a.received[1]).substr(0, 5), "00 01");
}

TEST_F(TcpMaster, OnlyWhatArrivesAfterTheRequestIsItsAnswer) {
    // Two answers arrive in one segment after the first request: the first
    // request takes only its own. The other one, already waiting when the
    // second request goes out, answers no request of ours, even though it
    // carries the second request's transaction identifier: it is discarded
    // and counted, and the second request takes the answer that comes after
    // it.
    Bytes both = mbap(1, hex("01 03 02 00 0B"));
    // Made to fit the second request in identifier, unit, function and byte count, so that only
    // its time of arrival tells it from the real answer. If it were taken, the registers would
    // read 0x9999.
    Bytes early = mbap(2, hex("01 03 04 99 99 99 99"));
    both.insert(both.end(), early.begin(), early.end());
    peer::TcpPeer p;
    // The peer writes the last answer only after it has read the second request, so that answer
    // cannot be among the bytes already waiting.
    p.run({Read(12), Write(both), Read(12), Write(mbap(2, hex("01 03 04 00 16 00 21")))});
    connect_to(p);
    next_tid_will_be(1);
    std::uint16_t regs[2] = {};
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, regs), 1);
    EXPECT_EQ(regs[0], 11);
    EXPECT_EQ(modbus_ctx_discarded_before(ctx.get()), 0);
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), 2);
    EXPECT_EQ(regs[0], 22);
    EXPECT_EQ(regs[1], 33);
    // The count is in bytes, not answers: six header bytes and seven from the unit on, 13 in all.
    EXPECT_EQ(modbus_ctx_discarded_before(ctx.get()), static_cast<int>(early.size()));
    ASSERT_TRUE(p.wait());
}

TEST_F(TcpMaster, QuantityAboveLimitSendsNothing) {
    peer::TcpPeer p;
    // The script has a single Read. If a refused call sent anything, those bytes would be taken
    // for the valid request at the end, and the comparison there would fail.
    p.run({Read(12), Write(mbap(1, hex("01 03 02 00 05")))});
    connect_to(p);
    // Both buffers are larger than the largest quantity asked for, 2001 bits and 126 registers.
    std::uint8_t bits[2100];
    std::uint16_t regs[130] = {};
    peer::StreamCapture quiet;
    struct Refused {
        const char *name;
        std::function<int()> call;
    };
    // Each quantity is one above its limit: 2000 bits or 125 registers for a read, 1968 coils or
    // 123 registers for a write.
    for (const Refused &r : std::vector<Refused>{
             {"coils", [&] { return modbus_read_coils(ctx.get(), 0, 2001, bits); }},
             {"inputs", [&] { return modbus_read_discrete_inputs(ctx.get(), 0, 2001, bits); }},
             {"holding", [&] { return modbus_read_holding_registers(ctx.get(), 0, 126, regs); }},
             {"input regs", [&] { return modbus_read_input_registers(ctx.get(), 0, 126, regs); }},
             {"write coils", [&] { return modbus_write_coils(ctx.get(), 0, 1969, bits); }},
             {"write regs", [&] { return modbus_write_registers(ctx.get(), 0, 124, regs); }}}) {
        // Cleared before each call, so that the code checked below was set by this refusal and not
        // left by the one before.
        errno = 0;
        EXPECT_EQ(r.call(), -1) << r.name;
        EXPECT_EQ(errno, MB_EMDATA) << r.name;
    }
    quiet.stop();
    // Only the input register refusal speaks without the trace.
    EXPECT_EQ(quiet.err(), "ERROR Too many input registers requested (126 > 125)\n");
    EXPECT_EQ(quiet.out(), "");

    // The first bytes the peer sees belong to the next, valid request.
    next_tid_will_be(1);
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, regs), 1);
    ASSERT_TRUE(p.wait());
    EXPECT_EQ(to_hex(p.received[0]), "00 01 00 00 00 06 01 03 00 00 00 01");
}

TEST_F(TcpMaster, QuantityRefusalsAreTracedWithTheTraceOn) {
    // Never connected: the quantity is refused before a socket is needed. The input register read
    // is left out here, because its message goes to stderr even without the trace.
    CtxPtr c(modbus_ctx_new_tcp("127.0.0.1", "502"));
    c->debug = 1;
    std::uint8_t bits[2100] = {};
    std::uint16_t regs[130] = {};
    peer::StreamCapture cap;
    modbus_read_coils(c.get(), 0, 2001, bits);
    modbus_read_discrete_inputs(c.get(), 0, 2001, bits);
    modbus_read_holding_registers(c.get(), 0, 126, regs);
    modbus_write_coils(c.get(), 0, 1969, bits);
    modbus_write_registers(c.get(), 0, 124, regs);
    cap.stop();
    EXPECT_EQ(cap.out(),
              "ERROR Too many bits requested (2001 > 2000)\n"
              "ERROR Too many discrete inputs requested (2001 > 2000)\n"
              "ERROR Too many registers requested (126 > 125)\n"
              "ERROR Writing too many bits (1969 > 1968)\n"
              "ERROR Trying to write to too many registers (124 > 123)\n");
}

TEST_F(TcpMaster, ExceptionResponse) {
    peer::TcpPeer p;
    // An exception repeats the function with the top bit set, 03 becoming 83, followed by one code
    // byte. Code 2 is returned as MB_ERROR_BASE + 2.
    p.run({Read(12), Write(mbap(1, hex("01 83 02")))});
    connect_to(p);
    next_tid_will_be(1);
    std::uint16_t regs[2];
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), -1);
    EXPECT_EQ(errno, MB_ERROR_BASE + 2);
    EXPECT_STREQ(modbus_error_text(errno), "Illegal data address");
}

TEST_F(TcpMaster, AnswersToEarlierRequestsArePassedOver) {
    // A unit behind a gateway that answers after the time-out: its answers
    // (an exception and data, in another segment each) reach the next
    // request first. They are discarded and counted; the request takes its
    // own answer within its time-out.
    peer::TcpPeer p;
    // The request carries 5, so 3 and 4 are answers to older ones. Both come from unit 2, and the
    // data answer has the byte count this request expects; AA AA or BB BB in the registers would
    // mean it was taken.
    p.run({Read(12), Write(hex("00 03 00 00 00 03 02 83 0B")),
           Write(hex("00 04 00 00 00 07 02 03 04 AA AA BB BB")),
           Write(hex("00 05 00 00 00 07 01 03 04 12 34 56 78"))});
    connect_to(p);
    next_tid_will_be(5);
    std::uint16_t regs[2] = {};
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), 2);
    EXPECT_EQ(regs[0], 0x1234);
    EXPECT_EQ(regs[1], 0x5678);
    EXPECT_EQ(modbus_ctx_late_answers(ctx.get()), 2);
    // Passing over a late answer is not a mismatch, so nothing is recorded as one.
    EXPECT_EQ(modbus_ctx_mismatch(ctx.get()), nullptr);
    ASSERT_TRUE(p.wait());
}

TEST_F(TcpMaster, LateAnswersDoNotLengthenTheWait) {
    // Only answers of other transactions come: the request times out after
    // its response time-out, counted from its first wait.
    peer::TcpPeer p;
    // Both answers match the request in unit, function and byte count and differ from it only in
    // the identifier.
    p.run({Read(12), Write(hex("00 04 00 00 00 07 01 03 04 12 34 56 78")),
           Write(hex("00 03 00 00 00 07 01 03 04 12 34 56 78"))});
    connect_to(p);
    modbus_ctx_set_response_timeout(ctx.get(), 0, 300000);
    next_tid_will_be(5);
    std::uint16_t regs[2] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    // Twice the 300 ms time-out, which leaves room for a slow machine.
    EXPECT_LT(took, std::chrono::milliseconds(600));
    // The data of a passed-over answer must not reach the caller's buffer, which still holds its
    // initial 0 and not 0x1234.
    EXPECT_EQ(regs[0], 0);
    EXPECT_EQ(modbus_ctx_late_answers(ctx.get()), 2);
    ASSERT_TRUE(p.wait());
}

TEST_F(TcpMaster, RequestGapAndConnectDelayKeepTheLineQuiet) {
    // The device is given 50 ms after the connection and 80 ms after each
    // answer before the next request reaches it.
    peer::TcpPeer p;
    p.run({Read(12), Write(hex("00 01 00 00 00 05 01 03 02 00 01")), Read(12),
           Write(hex("00 02 00 00 00 05 01 03 02 00 02"))});
    // connect_to is not used here: it creates and connects in one step, and the connect delay has
    // to be set in between.
    ctx.reset(modbus_ctx_new_tcp("127.0.0.1", p.port_text().c_str()));
    ASSERT_TRUE(ctx);
    ASSERT_EQ(modbus_ctx_set_connect_delay(ctx.get(), 50), 0);
    ASSERT_EQ(modbus_ctx_set_request_gap(ctx.get(), 80), 0);
    // A negative gap is refused and leaves the 80 ms in force, as the second read shows.
    EXPECT_EQ(modbus_ctx_set_request_gap(ctx.get(), -1), -1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(modbus_ctx_connect(ctx.get()), 0);
    ASSERT_EQ(modbus_ctx_set_slave(ctx.get(), 1), 0);
    EXPECT_GT(modbus_ctx_ready_in_us(ctx.get()), 0);
    next_tid_will_be(1);
    std::uint16_t regs[1] = {};
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, regs), 1);
    const auto first = std::chrono::steady_clock::now();
    // `start` was taken before the connect, so the 50 ms are counted with the connection time
    // included.
    EXPECT_GE(first - start, std::chrono::milliseconds(50));
    EXPECT_GT(modbus_ctx_ready_in_us(ctx.get()), 0);
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, regs), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(80));
    EXPECT_EQ(regs[0], 2);
    ASSERT_TRUE(p.wait());
}

TEST_F(TcpMaster, FrameLongerThanTheMaximumIsRefusedBeforeReading) {
    // A byte count of 255 would make a 263-byte frame.
    Bytes rsp = hex("00 01 00 00 01 02 01 03 FF");
    // The length field, 0x0102 = 258, covers unit, function, byte count and 255 data bytes, so
    // header and byte count agree with each other.
    rsp.resize(rsp.size() + 255, 0x11);
    peer::TcpPeer p;
    p.run({Read(12), Write(rsp)});
    connect_to(p);
    next_tid_will_be(1);
    std::uint16_t regs[2];
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), -1);
    EXPECT_EQ(errno, MB_EBADDATA);
}

TEST_F(TcpMaster, SilentPeerGivesTimeoutAfterTheResponseTimeout) {
    peer::TcpPeer p;
    // The script ends without a Close, so the client gets neither data nor an end of the
    // connection.
    p.run({Read(12)});
    connect_to(p);
    modbus_ctx_set_response_timeout(ctx.get(), 0, 200000);
    std::uint16_t regs[2];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // The lower bounds in these tests lie 10 ms under the time-out, to allow for timer rounding.
    EXPECT_GE(peer::elapsed_ms(start), 190);
}

TEST_F(TcpMaster, EveryResponseTimeoutIsHonoured) {
    // Changed time-outs, a zero time-out (which must not mean "forever"), and
    // a socket someone made non-blocking all give the time-out they were given.
    peer::TcpPeer p;
    // One Read for each of the three table cases and one for the non-blocking request at the end.
    p.run({Read(12), Read(12), Read(12), Read(12)});
    connect_to(p);
    std::uint16_t reg;
    struct Case {
        long usec;
        long min_ms, max_ms;
    };
    for (const Case &c :
         std::vector<Case>{{150000, 140, 2000}, {400000, 390, 3000}, {0, 0, 1000}}) {
        modbus_ctx_set_response_timeout(ctx.get(), 0, c.usec);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), -1);
        EXPECT_EQ(errno, ETIMEDOUT);
        long ms = peer::elapsed_ms(start);
        EXPECT_GE(ms, c.min_ms) << c.usec;
        EXPECT_LT(ms, c.max_ms) << c.usec;
    }
    int fd = modbus_ctx_get_socket(ctx.get());
    // Set directly on the descriptor, behind the library's back. Reads on it now return at once
    // when nothing is there, and the request must still wait its 300 ms.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    modbus_ctx_set_response_timeout(ctx.get(), 0, 300000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(peer::elapsed_ms(start), 290);
}

TEST_F(TcpMaster, StallInsideTheResponseGivesTimeoutAfterTheByteTimeout) {
    peer::TcpPeer p;
    // Nine of the 13 bytes arrive, then nothing for 900 ms. No byte time-out is set here, so the
    // context's default applies; it has to run out before the pause ends, or the rest would arrive
    // and the read would succeed.
    p.run({Read(12), Write(hex("00 01 00 00 00 07 01 03 04")), peer::Pause(900),
           Write(hex("12 34 56 78"))});
    connect_to(p);
    next_tid_will_be(1);
    modbus_ctx_set_response_timeout(ctx.get(), 5, 0);
    std::uint16_t regs[2];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    long ms = peer::elapsed_ms(start);
    EXPECT_GE(ms, 490);
    EXPECT_LT(ms, 4000);  // the byte timeout, not the 5 s response timeout
}

TEST_F(TcpMaster, PeerThatClosesGivesConnectionReset) {
    // The connection ends once before any byte of the answer and once after 8 of its 13 bytes.
    // Both must be reported the same way.
    for (Bytes partial : {Bytes{}, hex("00 01 00 00 00 07 01 03")}) {
        peer::TcpPeer p;
        p.run({Read(12), Write(partial), peer::Close()});
        connect_to(p);
        next_tid_will_be(1);
        std::uint16_t regs[2];
        EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), -1);
        EXPECT_EQ(errno, ECONNRESET) << partial.size();
        TearDown();
    }
}

TEST_F(TcpMaster, SendingToAVanishedPeerFailsWithoutASignal) {
    peer::TcpPeer p;
    p.run({peer::Close()});
    connect_to(p);
    // Makes sure the close has happened before the first request is sent.
    ASSERT_TRUE(p.wait());
    std::uint16_t reg;
    // The first request meets the closed connection; the one after it is
    // sent into a reset connection, which must be an error, not SIGPIPE.
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), -1);
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), -1);
    // Which of the two it is depends on whether the reset is met while sending or while receiving.
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << modbus_error_text(errno);
}

TEST_F(TcpMaster, ConnectedSocketIsLowDelayBlockingAndCloseOnExec) {
    peer::TcpPeer p;
    connect_to(p);
    int s = modbus_ctx_get_socket(ctx.get());
    int value = 0;
    socklen_t len = sizeof value;
    ASSERT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
    EXPECT_EQ(value, 1);
    // getsockopt writes the size it used back into `len`, so it is set again for the next call.
    len = sizeof value;
    ASSERT_EQ(getsockopt(s, IPPROTO_IP, IP_TOS, &value, &len), 0);
    EXPECT_EQ(value & 0xFF, IPTOS_LOWDELAY);
    EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    // Close-on-exec is a descriptor flag, read with F_GETFD; O_NONBLOCK above is a status flag,
    // read with F_GETFL.
    EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(TcpMaster, ListenerThatDoesNotAnswerInTimeFailsTheSetUp) {
    // With a backlog of 0 and one connection waiting, the listener drops
    // further handshakes: a device that accepts only after more than 0.5 s.
    peer::TcpPeer p(0);
    // Takes the only place in the queue and has to stay open until the second connect has failed;
    // closing it earlier could let that connect through.
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(p.port()));
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    ctx.reset(modbus_ctx_new_tcp("127.0.0.1", p.port_text().c_str()));
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(modbus_ctx_connect(ctx.get()), 0);
    long ms = peer::elapsed_ms(start);
    // The bounds enclose the 0.5 s connect time-out. Left to itself, the kernel would go on
    // repeating the handshake for much longer than 3 s.
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 3000);
    // A failed set-up leaves no descriptor behind, which is also what TearDown relies on.
    EXPECT_EQ(modbus_ctx_get_socket(ctx.get()), -1);
    close(filler);
}

TEST_F(TcpMaster, RefusedOrUnresolvableEndpointFailsTheSetUp) {
    int port;
    {
        // The inner block destroys the peer, so nothing listens on its port when the connect below
        // is made.
        peer::TcpPeer gone;  // a port that was just free
        port = gone.port();
    }
    ctx.reset(modbus_ctx_new_tcp("127.0.0.1", std::to_string(port).c_str()));
    errno = 0;
    EXPECT_NE(modbus_ctx_connect(ctx.get()), 0);
    // The connect's own reason, not that it was in progress.
    EXPECT_EQ(errno, ECONNREFUSED) << std::strerror(errno);
    EXPECT_EQ(modbus_ctx_get_socket(ctx.get()), -1);

    ctx.reset(modbus_ctx_new_tcp("127.0.0.1", "no-such-service-name"));
    errno = 0;
    EXPECT_NE(modbus_ctx_connect(ctx.get()), 0);
    // The constructor takes the unknown service name; it is looked up only on connect, and that
    // failure is reported as EHOSTUNREACH.
    EXPECT_EQ(errno, EHOSTUNREACH) << std::strerror(errno);
    EXPECT_EQ(modbus_ctx_get_socket(ctx.get()), -1);
}

TEST_F(TcpMaster, FlushDiscardsWhatIsWaiting) {
    peer::TcpPeer p;
    Bytes answer_and_junk = hex("00 01 00 00 00 05 01 03 02 00 07");
    answer_and_junk.resize(answer_and_junk.size() + 40, 0x66);
    // The 700 bytes are sent before any request. The answer itself is 11 bytes, followed by 40
    // that belong to nothing.
    p.run({Write(Bytes(700, 0x55)), Read(12), Write(answer_and_junk)});
    connect_to(p);
    // Wait until all 700 bytes are there, then flush them.
    auto start = std::chrono::steady_clock::now();
    int pending = 0;
    while (pending < 700 && peer::elapsed_ms(start) < 5000) {
        std::uint8_t buf[800];
        // MSG_PEEK leaves the bytes in place for the flush, and MSG_DONTWAIT returns -1 while
        // there are none, so the loop goes round until its 5 s limit. The buffer is larger than
        // 700, so extra bytes would show as well.
        pending = static_cast<int>(recv(ctx->descriptor, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT));
    }
    ASSERT_EQ(pending, 700);
    EXPECT_EQ(modbus_ctx_flush(ctx.get()), 700);
    // A second flush finds nothing, which shows that the first one took everything.
    EXPECT_EQ(modbus_ctx_flush(ctx.get()), 0);
    next_tid_will_be(1);
    std::uint16_t reg = 0;
    // The length field of 5 ends the answer after 11 bytes; the 40 after it must not disturb the
    // result.
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 1, &reg), 1);
    EXPECT_EQ(reg, 7);
    // What came after the answer, received with it or not, is discarded too.
    EXPECT_EQ(modbus_ctx_flush(ctx.get()), 40);
}

TEST_F(TcpMaster, TraceShowsFramesWhenSwitchedOn) {
    peer::TcpPeer p;
    p.run({Read(12), Write(hex("00 01 00 00 00 07 01 03 04 12 34 56 78"))});
    connect_to(p);
    ctx->debug = 1;
    next_tid_will_be(1);
    std::uint16_t regs[2];
    peer::StreamCapture cap;
    EXPECT_EQ(modbus_read_holding_registers(ctx.get(), 0, 2, regs), 2);
    cap.stop();
    // The trace goes to stdout, with a space after every byte, the last one included.
    EXPECT_EQ(cap.out(),
              "[MODBUS] MB_SEND: 00 01 00 00 00 06 01 03 00 00 00 02 \n"
              "[MODBUS] Waiting for a confirmation...\n"
              "[MODBUS] MB_RCVD: 00 01 00 00 00 07 01 03 04 12 34 56 78 \n");
}

TEST(TcpConstructor, HostAndServiceTextLimits) {
    struct Case {
        std::string host, service;
        bool ok;
        const char *message;
    };
    // The longest accepted texts are 1024 characters for the host and 31 for the service. One more
    // is refused, not shortened, whatever the message says. Nothing is resolved here, so a host
    // made of 1024 h's is accepted.
    for (const Case &c : std::vector<Case>{
             {std::string(1024, 'h'), "502", true, ""},
             {std::string(1025, 'h'), "502", false, "The node string has been truncated\n"},
             {"", "502", false, "The node string is empty\n"},
             {"127.0.0.1", std::string(31, '5'), true, ""},
             {"127.0.0.1", std::string(32, '5'), false, "The service string has been truncated\n"},
             {"127.0.0.1", "", false, "The service string is empty\n"}}) {
        peer::StreamCapture cap;
        errno = 0;
        CtxPtr ctx(modbus_ctx_new_tcp(c.host.c_str(), c.service.c_str()));
        // Saved before the capture is stopped, since the calls made there may change errno.
        int err = errno;
        cap.stop();
        EXPECT_EQ(ctx != nullptr, c.ok) << c.message;
        EXPECT_EQ(cap.err(), c.message);
        if (!c.ok) {
            EXPECT_EQ(err, EINVAL);
        }
        if (ctx) {
            // An accepted text must be stored whole, so the longest ones are compared in full.
            auto *data = static_cast<modbus_tcp_data *>(ctx->backend_data);
            EXPECT_EQ(data->host, c.host);
            EXPECT_EQ(data->service, c.service);
        }
    }
}
