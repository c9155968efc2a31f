// Single values: registers as the poll cycle stores them, decoded for the
// MQTT data type, scaled, and published as the JSON value a subscriber sees.
#include <cmath>
#include <limits>

#include "codec/scaling.h"
#include "publish/decode.h"
#include "publish/scale.h"
#include "tests/publish/publish_support.h"

namespace {

using namespace publish_test;

// One row of the table: raw registers and settings in, JSON text out. Rows fill it by position, so
// a field added or moved here changes what the values in the rows mean, and the compiler can
// accept that silently: multiplier and offset are both doubles.
struct value_case {
    const char *what;
    std::int32_t data_type;
    std::int32_t word_order;
    // Nonzero swaps the two halves of a byte: the register 0x0010 is then published as 1.
    std::uint8_t nibble;
    std::vector<std::uint16_t> regs;  // their count is the registers per value
    std::int32_t mqtt_type;
    double multiplier;
    double offset;
    // The exact JSON text, quotes included. Signed integers appear as bare numbers, unsigned
    // integers and floats as JSON strings, floats with six decimals: -32768 but "32768" and
    // "123.400000".
    const char *json;  // the published value
};

// GoogleTest prints a parameter through this operator, so a failure names its row instead of
// dumping the bytes of the struct.
std::ostream &operator<<(std::ostream &os, const value_case &c) {
    return os << c.what;
}

// Runs one row through the two steps under test: reorder_value puts the bytes in order inside the
// entry, then scale_value decodes, scales and wraps the result. The settings go into the entry
// first, because both functions get them through it.
std::string published(const value_case &c) {
    // The register count becomes the data length, which selects the decoding. A Float of one
    // register is the upper half of a single: 0x4049 is read as 0x40490000, which is 3.140625. Two
    // registers make a whole single, four a double.
    auto e = make_entry(3, c.data_type, c.mqtt_type, static_cast<std::int32_t>(c.regs.size()));
    e->word_order = c.word_order;
    e->nibble_swap = c.nibble;
    // Whole numbers in both fields keep integer arithmetic, which wraps in 32 bits: 65535 * 100000
    // = 6553500000 becomes 2258532704. A fraction in either moves to floating point, which
    // saturates: 30000 * 1000000.5 gives 2147483647.
    e->multiplier = c.multiplier;
    e->offset = c.offset;
    // Copies the registers in host byte order, and the expected texts assume a little-endian host:
    // 0x0100 puts a zero byte first, which is why the Boolean row with that register expects
    // false.
    std::memcpy(e->raw, c.regs.data(), c.regs.size() * 2);
    // Works in place and takes its length in bytes, so it must come before scale_value. For
    // {0xFFFF, 0xFFFE}, DWORD takes the first register as the high half, 0xFFFFFFFE or -2; NONE
    // takes it as the low half, 0xFFFEFFFF or -65537.
    reorder_value(e.get(), e->raw, static_cast<int>(c.regs.size() * 2));
    return dump_owned(scale_value(e.get()));
}

// Serves the table through TEST_P and a plain TEST_F further down. GetParam() has a value in the
// TEST_P cases alone, so a TEST_F on this class must build its own entry.
class SingleValue : public publish_fixture, public ::testing::WithParamInterface<value_case> {};

TEST_P(SingleValue, Publishes) {
    EXPECT_EQ(published(GetParam()), GetParam().json);
}

// 0x7FF0000000000000 is +infinity, 0x7FF8000000000000 a NaN, 0x4341... 2^53 + 1
// needs 4 registers: listed least significant first under None.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    DecodeAndScale, SingleValue,
    ::testing::Values(
        // integers, signed and unsigned, by word order
        value_case{"int32 double-word", INT, DWORD, 0, {0xFFFF, 0xFFFE}, LONG, 1, 0, "-2"},
        value_case{"int32 none", INT, NONE, 0, {0xFFFF, 0xFFFE}, LONG, 1, 0, "-65537"},
        value_case{"int32 dword-frame", INT, DFRAME, 0, {0x3412, 0x7856}, LONG, 1, 0, "305419896"},
        value_case{"int16 as uint", INT, NONE, 0, {0x8000}, UINT, 1, 0, "\"32768\""},
        value_case{"int16 as int", INT, NONE, 0, {0x8000}, INT, 1, 0, "-32768"},
        value_case{"int16 word order", INT, WORD, 0, {0x0080}, INT, 1, 0, "-32768"},
        value_case{"int16 nibble swap", UINT, NONE, 1, {0x0010}, INT, 1, 0, "1"},
        value_case{"uint32 as int64", UINT, NONE, 0, {0xFFFF, 0xFFFF}, LONG, 1, 0, "4294967295"},
        value_case{"int64 quad-word", LONG, QUAD, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}, LONG, 1, 0,
                   "-2"},
        value_case{"uint64 top bit", ULONG, NONE, 0, {0, 0, 0, 0x8000}, ULONG, 1, 0,
                   "\"9223372036854775808\""},
        value_case{"quad-word on two registers is none", INT, QUAD, 0, {0xFFFF, 0xFFFE}, LONG, 1, 0,
                   "-65537"},
        // scaling without fraction: 32-bit results wrap, 64-bit ones do not
        value_case{"uint offset below 0 becomes 0", UINT, NONE, 0, {5}, UINT, 1, -10, "\"5\""},
        value_case{"uint32 wraps", UINT, NONE, 0, {0xFFFF}, UINT, 100000, 0, "\"2258532704\""},
        value_case{"uint64 holds it", UINT, NONE, 0, {0xFFFF}, ULONG, 100000, 0, "\"6553500000\""},
        value_case{"int32 wraps", INT, NONE, 0, {30000}, INT, 100000, 0, "-1294967296"},
        value_case{"int64 holds it", INT, NONE, 0, {30000}, LONG, 100000, 0, "3000000000"},
        value_case{"int offset", INT, NONE, 0, {0xFFFF}, INT, 3, -7, "-10"},
        value_case{"int64 of a 64-bit source keeps its low word in int32", LONG, NONE, 0,
                   {0x0005, 0x0000, 0x0001, 0x0000}, INT, 1, 0, "5"},
        // scaling with fraction: one fused multiply-add, truncated, saturated
        value_case{"frac truncates", INT, NONE, 0, {7}, INT, 2.5, 0, "17"},
        value_case{"frac truncates toward zero", INT, NONE, 0, {0xFFF9}, INT, 2.5, 0, "-17"},
        value_case{"tenth as int", INT, NONE, 0, {1234}, INT, 0.1, 0, "123"},
        value_case{"tenth as float", INT, NONE, 0, {1234}, FLOAT, 0.1, 0, "\"123.400000\""},
        value_case{"fraction in the offset only", INT, NONE, 0, {10}, INT, 1, 0.5, "10"},
        value_case{"int32 saturates", INT, NONE, 0, {30000}, INT, 1000000.5, 0, "2147483647"},
        value_case{"uint32 saturates at 0", INT, NONE, 0, {5}, UINT, 1, -10.5, "\"0\""},
        value_case{"uint32 saturates at max", UINT, NONE, 0, {60000}, UINT, 100000.5, 0,
                   "\"4294967295\""},
        value_case{"fused multiply-add rounds once", LONG, NONE, 0, {0x0001, 0x0000, 0x0000, 0x0010},
                   LONG, 1.5, -0.5, "6755399441055745"},
        value_case{"fused multiply-add in float", FLOAT, NONE, 0, {0x0001, 0x0000, 0x0000, 0x4330},
                   FLOAT, 1.5, -0.5, "\"6755399441055745.000000\""},
        value_case{"uint64 frac", ULONG, NONE, 0, {0xFFFF}, ULONG, 0.5, 0, "\"32767\""},
        // floats from 1, 2 and 4 registers
        value_case{"float double-word", FLOAT, DWORD, 0, {0x4148, 0x0000}, FLOAT, 1, 0,
                   "\"12.500000\""},
        value_case{"float one register", FLOAT, NONE, 0, {0xC000}, FLOAT, 1, 0, "\"-2.000000\""},
        value_case{"float one register pi", FLOAT, NONE, 0, {0x4049}, FLOAT, 1, 0,
                   "\"3.140625\""},
        value_case{"double quad-word", FLOAT, QUAD, 0, {0x4029, 0, 0, 0}, FLOAT, 2, 1,
                   "\"26.000000\""},
        value_case{"float to int truncates", FLOAT, DWORD, 0, {0xC148, 0x0000}, INT, 1, 0, "-12"},
        value_case{"float to uint below 0", FLOAT, DWORD, 0, {0xC148, 0x0000}, UINT, 1, 0,
                   "\"0\""},
        value_case{"infinity to int64", FLOAT, QUAD, 0, {0x7FF0, 0, 0, 0}, LONG, 1, 0,
                   "9223372036854775807"},
        value_case{"minus infinity to int64", FLOAT, QUAD, 0, {0xFFF0, 0, 0, 0}, LONG, 1, 0,
                   "-9223372036854775808"},
        value_case{"infinity to uint64", FLOAT, QUAD, 0, {0x7FF0, 0, 0, 0}, ULONG, 1, 0,
                   "\"18446744073709551615\""},
        value_case{"NaN to int", FLOAT, QUAD, 0, {0x7FF8, 0, 0, 0}, LONG, 1, 0, "0"},
        value_case{"NaN to uint", FLOAT, QUAD, 0, {0x7FF8, 0, 0, 0}, ULONG, 1, 0, "\"0\""},
        // integers pass through single precision on their way to Float
        value_case{"int to float via single", INT, NONE, 0, {0x0001, 0x0100}, FLOAT, 1, 0,
                   "\"16777216.000000\""},
        value_case{"uint to float", UINT, DWORD, 0, {0xFFFF, 0xFFFF}, FLOAT, 1, 0,
                   "\"4294967296.000000\""},
        // Boolean results test bits
        value_case{"boolean tests the low byte", BOOL, NONE, 0, {0x0100}, BOOL, 1, 0, "false"},
        value_case{"integer to boolean tests all bits", INT, NONE, 0, {0x0100}, BOOL, 1, 0, "true"},
        value_case{"zero to boolean", INT, NONE, 0, {0, 0}, BOOL, 1, 0, "false"},
        value_case{"float minus zero is true", FLOAT, NONE, 0, {0x8000}, BOOL, 1, 0, "true"},
        value_case{"boolean to int", BOOL, NONE, 0, {0x00FF}, INT, 5, 1, "6"},
        value_case{"boolean to float", BOOL, NONE, 0, {0x0001}, FLOAT, 1, 0, "\"1.000000\""},
        value_case{"unknown mqtt type is boolean", INT, NONE, 0, {2}, 9, 1, 0, "true"},
        value_case{"unknown modbus type is boolean", 9, NONE, 0, {0x0200}, INT, 1, 0, "0"},
        // text sources give nothing numeric; numbers give a flag as text
        value_case{"string to int", STRING, NONE, 0, {0x4142}, INT, 1, 0, "0"},
        value_case{"string to float", STRING, NONE, 0, {0x4142}, FLOAT, 1, 0, "\"0.000000\""},
        value_case{"number to string", INT, NONE, 0, {0x0001}, STRING, 1, 0, "\"\\u0001\""},
        value_case{"zero to string", INT, NONE, 0, {0x0100}, STRING, 1, 0, "\"\""}));
