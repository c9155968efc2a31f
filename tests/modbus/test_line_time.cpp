// The line-time model: what one read holds a line for, by framing, rate and
// character format, against the arithmetic of the serial line.
#include <gtest/gtest.h>

#include "modbus/modbus_line_time.h"
#include "modbus/modbus_serial.h"

namespace {

using dravink::line_costs;
using dravink::line_format;
using dravink::line_framing;

struct line_case {
    const char *name;
    line_framing framing;
    line_format format;
    int function;
    int quantity;
    line_costs costs;
    double expected_us;
};

void PrintTo(const line_case &c, std::ostream *os) {
    *os << c.name;
}

class LineTime : public ::testing::TestWithParam<line_case> {};

TEST_P(LineTime, OneReadHoldsTheLineForItsCharactersSilencesAndPauses) {
    const line_case &c = GetParam();
    const int answer = dravink::read_answer_pdu_bytes(c.function, c.quantity);
    EXPECT_NEAR(dravink::transaction_us(c.framing, c.format, dravink::READ_REQUEST_PDU_BYTES,
                                        answer, c.costs),
                c.expected_us, 0.5);
}

constexpr double kChar9600 = 1e6 * 10 / 9600;  // 8N1

INSTANTIATE_TEST_SUITE_P(
    Cases, LineTime,
    ::testing::Values(
        // 8 + 7 characters, two silences of 3.5, 2 ms turnaround: 24.9 ms.
        line_case{
            "RtuOneRegister", line_framing::rtu, {}, 3, 1, {2000, 0, 0, 0}, 22 * kChar9600 + 2000},
        // 8 + 205 characters and the silences: one read of 100 registers.
        line_case{"RtuHundredRegisters",
                  line_framing::rtu,
                  {},
                  3,
                  100,
                  {2000, 0, 0, 0},
                  220 * kChar9600 + 2000},
        // 16 coils in 2 bytes; the pause and a transceiver's delay count too.
        line_case{"RtuCoilsWithPauses",
                  line_framing::rtu,
                  {},
                  1,
                  16,
                  {0, 0, 20000, 5000},
                  (8 + 7 + 7) * kChar9600 + 25000},
        // 7E1 is 10 bits; ":" + 2 x 7 + CR LF out, ":" + 2 x 6 + CR LF back.
        line_case{"AsciiOneRegister",
                  line_framing::ascii,
                  {9600, 7, 'E', 1},
                  4,
                  1,
                  {0, 0, 0, 0},
                  (17 + 15) * kChar9600},
        // 8E2 is 12 bits.
        line_case{"RtuEightEvenTwo",
                  line_framing::rtu,
                  {9600, 8, 'E', 2},
                  3,
                  1,
                  {0, 0, 0, 0},
                  22 * 1e6 * 12 / 9600},
        // Above 19200 baud the silences are 1750 us.
        line_case{"RtuFastLine",
                  line_framing::rtu,
                  {38400, 8, 'N', 1},
                  3,
                  1,
                  {0, 0, 0, 0},
                  15 * 1e6 * 10 / 38400 + 2 * 1750},
        // A rate the terminal does not know opens at 9600.
        line_case{"RtuUnknownRate",
                  line_framing::rtu,
                  {7200, 8, 'N', 1},
                  3,
                  1,
                  {0, 0, 0, 0},
                  22 * kChar9600},
        // TCP: the round trip and the pause; a serial turnaround does not apply.
        line_case{"TcpRoundTrip", line_framing::tcp, {}, 3, 125, {2000, 100000, 0, 3000}, 103000}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(LineTime, EveryRateOfTheModelIsOneThePortOpensAt) {
    for (int baud = 1; baud <= 1000000; ++baud) {
        if (dravink::line_rate(baud) != baud) continue;
        EXPECT_TRUE(dravink::serial_speed_known(baud)) << baud;
        EXPECT_EQ(dravink::serial_speed(baud) == B9600, baud == 9600) << baud;
    }
}

}  // namespace
