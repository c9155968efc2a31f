// A value written to an integer entry reaches the device only when its
// registers hold it in their signed or unsigned reading; beyond that the
// write is refused with a line naming the entry, the value, the range and the
// topic, and nothing is queued. Within the range every register is what it
// always was. Each row goes the whole way from the JSON value to the
// registers the write thread would send (the single-value write plan).
#include <ostream>
#include <string>
#include <vector>

#include "engine/mbwrite_plan.h"
#include "tests/support/log_capture.h"
#include "tests/write/write_support.h"
#include "write/array_write.h"
#include "write/single_write.h"

namespace {

using namespace write_test;

struct range_case {
    const char *what;
    std::uint32_t fc;
    std::int32_t registers;  // registers per value (function code 16)
    std::int32_t modbus_type;
    std::int32_t mqtt_type;
    double multiplier;
    double offset;
    const char *input;  // the JSON value of the message
    // The registers sent, R0 first; empty: refused, with this line after
    // "[modbus] (t) register value ".
    std::vector<std::uint16_t> regs;
    const char *refusal = nullptr;
};

std::ostream &operator<<(std::ostream &os, const range_case &c) {
    return os << c.what;
}

// clang-format off
const range_case CASES[] = {
    // One register: -32768 to 65535, whatever the integer type.
    {"one register, -32769", 6, 1, INT, INT, 1, 0, "-32769", {}, "-32769"},
    {"one register, -32768", 6, 1, INT, INT, 1, 0, "-32768", {0x8000}},
    {"one register, 65535", 6, 1, INT, INT, 1, 0, "65535", {0xFFFF}},
    {"one register, 65536", 6, 1, INT, INT, 1, 0, "65536", {}, "65536"},
    {"one register, 70000", 6, 1, INT, INT, 1, 0, "70000", {}, "70000"},
    {"one register, -40000", 6, 1, INT, INT, 1, 0, "-40000", {}, "-40000"},
    {"one register by fc 16, unsigned", 16, 1, UINT, UINT, 1, 0, "65536", {}, "65536"},
    {"one register takes -1 as unsigned", 6, 1, UINT, FLOAT, 1, 0, "-1", {0xFFFF}},
    {"one register takes -5 to uint as 0xFFFB", 6, 1, UINT, FLOAT, 1, 0, "-5", {0xFFFB}},
    {"one register, a long 65536", 6, 1, LONG, LONG, 1, 0, "65536", {}, "65536"},
    // Beyond the MQTT data type's range: the number as received, refused for
    // any register count (a reading held at its limit could fit two).
    {"beyond the MQTT type, one register", 6, 1, INT, INT, 1, 0, "1e300", {}, "1e+300"},
    {"beyond the MQTT type, two registers", 16, 2, UINT, UINT, 1, 0, "4294967296", {},
     "4294967296"},
    {"beyond the MQTT type as a number, two registers", 16, 2, UINT, UINT, 1, 0, "1e20", {},
     "1e+20"},
    // The range applies to the value after the inverse scaling.
    {"whole scaling to 65535", 6, 1, INT, INT, 2, 10, "131080", {0xFFFF}},
    {"whole scaling to 65536", 6, 1, INT, INT, 2, 10, "131082", {}, "65536"},
    {"fractional scaling to 65535", 6, 1, INT, FLOAT, 0.5, 0, "32767.5", {0xFFFF}},
    {"fractional scaling to 65536", 6, 1, INT, FLOAT, 0.5, 0, "32768", {}, "65536"},
    {"a real toward zero stays in", 6, 1, INT, FLOAT, 1, 0, "-32768.9", {0x8000}},
    {"a real just below", 6, 1, INT, FLOAT, 1, 0, "-32769", {}, "-32769"},
    {"unsigned whole scaling below 0 stays in", 6, 1, UINT, UINT, 1, 5, "3", {0xFFFE}},
    // Two registers: -2^31 to 2^32-1.
    {"two registers, -2^31-1", 16, 2, INT, LONG, 1, 0, "-2147483649", {}, "-2147483649"},
    {"two registers, -2^31", 16, 2, INT, LONG, 1, 0, "-2147483648", {0x0000, 0x8000}},
    {"two registers, 2^32-1", 16, 2, UINT, LONG, 1, 0, "4294967295", {0xFFFF, 0xFFFF}},
    {"two registers, 2^32", 16, 2, UINT, LONG, 1, 0, "4294967296", {}, "4294967296"},
    {"two registers, a real 2^32", 16, 2, LONG, FLOAT, 1, 0, "4294967296.0", {}, "4294967296"},
    // Four registers: -2^63 to 2^64-1, as far as JSON numbers reach them.
    {"four registers, -2^63", 16, 4, LONG, LONG, 1, 0, "-9223372036854775808",
     {0x0000, 0x0000, 0x0000, 0x8000}},
    {"four registers, 2^64-1", 16, 4, ULONG, ULONG, 1, 0, "\"18446744073709551615\"",
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
    {"four registers, the last real below 2^64", 16, 4, ULONG, FLOAT, 1, 0,
     "18446744073709549568.0", {0xF800, 0xFFFF, 0xFFFF, 0xFFFF}},
    {"four registers, a real 2^64", 16, 4, ULONG, FLOAT, 1, 0, "18446744073709551616.0", {},
     "1.84467e+19"},
    {"four registers, a real -2^63", 16, 4, LONG, FLOAT, 1, 0, "-9223372036854775808.0",
     {0x0000, 0x0000, 0x0000, 0x8000}},
    {"four registers, the next real below -2^63", 16, 4, LONG, FLOAT, 1, 0,
     "-9223372036854777856.0", {}, "-9223372036854777856"},
    // The 32-bit types widen into four registers by their own sign.
    {"four registers of Integer, 2^31", 16, 4, INT, LONG, 1, 0, "2147483648", {}, "2147483648"},
    {"four registers of Integer, -2^31", 16, 4, INT, LONG, 1, 0, "-2147483648",
     {0x0000, 0x8000, 0xFFFF, 0xFFFF}},
    {"four registers of Unsigned-Integer, -1", 16, 4, UINT, LONG, 1, 0, "-1", {}, "-1"},
    {"four registers of Unsigned-Integer, 2^32-1", 16, 4, UINT, LONG, 1, 0, "4294967295",
     {0xFFFF, 0xFFFF, 0x0000, 0x0000}},
    // Floats are no integers: one register keeps the upper half of the single.
    {"a float in one register", 16, 1, FLOAT, FLOAT, 1, 0, "70000", {0x4788}},
};
// clang-format on

class RegisterRange : public queue_fixture, public ::testing::WithParamInterface<range_case> {
  protected:
    dravink::test::temp_dir dir_;
};

TEST_P(RegisterRange, OnlyValuesTheRegistersHoldAreWritten) {
    const range_case &c = GetParam();
    entry_ptr e = make_entry(c.fc, c.modbus_type, c.mqtt_type, c.registers);
    e->multiplier = c.multiplier;
    e->offset = c.offset;
    std::vector<std::string> refusals;
    {
        const dravink::test::log_capture log(dir_);
        writeValue2mb(e.get(), json(c.input).get());
        refusals = log.lines("out of range");
    }
    std::unique_ptr<mbwrite_req> req = pop_request();
    if (c.regs.empty()) {
        EXPECT_EQ(req, nullptr);
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_NE(refusals[0].find(std::string("[modbus] (t) register value ") + c.refusal +
                                   " is out of range"),
                  std::string::npos)
            << refusals[0];
        return;
    }
    EXPECT_TRUE(refusals.empty()) << refusals[0];
    ASSERT_NE(req, nullptr);
    const mbwrite_plan plan = mbwrite_plan_single(*e, *req);
    EXPECT_EQ(std::vector<std::uint16_t>(plan.regs, plan.regs + plan.quantity), c.regs);
}

INSTANTIATE_TEST_SUITE_P(Table, RegisterRange, ::testing::ValuesIn(CASES));

// The whole line, once: entry, value, range and topic; no "write:" line.
TEST_F(RegisterRange, RefusalNamesEntryValueRangeAndTopic) {
    entry_ptr e = make_entry(6, INT, INT, 1);
    const dravink::test::log_capture log(dir_);
    writeValue2mb(e.get(), json("70000").get());
    const std::vector<std::string> messages = log.messages();
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "[mqtt] recv: t=70000, multiplier=1.000000, offset=0.000000",
                            "[modbus] (t) register value 70000 is out of range for 1 register "
                            "(-32768 to 65535), write refused (topic plant/t)"}));
    EXPECT_EQ(pop_request(), nullptr);
}