// clang-format on

// Strings: the poll cycle's text rules, then the copy.
struct text_case {
    std::int32_t word_order;
    std::uint8_t nibble;
    const char *json;
};

// What a failure report shows of the case.
void PrintTo(const text_case &c, std::ostream *os) {
    *os << "order " << c.word_order << (c.nibble ? ", nibbles swapped" : "");
}

// As with SingleValue, the TEST_F cases on this class have no parameter and must not call
// GetParam().
class StringValue : public publish_fixture, public ::testing::WithParamInterface<text_case> {};

TEST_P(StringValue, FollowsTheByteRules) {
    // Three registers holding the wire bytes of ABCDEF.
    auto e = make_entry(3, STRING, STRING, 3);
    // Both settings are in place before store_text receives the entry, since the text rules belong
    // to storing and not to the later copy.
    e->word_order = GetParam().word_order;
    e->nibble_swap = GetParam().nibble;
    store_text(*e, {0x4142, 0x4344, 0x4546});
    EXPECT_EQ(dump_owned(scale_value(e.get())), GetParam().json);
}

// Of the orders listed, WORD is the one that swaps the bytes within a register; DWORD must give
// the same text as NONE.
INSTANTIATE_TEST_SUITE_P(Texts, StringValue,
                         ::testing::Values(text_case{NONE, 0, "\"BADCFE\""},
                                           text_case{WORD, 0, "\"ABCDEF\""},
                                           text_case{DWORD, 0, "\"BADCFE\""},
                                           text_case{WORD, 1, "\"\\u0014$4DTd\""}));

