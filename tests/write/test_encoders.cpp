// Single values: a JSON value read as the entry's MQTT data type, unscaled
// and converted to its Modbus data type, as the request on the write queue.
// One table; each row is (types, scaling, input) -> what the request holds.
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "tests/write/write_support.h"
#include "write/single_write.h"

namespace {

using namespace write_test;

// What the queued request must hold; queued false: no request at all.
struct want {
    // The default stands for a refused value, which is why nothing() can return an empty
    // initializer.
    bool queued = false;
    std::int32_t type = 0;
    std::uint64_t bits = 0;  // flag, u32, the float's bits or u64, by type
    std::string text;
};

want nothing() {
    return {};
}
want flag(int v) {
    return {true, BOOL, static_cast<std::uint64_t>(v), {}};
}
want i32(std::int32_t v) {
    // The cast to 32 bits comes first so that a negative number is zero-extended: -13 becomes
    // 0xFFFFFFF3, the same as bits_of gives for the request's u32. A direct cast to 64 bits would
    // set the upper half as well and never match.
    return {true, INT, static_cast<std::uint32_t>(v), {}};
}
want u32(std::uint32_t v) {
    return {true, UINT, v, {}};
}
want f32(float v) {
    // Floats are compared by their bits, so a row demands the exact single, with no tolerance.
    return {true, FLOAT, std::bit_cast<std::uint32_t>(v), {}};
}
want i64(std::int64_t v) {
    // Only the bit pattern counts. I64_MIN therefore stands for 2^63 in the rows where the result
    // passes the top of the signed range.
    return {true, LONG, static_cast<std::uint64_t>(v), {}};
}
want u64(std::uint64_t v) {
    return {true, ULONG, v, {}};
}
want text(std::string v) {
    // bits is left at 0 because the test compares text and returns before it looks at bits.
    return {true, STRING, 0, std::move(v)};
}

// Rows fill this aggregate by position, so a new field belongs at the end with a default, like
// registers. The MQTT type comes before the Modbus type, the reverse of the order make_entry
// takes.
struct encode_case {
    const char *what;
    std::int32_t mqtt_type;
    std::int32_t modbus_type;
    // Writing inverts the scaling: the value sent to the device is (input - offset) / multiplier.
    double multiplier;
    double offset;
    // This is JSON source text, so a JSON string carries its own quotes: 25 is a number, \"25\" a
    // string.
    const char *input;  // the JSON value of the message
    want result;
    // It becomes the entry's data_length. Rows about the full 64-bit range set 4; rows that leave
    // it out get two registers.
    std::int32_t registers = 2;  // function code 16 with this many registers per value
};

// GoogleTest finds this operator when it prints a parameter, so a failing row shows its
// description instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const encode_case &c) {
    return os << c.what;
}

// Brings each numeric kind to one 64-bit pattern, built the same way as the bits of the want
// helpers, so a single comparison serves all types. It chooses the member by the request's own
// type, so that type has to be checked first.
std::uint64_t bits_of(const mbwrite_req &r) {
    switch (r.type) {
        case DATA_TYPE_BOOLEAN:
            return r.value.flag;
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
            return r.value.u32;
        case DATA_TYPE_FLOAT:
            return std::bit_cast<std::uint32_t>(r.value.f32);
        // Both 64-bit types end here, a signed one compared by its pattern. Text requests don't
        // get this far, as the test returns before.
        default:
            return r.value.u64;
    }
}

const std::string HUNDRED(100, 'x');
// The table below keeps a pointer into this string, so it must be defined before CASES and outlive
// the tests. Objects of one source file are initialized in the order of their definitions, which
// also makes HUNDRED ready here.
const std::string HUNDRED_JSON = "\"" + HUNDRED + "\"";
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// Expected for 1e400: the text is first limited to the largest double, and that is still beyond a
// single, so the conversion ends at infinity.
constexpr float INF = std::numeric_limits<float>::infinity();

