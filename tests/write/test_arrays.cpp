// Array writes: a JSON array becomes the raw data of the whole run, each
// element converted like a single value and placed with the entry's word
// order and nibble swap; one request per message, or none at all.
#include <bit>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/write/write_support.h"
#include "write/array_write.h"

namespace {

using namespace write_test;

// CASES fills these fields by position, so a field added or moved here shifts the meaning of the
// rows.
struct array_case {
    const char *what;
    std::uint32_t fc;
    // Registers per element, so element i starts at register i * data_length: with 2 per float,
    // [12.5, -2] puts -2 at registers 2 and 3. Under function code 15 the rows use 1, and each
    // element takes one byte.
    std::int32_t data_length;
    std::int32_t count;
    std::int32_t modbus_type;
    std::int32_t mqtt_type;
    // NONE puts the low half first: 1.5 is 0x3FC00000 and gives 0x0000, 0x3FC0. DFRAME turns
    // 287454020, which is 0x11223344, into 0x2211, 0x4433.
    std::int32_t word_order;
    // When set, the two hex digits of each byte change places: 4779 is 0x12AB and is expected as
    // 0x21BA.
    std::uint8_t nibble;
    // Undone before storing: the offset is subtracted first, then the quotient is cut toward zero.
    // With 10 and 5, 128 gives 123 / 10 = 12 (0x000C) and -126 gives -131 / 10 = -13 (0xFFF3).
    double multiplier;
    double offset;
    const char *input;  // the JSON value of the message
    bool queued;
    // Registers (fc 16) or coil bytes (fc 15) from the start of the data; the
    // rest must be zero.
    std::vector<std::uint16_t> data;
};

// googletest finds this through the argument's namespace when it prints a parameter. Without it a
// failing row would show as raw bytes, and the test's name holds just an index.
std::ostream &operator<<(std::ostream &os, const array_case &c) {
    return os << c.what;
}

// Has to stay above CASES, which copies it while being built: objects at namespace scope are
// constructed in order of definition. The same goes for HUNDRED_TEXTS, whose character pointer a
// row keeps.
const std::vector<std::uint16_t> NO_DATA;

// A string array of 100 texts of 10 registers each: element 99 ends at byte 2000.
const std::string HUNDRED_TEXTS = [] {
    std::string s = "[";
    // One character per text is enough: the refusal comes from the 20 bytes configured per
    // element, 99 * 20 + 20 = 2000, not from the text's length.
    for (int i = 0; i < 100; ++i) s += i ? ",\"t\"" : "\"t\"";
    return s + "]";
}();

// One row per case reads best; the formatter would give every field a line.
// clang-format off
const array_case CASES[] = {
    {"float singles, low half first", 16, 2, 3, FLOAT, FLOAT, NONE, 0, 1, 0, "[1.5, 2, \"3\"]", true,
     {0x0000, 0x3FC0, 0x0000, 0x4000, 0x0000, 0x4040}},
    {"float singles, double word", 16, 2, 2, FLOAT, FLOAT, DWORD, 0, 1, 0, "[12.5, -2]", true,
     {0x4148, 0x0000, 0xC000, 0x0000}},
    {"one-register float is the upper half", 16, 1, 2, FLOAT, FLOAT, NONE, 0, 1, 0,
     "[3.140625, -2]", true, {0x4049, 0xC000}},
    {"float doubles", 16, 4, 2, FLOAT, FLOAT, NONE, 0, 1, 0, "[1.5, 0]", true,
     {0x0000, 0x0000, 0x0000, 0x3FF8, 0, 0, 0, 0}},
    {"dword-frame reverses the four bytes", 16, 2, 2, UINT, UINT, DFRAME, 0, 1, 0,
     "[287454020, 1]", true, {0x2211, 0x4433, 0x0000, 0x0100}},
    {"double word exchanges the halves", 16, 2, 2, INT, INT, DWORD, 0, 1, 0, "[-2, 5]", true,
     {0xFFFF, 0xFFFE, 0x0000, 0x0005}},
    {"word exchanges register bytes", 16, 1, 2, INT, INT, WORD, 0, 1, 0, "[4660, 1]", true,
     {0x3412, 0x0100}},
    {"nibble swap", 16, 1, 2, INT, INT, NONE, 1, 1, 0, "[4779, 0]", true, {0x21BA, 0x0000}},
    {"four registers, sign-extended int", 16, 4, 2, INT, INT, NONE, 0, 1, 0, "[-2, 1]", true,
     {0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF, 0x0001, 0, 0, 0}},
    {"four registers, zero-extended uint", 16, 4, 2, UINT, UINT, NONE, 0, 1, 0,
     "[4294967294, 1]", true, {0xFFFE, 0xFFFF, 0x0000, 0x0000, 0x0001, 0, 0, 0}},
    {"quad word reverses the registers", 16, 4, 2, LONG, LONG, QUAD, 0, 1, 0,
     "[281483566841860, 0]", true, {0x0001, 0x0002, 0x0003, 0x0004, 0, 0, 0, 0}},
    {"one register at both ends of its range", 16, 1, 2, INT, INT, NONE, 0, 1, 0,
     "[-32768, 65535]", true, {0x8000, 0xFFFF}},
    {"elements are scaled like single values", 16, 1, 2, INT, INT, NONE, 0, 10, 5,
     "[128, -126]", true, {0x000C, 0xFFF3}},
    {"float elements to integers pass through %lf", 16, 1, 2, INT, FLOAT, NONE, 0, 1, 0,
     "[7.9999999, -1]", true, {0x0008, 0xFFFF}},
    {"text, word order word", 16, 2, 2, STRING, STRING, WORD, 0, 1, 0, "[\"AB\", \"CDEF\"]", true,
     {0x4142, 0x0000, 0x4344, 0x4546}},
    {"text, host order", 16, 2, 2, STRING, STRING, NONE, 0, 1, 0, "[\"AB\", \"CDEFG\"]", true,
     {0x4241, 0x0000, 0x4443, 0x4645}},
    {"text, nibble swap", 16, 1, 2, STRING, STRING, WORD, 1, 1, 0, "[\"AB\", \"\"]", true,
     {0x1424, 0x0000}},
    {"boolean in one register is 0 or 1", 16, 1, 2, BOOL, BOOL, NONE, 0, 1, 0, "[true, false]",
     true, {0x0001, 0x0000}},
    {"coils", 15, 1, 4, BOOL, BOOL, NONE, 0, 1, 0, "[true, 0, \"FALSE\", 1]", true, {1, 0, 0, 1}},
    {"coils from numbers: not zero is on", 15, 1, 3, INT, INT, NONE, 0, 1, 0, "[5, 0, -1]", true,
     {1, 0, 1}},
    {"coils from floats", 15, 1, 2, FLOAT, FLOAT, NONE, 0, 1, 0, "[0.5, 0]", true, {1, 0}},
    {"text to coils is not stored", 15, 1, 2, STRING, STRING, NONE, 0, 1, 0, "[\"a\", \"b\"]",
     true, {0, 0}},
    // Whatever fails, nothing is written.
    {"two elements for three", 16, 2, 3, FLOAT, FLOAT, NONE, 0, 1, 0, "[1, 2]", false, NO_DATA},
    {"not an array", 16, 2, 3, FLOAT, FLOAT, NONE, 0, 1, 0, "7", false, NO_DATA},
    {"one element", 16, 2, 3, FLOAT, FLOAT, NONE, 0, 1, 0, "[1]", false, NO_DATA},
    {"a null element", 16, 2, 3, FLOAT, FLOAT, NONE, 0, 1, 0, "[1, null, 3]", false, NO_DATA},
    {"an object element", 16, 2, 2, FLOAT, FLOAT, NONE, 0, 1, 0, "[1, {}]", false, NO_DATA},
    {"a bad boolean", 15, 1, 4, BOOL, BOOL, NONE, 0, 1, 0, "[true, 2, 0, 1]", false, NO_DATA},
    {"a text that is no number", 16, 1, 2, INT, INT, NONE, 0, 1, 0, "[1, \"x\"]", false,
     NO_DATA},
    {"int to text", 16, 2, 2, STRING, INT, NONE, 0, 1, 0, "[1, 2]", false, NO_DATA},
    {"text to float", 16, 2, 2, FLOAT, STRING, NONE, 0, 1, 0, "[\"1\", \"2\"]", false, NO_DATA},
    {"text ending at byte 2000", 16, 10, 100, STRING, STRING, NONE, 0, 1, 0,
     HUNDRED_TEXTS.c_str(), false, NO_DATA},
    {"boolean in two registers", 16, 2, 2, BOOL, BOOL, NONE, 0, 1, 0, "[1, 0]", false, NO_DATA},
    {"number in three registers", 16, 3, 2, INT, INT, NONE, 0, 1, 0, "[1, 0]", false, NO_DATA},
    {"number in no register", 16, 0, 2, INT, INT, NONE, 0, 1, 0, "[1, 0]", false, NO_DATA},
    {"function code 3", 3, 1, 2, INT, INT, NONE, 0, 1, 0, "[1, 0]", false, NO_DATA},
    {"a long beyond two registers is refused", 16, 2, 2, LONG, LONG, NONE, 0, 1, 0,
     "[4294967298, 3]", false, NO_DATA},
};
// clang-format on

class ArrayWrites : public queue_fixture, public ::testing::WithParamInterface<array_case> {};

TEST_P(ArrayWrites, QueueTheRun) {
    const array_case &c = GetParam();
    entry_ptr e = make_entry(c.fc, c.modbus_type, c.mqtt_type, c.data_length, c.count);
    e->word_order = c.word_order;
    e->nibble_swap = c.nibble;
    e->multiplier = c.multiplier;
    e->offset = c.offset;
    writeArray2mb(e.get(), json(c.input).get());

    // Taken off before counting, so a count of 0 below means that this was the sole request.
    std::unique_ptr<mbwrite_req> req = pop_request();
    ASSERT_EQ(req != nullptr, c.queued);
    EXPECT_EQ(queued(), 0) << "one request per message";
    if (!req) return;
    EXPECT_EQ(req->id, e->id);
    std::vector<std::uint16_t> got;
    // Coils sit one per byte, registers one per 16-bit word. Widening the bytes lets one
    // comparison serve both layouts.
    if (c.fc == 15) {
        const std::uint8_t *bytes = req->array_bytes();
        got.assign(bytes, bytes + MBWRITE_ARRAY_SIZE);
    } else {
        got.assign(std::begin(req->array_data), std::end(req->array_data));
    }
    std::vector<std::uint16_t> expected = c.data;
    // Pads the row with zeros to the length of the whole buffer, so a write past the run fails
    // too: {1, 0, 0, 1} demands zero in each byte from index 4 on.
    expected.resize(got.size(), 0);
    EXPECT_EQ(got, expected);
}

// Each row becomes a test of its own, numbered from 0 by its position, so inserting a row
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, ArrayWrites, ::testing::ValuesIn(CASES));

using ArrayText = queue_fixture;

// The text check counts the registers per value as configured; a String
// element that fits is placed whole, one that ends at byte 2000 is refused.
TEST_F(ArrayText, ElementsUpToByte1999ArePlaced) {
    // Each element takes 20 bytes: element 98 covers bytes 1960 to 1979, element 99 bytes 1980 to
    // 1999.
    entry_ptr e = make_entry(16, STRING, STRING, 10, 100);
    std::uint8_t data[MBWRITE_ARRAY_SIZE] = {};
    // Converts single elements directly, because in a whole array the refusal of element 99 would
    // hide that element 98 was placed.
    EXPECT_EQ(value2mbdataArray(e.get(), 98, "last", data), 0);
    EXPECT_EQ(std::memcmp(data + 1960, "last", 4), 0);
    EXPECT_EQ(value2mbdataArray(e.get(), 99, "x", data), -1);
    // Element 99 begins at this byte; a 0 here shows that the refused text was not copied to its
    // place.
    EXPECT_EQ(data[1980], 0);
}

}  // namespace