// Under WORD the registers give the bytes A, B, 0, C, D, E. The text ends at the zero, so the
// three letters after it must not appear.
TEST_F(StringValue, StopsAtTheFirstZeroByteAndAt64Bytes) {
    auto e = make_entry(3, STRING, STRING, 3);
    e->word_order = WORD;
    store_text(*e, {0x4142, 0x0043, 0x4445});
    EXPECT_EQ(dump_owned(scale_value(e.get())), "\"AB\"");

    // 32 registers of 2 bytes make 64 bytes with no zero among them, so the length limit alone has
    // to end the text. The bytes are written straight to raw, without store_text.
    auto full = make_entry(3, STRING, STRING, 32);
    std::memset(full->raw, 'x', MAPDATA_VALUE_SIZE);
    EXPECT_EQ(dump_owned(scale_value(full.get())), "\"" + std::string(64, 'x') + "\"");
}

// The bytes FE and FF occur nowhere in UTF-8, so no JSON string can be made and the result is
// null, not an empty string. Callers of scale_value have to expect that.
TEST_F(StringValue, InvalidUtf8GivesNoValue) {
    auto e = make_entry(3, STRING, STRING, 1);
    store_text(*e, {0xFFFE});
    EXPECT_EQ(scale_value(e.get()), nullptr);
    // Non-ASCII text that is valid UTF-8 stays as it is.
    store_text(*e, {0xA9C3});
    // 0xA9C3 is stored low byte first, as C3 A9, the UTF-8 form of U+00E9. Reusing the entry also
    // shows that the earlier failure leaves nothing behind.
    EXPECT_EQ(dump_owned(scale_value(e.get())), "\"\xC3\xA9\"");
}