// Worked rows: 128 with x10 +5 is 123 / 10 = 12.3, so 12; -126 gives -131 / 10 = -13.1, so -13.
// With x0.3, 2 / 0.3 = 6.67 becomes 6. For a float target, 11 with x2 +0.5 is 10.5, cut to 10,
// then 10 / 2 = 5.0. From a float, 7.9999999 prints with six decimals as 8.000000 and gives 8,
// while 7.990000 gives 7. 4294967298 is 2^32 + 2, so cutting it to 32 bits would write 2; the row
// demands that nothing is queued.
const encode_case CASES[] = {
    // Whole scaling works in integers, the quotient truncated toward zero.
    {"int 128 with x10 +5 is 12", INT, INT, 10, 5, "128", i32(12)},
    {"int -126 with x10 +5 is -13", INT, INT, 10, 5, "-126", i32(-13)},
    {"long keeps 64 bits", LONG, LONG, 1, 0, "-5000000000", i64(-5000000000), 4},
    {"whole scaling is exact beyond 2^53", LONG, LONG, 1, 0, "9007199254740993",
     i64(9007199254740993), 4},
    {"unsigned whole scaling is exact", ULONG, ULONG, 3, 0, "18014398509481987",
     u64(6004799503160662), 4},
    {"int to ulong: the signed result's bits", INT, ULONG, 1, 0, "-1", u64(U64_MAX)},
    {"long past the top is 2^63, held unsigned", LONG, LONG, 1, -1, "9223372036854775807",
     i64(I64_MIN), 4},
    {"long min / -1 is 2^63", LONG, LONG, -1, 0, "-9223372036854775808", i64(I64_MIN), 4},
    {"int beyond its registers is refused, not cut", LONG, INT, 1, 0, "4294967298", nothing()},
    // A fractional multiplier or offset switches to double, toward zero.
    {"x0.3: 2 is 6, never a division by 0", INT, INT, 0.3, 0, "2", i32(6)},
    {"fractional offset", INT, INT, 1, 0.5, "3", i32(2)},
    {"fractional to unsigned saturates at 0", INT, UINT, 0.5, 0, "-3", u32(0)},
    {"uint, fractional, scales below 0: 0", UINT, UINT, 0.5, 10, "3", u32(0)},
    // Unsigned whole scaling: unsigned arithmetic, wrapping ...
    {"uint whole: 3 - 5 wraps", UINT, UINT, 1, 5, "3", u32(4294967294u)},
    {"ulong whole: 3 - 5 wraps", ULONG, ULONG, 1, 5, "3", u64(U64_MAX - 1)},
    // ... except with a negative factor, which takes the double formula.
    {"uint, negative offset: double formula", UINT, UINT, 1, -10, "5", u32(15)},
    {"uint, negative multiplier to uint: 0", UINT, UINT, -2, 0, "10", u32(0)},
    {"uint, negative multiplier to int", UINT, INT, -2, 0, "10", i32(-5)},
    // A multiplier of 0 has no inverse: the value is not divided.
    {"multiplier 0, int", INT, INT, 0, 0, "42", i32(42)},
    {"multiplier 0, uint", UINT, UINT, 0, 2, "42", u32(40)},
    {"multiplier 0, float", FLOAT, FLOAT, 0, 0.5, "2.5", f32(2.0f)},
    {"multiplier 0, int to float", INT, FLOAT, 0, 0, "7", f32(7.0f)},
    // Float targets from integers: (t - o toward zero) / m.
    {"int 11, x2 +0.5 gives 5.0", INT, FLOAT, 2, 0.5, "11", f32(5.0f)},
    {"int to float takes the low 32 bits", LONG, FLOAT, 1, 0, "4294967297", f32(1.0f)},
    {"int to float, negative", INT, FLOAT, 1, 0, "-1", f32(-1.0f)},
    {"uint to float, below 0 is 0", UINT, FLOAT, 2, 5, "3", f32(0.0f)},
    {"float to float", FLOAT, FLOAT, 4, 1, "9", f32(2.0f)},
    // Float to integers passes through the "%lf" text.
    {"7.9999999 is 8", FLOAT, INT, 1, 0, "7.9999999", i32(8)},
    {"7.99 is 7", FLOAT, INT, 1, 0, "7.99", i32(7)},
    {"-12.7 is -12", FLOAT, INT, 1, 0, "-12.7", i32(-12)},
    {"12.9999996 is 13", FLOAT, LONG, 1, 0, "12.9999996", i64(13)},
    {"-1 to uint wraps", FLOAT, UINT, 1, 0, "-1", u32(4294967295u)},
    {"-5 to uint wraps", FLOAT, UINT, 1, 0, "-5", u32(4294967291u)},
    {"-1 to ulong wraps", FLOAT, ULONG, 1, 0, "-1", u64(U64_MAX)},
    {"float to int beyond the registers: refused", FLOAT, INT, 1, 0, "1e12", nothing()},
    {"float to long beyond the registers: refused", FLOAT, LONG, 1, 0, "\"-1e30\"", nothing(), 4},
    {"float to uint beyond the registers: refused", FLOAT, UINT, 1, 0, "1e12", nothing()},
    {"float scaled", FLOAT, INT, 0.1, 0, "12.34", i32(123)},
    // Reading the text: leading numbers, limits, what is no number.
    {"real 12.7 read as int is 12", INT, INT, 1, 0, "12.7", i32(12)},
    {"string 25 is the number 25", INT, INT, 1, 0, "\"25\"", i32(25)},
    {"leading number of a text", INT, INT, 1, 0, "\" +25abc\"", i32(25)},
    {"text without a number: dropped", INT, INT, 1, 0, "\"abc\"", nothing()},
    {"empty text: dropped", FLOAT, FLOAT, 1, 0, "\"\"", nothing()},
    // A number beyond the MQTT data type's range is refused, whatever the
    // registers would make of its limit.
    {"%d beyond 32 bits: refused", INT, INT, 1, 0, "99999999999", nothing()},
    {"%d below 32 bits: refused", INT, LONG, 1, 0, "-99999999999", nothing()},
    {"%d at its limit", INT, LONG, 1, 0, "-2147483648", i64(-2147483648)},
    {"%u -1 wraps", UINT, ULONG, 1, 0, "-1", u64(4294967295u)},
    {"%u beyond 32 bits: refused", UINT, ULONG, 1, 0, "99999999999", nothing()},
    {"%u at its limit", UINT, ULONG, 1, 0, "4294967295", u64(4294967295u)},
    {"%u one beyond, two registers: refused", UINT, UINT, 1, 0, "4294967296", nothing()},
    {"%u 1e20 as a number, two registers: refused", UINT, UINT, 1, 0, "1e20", nothing()},
    {"%u far below: refused", UINT, ULONG, 1, 0, "\"-5000000000\"", nothing()},
    {"%ld beyond 64 bits: refused", LONG, LONG, 1, 0, "\"99999999999999999999999\"", nothing(), 4},
    {"%lu beyond 64 bits: refused", ULONG, ULONG, 1, 0, "\"-99999999999999999999999\"", nothing(),
     4},
    {"%lu beyond 64 bits into a Float: refused", ULONG, FLOAT, 1, 0, "\"99999999999999999999999\"",
     nothing()},
    {"%ld stops at the exponent", LONG, LONG, 1, 0, "\"1e5\"", i64(1)},
    {"%lf beyond double: largest, then infinite single", FLOAT, FLOAT, 1, 0, "\"1e400\"", f32(INF)},
    {"%lf beyond double to int: refused", FLOAT, INT, 1, 0, "\"-1e400\"", nothing()},
    {"%lf beyond single: largest single", FLOAT, FLOAT, 1, 0, "3.4028235e38", f32(FLT_MAX)},
    {"%lf nan is no number", FLOAT, FLOAT, 1, 0, "\"nan\"", nothing()},
    {"%lf inf is no number", FLOAT, FLOAT, 1, 0, "\"-inf\"", nothing()},
    {"%lf hex is not read as hex", FLOAT, FLOAT, 1, 0, "\"0x10\"", f32(0.0f)},
    {"real keeps six decimals", FLOAT, FLOAT, 1, 0, "0.0000004", f32(0.0f)},
    {"a real of 108 characters keeps them all", FLOAT, FLOAT, 1e90, 0, "1e100", f32(1e10f)},
    {"true read as float", FLOAT, FLOAT, 1, 0, "true", f32(1.0f)},
    // Booleans: only true/1/false/0, in any case; never scaled.
    {"bool true", BOOL, BOOL, 1, 0, "true", flag(1)},
    {"bool 1", BOOL, BOOL, 1, 0, "1", flag(1)},
    {"bool TRUE", BOOL, BOOL, 1, 0, "\"TRUE\"", flag(1)},
    {"bool \"1\"", BOOL, BOOL, 1, 0, "\"1\"", flag(1)},
    {"bool False", BOOL, BOOL, 1, 0, "\"False\"", flag(0)},
    {"bool 0", BOOL, BOOL, 1, 0, "0", flag(0)},
    {"bool 2: nothing", BOOL, BOOL, 1, 0, "2", nothing()},
    {"bool 1.0 renders 1.000000: nothing", BOOL, BOOL, 1, 0, "1.0", nothing()},
    {"bool yes: nothing", BOOL, BOOL, 1, 0, "\"yes\"", nothing()},
    {"bool to int", BOOL, INT, 10, 5, "true", i32(1)},
    {"bool to ulong", BOOL, ULONG, 10, 5, "true", u64(1)},
    {"bool to float", BOOL, FLOAT, 10, 5, "true", f32(1.0f)},
    {"float 0.2 x10 to bool is 1", FLOAT, BOOL, 10, 0, "0.2", flag(1)},
    {"float 0 to bool", FLOAT, BOOL, 10, 0, "0", flag(0)},
    {"int to bool", INT, BOOL, 10, 0, "5", flag(1)},
    {"uint 0 to bool", UINT, BOOL, 10, 0, "0", flag(0)},
    // Text goes only to text; the request cuts it after 63 characters.
    {"100 characters cut to 63", STRING, STRING, 1, 0, HUNDRED_JSON.c_str(),
     text(HUNDRED.substr(0, 63))},
    {"a number as text", STRING, STRING, 1, 0, "42", text("42")},
    {"text to int", STRING, INT, 1, 0, "\"5\"", nothing()},
    {"text to float", STRING, FLOAT, 1, 0, "\"5\"", nothing()},
    {"text to bool", STRING, BOOL, 1, 0, "\"1\"", nothing()},
    {"int to text", INT, STRING, 1, 0, "5", nothing()},
    {"float to text", FLOAT, STRING, 1, 0, "5", nothing()},
    {"bool to text", BOOL, STRING, 1, 0, "true", nothing()},
    // Values that are no value.
    {"null", INT, INT, 1, 0, "null", nothing()},
    {"object", INT, INT, 1, 0, "{\"a\":1}", nothing()},
    {"array", INT, INT, 1, 0, "[1]", nothing()},
    {"unknown modbus type", INT, 9, 1, 0, "1", nothing()},
    {"unknown mqtt type", 9, INT, 1, 0, "1", nothing()},
};

