// The register layout of single-value writes: function code, register count,
// word order and nibble swap, as the device receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/mbwrite_plan.h"

namespace {

// Checks how mbwrite_plan_single turns an entry and a requested value into an operation and the
// registers or coil state to send, without a connection. A table of cases feeds one parameterised
// test: the req_ helpers build the request, entry_for builds the entry, and sent lists the
// expected words. Which fields of the plan are compared depends on its operation. Two further
// tests cover text lengths at the limits, 40 registers and none.
struct plan_case {
    const char *name;
    std::uint32_t fc;
    std::int32_t data_length;
    std::int32_t word_order;
    std::uint8_t nibble_swap;
    mbwrite_req req;
    mbwrite_op op;
    std::vector<std::uint16_t> regs;  // registers (or the one register) sent
};

// The registers (or the coil state) a case expects to be sent.
template <typename... W>
std::vector<std::uint16_t> sent(W... words) {
    // The cast is needed because braces reject narrowing from int to 16 bits. With no arguments
    // the list is empty, as used by the cases that send nothing.
    return {static_cast<std::uint16_t>(words)...};
}

// What a failure report shows of the case.
void PrintTo(const plan_case &c, std::ostream *os) {
    *os << c.name;
}

// The width is settled by the entry, not here: 12.5 goes out as 0x41480000 in two registers, as
// the double 0x4029000000000000 in four, and as the upper half 0x4148 alone in a single register.
mbwrite_req req_float(float f) {
    mbwrite_req r{};
    r.type = DATA_TYPE_FLOAT;
    r.value.f32 = f;
    return r;
}
mbwrite_req req_int(std::int32_t v) {
    mbwrite_req r{};
    r.type = DATA_TYPE_INTEGER;
    r.value.i32 = v;
    return r;
}
// The type matters as much as the bits: 4294967294 and the signed -2 are both 0xFFFFFFFE, but in
// four registers the unsigned value is filled up with 0x0000 and the signed one with 0xFFFF.
mbwrite_req req_uint(std::uint32_t v) {
    mbwrite_req r{};
    r.type = DATA_TYPE_UNSIGNED_INTEGER;
    r.value.u32 = v;
    return r;
}
// If the entry has only two registers the low half is what remains: 0x1122334455667788 is sent as
// 0x5566, 0x7788 under double word order.
mbwrite_req req_long(std::int64_t v) {
    mbwrite_req r{};
    r.type = DATA_TYPE_LONG_INTEGER;
    r.value.i64 = v;
    return r;
}
mbwrite_req req_bool(std::uint8_t v) {
    mbwrite_req r{};
    r.type = DATA_TYPE_BOOLEAN;
    r.value.flag = v;
    return r;
}
mbwrite_req req_text(const char *text) {
    mbwrite_req r{};
    r.type = DATA_TYPE_STRING;
    // strncpy fills the rest with zeros, but adds no terminator to a text that reaches
    // MBWRITE_TEXT_MAX.
    std::strncpy(r.value.text, text, MBWRITE_TEXT_MAX);
    return r;
}

mapdata_entry entry_for(const plan_case &c) {
    mapdata_entry e{};
    e.fc = c.fc;
    e.data_length = c.data_length;
    // One value per entry; data_length then gives the number of registers that value occupies.
    e.count = 1;
    e.word_order = c.word_order;
    e.nibble_swap = c.nibble_swap;
    return e;
}

class WritePlan : public ::testing::TestWithParam<plan_case> {};

TEST_P(WritePlan, RegistersAsSent) {
    const plan_case &c = GetParam();
    const mapdata_entry e = entry_for(c);
    const mbwrite_plan p = mbwrite_plan_single(e, c.req);
    // Has to hold before anything else is read, since the operation decides which fields count.
    // For none and incorrect_fc this is the whole check, for example a boolean for two registers
    // or a text for a coil.
    ASSERT_EQ(p.op, c.op);
    // The operation does not follow from the function code alone: a number with code 16 and one
    // register becomes one_register, while a text with code 6 stays registers.
    if (c.op == mbwrite_op::registers) {
        // Stops the test on a wrong quantity, because the next line uses it as the end of the
        // range it reads from p.regs.
        ASSERT_EQ(p.quantity, static_cast<int>(c.regs.size()));
        EXPECT_EQ(std::vector<std::uint16_t>(p.regs, p.regs + p.quantity), c.regs);
    } else if (c.op == mbwrite_op::one_register) {
        // Bytes are swapped first or last with the same result: 0x12AB becomes 0xAB12 and, with
        // the nibbles of each byte exchanged, 0xBA21. A number too wide keeps its low 16 bits, so
        // 0x10005 is sent as 0x0005.
        EXPECT_EQ(p.regs[0], c.regs.at(0));
    } else if (c.op == mbwrite_op::coil || c.op == mbwrite_op::coils) {
        // Numbers are reduced to on or off, so 7 gives 1 and 0 gives 0. Both coil operations carry
        // the state in the same field.
        EXPECT_EQ(p.coil, c.regs.at(0));
    }
}

using op = mbwrite_op;

// Float 12.5 is the single 0x41480000.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WritePlan,
    ::testing::Values(
        plan_case{"float_none", 16, 2, WORD_ORDER_NONE, 0, req_float(12.5f), op::registers,
                  sent(0x0000, 0x4148)},
        plan_case{"float_double_word", 16, 2, WORD_ORDER_DOUBLE_WORD, 0, req_float(12.5f),
                  op::registers, sent(0x4148, 0x0000)},
        plan_case{"float_dword_frame", 16, 2, WORD_ORDER_DWORD_FRAME, 0, req_float(12.5f),
                  op::registers, sent(0x4841, 0x0000)},
        plan_case{"float_to_fc6_upper_half", 6, 1, WORD_ORDER_NONE, 0, req_float(12.5f),
                  op::one_register, sent(0x4148)},
        plan_case{"int_minus_two_in_four", 16, 4, WORD_ORDER_NONE, 0, req_int(-2), op::registers,
                  sent(0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF)},
        plan_case{"uint_zero_extended_in_four", 16, 4, WORD_ORDER_NONE, 0, req_uint(4294967294u),
                  op::registers, sent(0xFFFE, 0xFFFF, 0x0000, 0x0000)},
        plan_case{"long_quad_word", 16, 4, WORD_ORDER_QUAD_WORD, 0, req_long(0x1122334455667788),
                  op::registers, sent(0x1122, 0x3344, 0x5566, 0x7788)},
        plan_case{"long_low_half_in_two", 16, 2, WORD_ORDER_DOUBLE_WORD, 0,
                  req_long(0x1122334455667788), op::registers, sent(0x5566, 0x7788)},
        plan_case{"float_widened_to_double", 16, 4, WORD_ORDER_NONE, 0, req_float(12.5f),
                  op::registers, sent(0x0000, 0x0000, 0x0000, 0x4029)},
        plan_case{"one_register_word_and_nibbles", 6, 1, WORD_ORDER_WORD, 1, req_int(0x12AB),
                  op::one_register, sent(0xBA21)},
        plan_case{"fc16_one_register_goes_as_fc6", 16, 1, WORD_ORDER_NONE, 0, req_int(0x10005),
                  op::one_register, sent(0x0005)},
        plan_case{"text_word_order", 16, 4, WORD_ORDER_WORD, 0, req_text("AB"), op::registers,
                  sent(0x4142, 0, 0, 0)},
        plan_case{"text_none", 16, 4, WORD_ORDER_NONE, 0, req_text("AB"), op::registers,
                  sent(0x4241, 0, 0, 0)},
        plan_case{"text_to_fc6_one_register", 6, 1, WORD_ORDER_NONE, 0, req_text("ABCD"),
                  op::registers, sent(0x4241)},
        plan_case{"text_to_coil_incorrect_fc", 5, 1, WORD_ORDER_NONE, 0, req_text("AB"),
                  op::incorrect_fc, sent()},
        plan_case{"text_to_fc15_incorrect_fc", 15, 1, WORD_ORDER_NONE, 0, req_text("AB"),
                  op::incorrect_fc, sent()},
        plan_case{"bool_to_coil", 5, 1, WORD_ORDER_NONE, 0, req_bool(1), op::coil, sent(1)},
        plan_case{"int_to_coil_nonzero_is_on", 5, 1, WORD_ORDER_NONE, 0, req_int(7), op::coil,
                  sent(1)},
        plan_case{"int_to_coil_zero_is_off", 5, 1, WORD_ORDER_NONE, 0, req_int(0), op::coil,
                  sent(0)},
        plan_case{"bool_to_register_is_one", 6, 1, WORD_ORDER_NONE, 0, req_bool(1),
                  op::one_register, sent(0x0001)},
        plan_case{"bool_not_put_into_two", 16, 2, WORD_ORDER_NONE, 0, req_bool(1), op::none,
                  sent()},
        plan_case{"single_fc15_one_coil", 15, 1, WORD_ORDER_NONE, 0, req_bool(1), op::coils,
                  sent(1)},
        plan_case{"number_to_read_code_not_written", 3, 2, WORD_ORDER_NONE, 0, req_int(1), op::none,
                  sent()},
        plan_case{"number_to_text_length_not_written", 16, 3, WORD_ORDER_NONE, 0, req_int(1),
                  op::none, sent()}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(WritePlanText, FortyRegisterEntryWritesThirtyTwo) {
    mapdata_entry e{};
    e.fc = 16;
    e.data_length = 40;
    e.count = 1;
    const mbwrite_plan p = mbwrite_plan_single(e, req_text("0123456789"));
    ASSERT_EQ(p.op, op::registers);
    // A text write is capped at 32 registers, however long the entry is.
    EXPECT_EQ(p.quantity, 32);
    // The first character goes into the low byte: '0' is 0x30 and '1' is 0x31, giving 0x3130. Ten
    // characters fill five registers, and the last one checked below is zero padding.
    EXPECT_EQ(p.regs[0], 0x3130);
    EXPECT_EQ(p.regs[31], 0);
}

TEST(WritePlanText, NoRegistersWithLengthZero) {
    mapdata_entry e{};
    e.fc = 16;
    e.data_length = 0;
    e.count = 1;
    EXPECT_EQ(mbwrite_plan_single(e, req_text("AB")).quantity, 0);
    // A text with length zero still plans a registers write, of quantity 0, so the operation alone
    // does not tell whether there is something to send. A number gives none instead.
    EXPECT_EQ(mbwrite_plan_single(e, req_text("AB")).op, op::registers);
    EXPECT_EQ(mbwrite_plan_single(e, req_int(5)).op, op::none);
}

}  // namespace