// Numeric sources are decoded from 1, 2 or 4 registers; three match none of these. Each entry gets
// a value beforehand, so that a result that was written can be told from one that was left alone.
TEST_F(SingleValue, ANumericSourceOfThreeRegistersHasNoRule) {
    // Integer sources give 0; a Float source and the Boolean target keep
    // what they had.
    auto e = make_entry(3, INT, LONG, 3);
    // With 99 here and 7 in raw, a result of 0 proves that the decoder wrote it: a skipped write
    // would show 99, a decoded register 7.
    e->value.i64 = 99;
    e->raw[0] = 7;
    EXPECT_EQ(dump_owned(scale_value(e.get())), "0");
    auto f = make_entry(3, FLOAT, FLOAT, 3);
    f->value.f64 = 2.5;
    f->raw[0] = 7;
    EXPECT_EQ(dump_owned(scale_value(f.get())), "\"2.500000\"");
    auto b = make_entry(3, INT, BOOL, 3);
    b->value.flag = 1;
    EXPECT_EQ(dump_owned(scale_value(b.get())), "true");
    // A Boolean source still has its one-byte rule.
    auto k = make_entry(1, BOOL, INT, 3);
    // One byte is enough for a Boolean source, so the length of three registers does not matter
    // and the result is 1.
    k->raw[0] = 1;
    EXPECT_EQ(dump_owned(scale_value(k.get())), "1");
}

// The array index is the type code, so this also pins the numeric order of the data types. The
// codes 7 and -1 lie just outside the range on either side, and both must give a name rather than
// read past a table.
TEST(Decoders, DataTypeNames) {
    const char *expected[] = {"bool", "int", "uint", "float", "long int", "ulong int", "string"};
    for (std::int32_t code = 0; code < 7; ++code)
        EXPECT_STREQ(data_type_name(code), expected[code]);
    EXPECT_STREQ(data_type_name(7), "unknown");
    EXPECT_STREQ(data_type_name(-1), "unknown");
}

// The decoders return nothing to compare, so for them the check is that the calls come back at
// all. scale_value answers null, as it does for text that is not UTF-8.
TEST(Decoders, NullEntriesDoNothing) {
    mbdata2mqtt_bool(nullptr);
    mbdata2mqtt_float(nullptr);
    mbdata2mqtt_int(nullptr);
    mbdata2mqtt_uint(nullptr);
    mbdata2mqtt_string(nullptr);
    EXPECT_EQ(scale_value(nullptr), nullptr);
}

}  // namespace