// Coils take any number as on: the range is the registers'.
TEST_F(RegisterRange, CoilsAreNotRangeChecked) {
    for (std::uint32_t fc : {5u, 15u}) {
        entry_ptr e = make_entry(fc, INT, INT, 1);
        writeValue2mb(e.get(), json("70000").get());
        std::unique_ptr<mbwrite_req> req = pop_request();
        ASSERT_NE(req, nullptr) << "fc " << fc;
        EXPECT_EQ(mbwrite_plan_single(*e, *req).coil, 1) << "fc " << fc;
    }
}

// An array element beyond its registers refuses the whole array: no element
// of it is written, and the line names the element.
TEST_F(RegisterRange, ElementBeyondItsRegistersRefusesTheWholeArray) {
    entry_ptr e = make_entry(16, INT, INT, 1, 3);
    {
        const dravink::test::log_capture log(dir_);
        writeArray2mb(e.get(), json("[1, 70000, 2]").get());
        EXPECT_EQ(log.lines(std::string("\\[modbus\\] \\(t\\) array_idx=1, register value 70000") +
                            " is out of range for 1 register \\(-32768 to 65535\\), write "
                            "refused \\(topic plant/t\\)$")
                      .size(),
                  1u)
            << log.text();
        EXPECT_TRUE(log.lines("array_idx=2").empty()) << "conversion stops at the refusal";
    }
    EXPECT_EQ(pop_request(), nullptr);

    writeArray2mb(e.get(), json("[-32768, 65535, 0]").get());
    std::unique_ptr<mbwrite_req> req = pop_request();
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(std::vector<std::uint16_t>(req->array_data, req->array_data + 3),
              (std::vector<std::uint16_t>{0x8000, 0xFFFF, 0x0000}));
}

}  // namespace