// queue_fixture is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Encoders : public queue_fixture, public ::testing::WithParamInterface<encode_case> {};

// Each row runs the whole path: build an entry, hand it the parsed value, then take the request
// back off the queue. A refused value must leave the queue empty.
TEST_P(Encoders, QueueTheValue) {
    const encode_case &c = GetParam();
    // make_entry takes the Modbus type first. Both types are plain 32-bit integers, so swapping
    // them would still compile and quietly test the opposite conversion. The count stays 1, a
    // single value.
    entry_ptr e = make_entry(16, c.modbus_type, c.mqtt_type, c.registers);
    // make_entry presets a multiplier of 1, so the row's own value has to replace it, a multiplier
    // of 0 included.
    e->multiplier = c.multiplier;
    e->offset = c.offset;
    // The owner returned by json() is a temporary that lives until the end of this statement, long
    // enough for the call to read the value.
    writeValue2mb(e.get(), json(c.input).get());

    // The request is taken out before the queue is counted, so a remaining count above 0 means
    // that one value produced more than one request.
    std::unique_ptr<mbwrite_req> req = pop_request();
    // This checks both directions: a missing request and one that should have been refused. It
    // must stop the test, because the lines below dereference req when the row expects one.
    ASSERT_EQ(req != nullptr, c.result.queued);
    EXPECT_EQ(queued(), 0) << "one value, one request";
    if (!req) return;
    // The entry's id is 7, not 0, so a request whose id was never filled in fails here.
    EXPECT_EQ(req->id, e->id);
    // A wrong type ends the test, since the type decides which member of the value is meaningful
    // and how its bits are read.
    ASSERT_EQ(req->type, static_cast<std::uint32_t>(c.result.type));
    if (c.result.type == STRING) {
        EXPECT_EQ(std::string(req->value.text), c.result.text);
        // Building the string stops at the first zero byte, so anything left behind it would go
        // unnoticed. The loop demands zeros up to the end of the buffer: from byte 2 for "42", and
        // from byte 63 for the text that was cut, which proves its terminator.
        for (std::size_t i = c.result.text.size(); i < MBWRITE_TEXT_SIZE; ++i)
            EXPECT_EQ(req->value.text[i], 0) << "byte " << i;
        return;
    }
    // On failure both patterns are printed in hexadecimal, where wrapped or sign-extended values
    // are easier to recognize than in decimal.
    EXPECT_EQ(bits_of(*req), c.result.bits)
        << std::hex << "0x" << bits_of(*req) << " != 0x" << c.result.bits;
}

// Each row becomes its own test, numbered from Table/Encoders.QueueTheValue/0 in table order.
// Inserting a row shifts the numbers after it, which matters to a filter that selects a row by
// number.
INSTANTIATE_TEST_SUITE_P(Table, Encoders, ::testing::ValuesIn(CASES));

}  // namespace
