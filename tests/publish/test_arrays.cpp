// Array entries: elements cut from the data of one read, decoded, scaled and
// published as a JSON array; never more elements than one read returns.
#include "codec/scaling.h"
#include "publish/array_values.h"
#include "publish/scale.h"
#include "tests/publish/publish_support.h"

namespace {

using namespace publish_test;

// Feeds register and bit data through the array builders and checks the JSON they produce. A table
// row becomes an entry holding its read data, build_json_array adds the value member to an empty
// object, and the dumped text is compared with the row's expectation. The remaining tests go below
// that level: they check how many elements one read yields, how a single element is cut, reordered
// and padded, and what the decoders do with null arguments.
struct array_case {
    const char *what;
    std::uint32_t fc;
    std::int32_t data_type;
    std::int32_t mqtt_type;
    std::int32_t k;      // registers per value
    std::int32_t count;  // values
    std::int32_t word_order;
    std::uint8_t nibble;
    double multiplier;
    double offset;
    std::vector<std::uint16_t> data;  // registers as read, or one item per bit
    const char *json;                 // the value member, "<none>" when absent
};

// GoogleTest prints a parameter through this operator, so a failing row is reported by its
// description.
std::ostream &operator<<(std::ostream &os, const array_case &c) {
    return os << c.what;
}

entry_ptr array_entry(const array_case &c) {
    auto e = make_entry(c.fc, c.data_type, c.mqtt_type, c.k, c.count);
    e->word_order = c.word_order;
    e->nibble_swap = c.nibble;
    e->multiplier = c.multiplier;
    e->offset = c.offset;
    // Function codes 1 and 2 read bits, so each item is narrowed to one byte; for the other codes
    // the items are whole registers.
    if (c.fc == 1 || c.fc == 2)
        store_bits(*e, std::vector<std::uint8_t>(c.data.begin(), c.data.end()));
    else
        store_array_registers(*e, c.data);
    return e;
}

// The value member as build_json_array adds it to a message object.
std::string value_member(mapdata_entry *e) {
    dravink::json_ptr object(json_object());
    // The last argument selects the fractional path. A multiplier of 2.5 or an offset of -0.5 sets
    // it, while 10 and 0 leave it clear. With 2.5, register 7 gives 17.5 and is published as 17,
    // and 0xFFF9 (-7) gives -17: both are cut toward zero.
    build_json_array(e, object.get(), "value",
                     has_fraction(e->multiplier) || has_fraction(e->offset));
    const json_t *value = json_object_get(object.get(), "value");
    return value ? dump(value) : "<none>";
}

// The TEST_F cases below use this class too. They run without a parameter and must not call
// GetParam.
class ArrayValue : public publish_fixture, public ::testing::WithParamInterface<array_case> {};

// Row "floats scaled by fma" as an example: a single register is the upper half of a float, so
// 0x3F80 is 1.0 and 1.0 * 10 + 0.25 gives "10.250000". In "bits as 16-bit integers" an element
// joins its own byte with the next one, 1 + 256 = 257, but the last has no next byte and stays 1.
TEST_P(ArrayValue, Publishes) {
    auto e = array_entry(GetParam());
    EXPECT_EQ(value_member(e.get()), GetParam().json);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Elements, ArrayValue,
    ::testing::Values(
        array_case{"integers", 3, INT, INT, 1, 3, NONE, 0, 1, 0, {1, 0xFFFF, 3}, "[1, -1, 3]"},
        array_case{"floats double-word", 3, FLOAT, FLOAT, 2, 2, DWORD, 0, 1, 0,
                   {0x3F80, 0x0000, 0x4000, 0x0000}, R"(["1.000000", "2.000000"])"},
        array_case{"floats none are tiny", 3, FLOAT, FLOAT, 2, 2, NONE, 0, 1, 0,
                   {0x3F80, 0x0000, 0x4000, 0x0000}, R"(["0.000000", "0.000000"])"},
        array_case{"floats scaled by fma", 4, FLOAT, FLOAT, 1, 2, NONE, 0, 10, 0.25,
                   {0x3F80, 0xC000}, R"(["10.250000", "-19.750000"])"},
        array_case{"doubles quad-word", 3, FLOAT, FLOAT, 4, 1, QUAD, 0, 1, 0,
                   {0x4029, 0, 0, 0}, R"(["12.500000"])"},
        array_case{"word order per element", 3, INT, LONG, 2, 2, DWORD, 0, 1, 0,
                   {0xFFFF, 0xFFFE, 0x0001, 0x0000}, "[-2, 65536]"},
        array_case{"nibble swap per element", 3, UINT, UINT, 1, 2, NONE, 1, 1, 0, {0x0010, 0x00F0},
                   R"(["1", "15"])"},
        array_case{"coils", 1, BOOL, BOOL, 1, 4, NONE, 0, 1, 0, {1, 0, 0, 1},
                   "[true, false, false, true]"},
        array_case{"discrete inputs as integers", 2, BOOL, INT, 1, 3, NONE, 0, 1, 0, {1, 0, 1},
                   "[1, 0, 1]"},
        array_case{"words taken as read", 3, BOOL, BOOL, 2, 2, DWORD, 1, 1, 0, {0, 1, 0, 0},
                   "[true, false]"},
        array_case{"registers as booleans test all bits", 3, INT, BOOL, 1, 2, WORD, 0, 1, 0,
                   {0x0100, 0}, "[true, false]"},
        array_case{"unsigned elements are 64-bit", 3, UINT, UINT, 1, 2, NONE, 0, 100000, 0,
                   {65535, 1}, R"(["6553500000", "100000"])"},
        array_case{"integer elements are 64-bit", 3, INT, INT, 1, 1, NONE, 0, 100000, 0, {30000},
                   "[3000000000]"},
        array_case{"integer frac", 3, INT, INT, 1, 2, NONE, 0, 2.5, 0, {7, 0xFFF9}, "[17, -17]"},
        array_case{"unsigned frac saturates at 0", 3, INT, ULONG, 1, 1, NONE, 0, 1, -0.5, {0},
                   R"(["0"])"},
        array_case{"float to int", 3, FLOAT, LONG, 2, 1, DWORD, 0, 1, 0, {0xC148, 0}, "[-12]"},
        array_case{"int to float via single", 3, INT, FLOAT, 2, 1, NONE, 0, 1, 0, {0x0001, 0x0100},
                   R"(["16777216.000000"])"},
        array_case{"strings under word", 3, STRING, STRING, 1, 2, WORD, 0, 1, 0, {0x4142, 0x4344},
                   R"(["AB", "CD"])"},
        array_case{"strings under none", 4, STRING, STRING, 1, 2, NONE, 0, 1, 0, {0x4142, 0x4344},
                   R"(["BA", "DC"])"},
        array_case{"strings with nibble swap", 3, STRING, STRING, 2, 1, WORD, 1, 1, 0,
                   {0x4142, 0x4300}, R"(["\u0014$4"])"},
        array_case{"a bad text element is left out", 3, STRING, STRING, 1, 3, WORD, 0, 1, 0,
                   {0x4142, 0xFF41, 0x4344}, R"(["AB", "CD"])"},
        array_case{"number as text flags", 3, INT, STRING, 1, 2, NONE, 0, 1, 0, {0x0005, 0x0500},
                   R"(["\u0001", ""])"},
        array_case{"no text from bits", 2, STRING, STRING, 1, 2, NONE, 0, 1, 0, {1, 1}, "<none>"},
        array_case{"no text from coils", 1, BOOL, STRING, 1, 2, NONE, 0, 1, 0, {1, 1}, "<none>"},
        // A bit element of a numeric type reads the bytes from its bit on,
        // but never the bits the read did not return.
        array_case{"bits as 16-bit integers", 1, INT, INT, 1, 3, NONE, 0, 1, 0, {1, 1, 1},
                   "[257, 257, 1]"},
        // Registers per value other than 1, 2 or 4: numbers give 0.
        array_case{"three registers as integers", 3, INT, INT, 3, 2, NONE, 0, 1, 5,
                   {1, 2, 3, 4, 5, 6}, "[5, 5]"},
        array_case{"three registers as floats", 3, FLOAT, FLOAT, 3, 1, NONE, 0, 1, 0, {1, 2, 3},
                   R"(["0.000000"])"},
        array_case{"three registers of text", 3, STRING, STRING, 3, 2, WORD, 0, 1, 0,
                   {0x4142, 0x4300, 0, 0x5859, 0x5A00, 0}, R"(["ABC", "XYZ"])"},
        array_case{"no registers at all", 3, INT, INT, 0, 3, NONE, 0, 1, 0, {}, "[]"}));
// clang-format on

// How many elements one read covers: 125 registers or 2000 bits at most.
struct count_case {
    std::uint32_t fc;
    // Registers per value. It limits only register reads: with function code 2 and k 2, all 1500
    // requested bits count.
    std::int32_t k;
    std::int32_t count;
    // Expected result: the requested count, cut to the whole values that fit in one read.
    int elements;
};

// For registers the limit is 125 / k rounded down: k 2 gives 62, k 3 gives 41, and k 200 gives 0
// because not even one value fits. Bits stop at 2000, so a request for 2500 gives 2000.
TEST(ArrayElementCount, StopsWhereTheReadStops) {
    // The last row guards the arithmetic: 0x40000000 * 4 is 2^32, which becomes 0 in 32 bits, so a
    // limit check that multiplied in that width would let it pass. Zero and negative k must give 0
    // as well, without a division by zero.
    const count_case cases[] = {
        {3, 1, 3, 3},       {3, 1, 125, 125},   {3, 1, 126, 125},   {4, 2, 100, 62},
        {3, 4, 40, 31},     {3, 3, 50, 41},     {3, 32, 5, 3},      {3, 200, 2, 0},
        {1, 1, 2000, 2000}, {1, 1, 2500, 2000}, {2, 2, 1500, 1500}, {1, 2, 1000, 1000},
        {3, 0, 5, 0},       {3, 2, 0, 0},       {3, -1, 5, 0},      {3, 0x40000000, 4, 0},
    };
    for (const count_case &c : cases) {
        auto e = make_entry(c.fc, DATA_TYPE_INTEGER, DATA_TYPE_INTEGER, c.k, c.count);
        EXPECT_EQ(array_element_count(e.get()), c.elements)
            << "fc " << c.fc << " k " << c.k << " count " << c.count;
    }
    EXPECT_EQ(array_element_count(nullptr), 0);
}

TEST_F(ArrayValue, ElementsPastTheReadAreNotPublished) {
    // 2 registers per value, 100 values: a read returns 125 registers, so 62
    // whole values; the last one is made of registers 122 and 123.
    auto e = make_entry(3, DATA_TYPE_UNSIGNED_INTEGER, DATA_TYPE_UNSIGNED_LONG_INTEGER, 2, 100);
    std::vector<std::uint16_t> regs(125);
    // Each register holds its own index, so an element's value shows which registers it was made
    // from.
    for (std::size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<std::uint16_t>(i);
    store_array_registers(*e, regs);
    dravink::json_ptr array(bd_json_mqtt_uint(e.get(), false));
    // An assertion rather than an expectation, because element 61 is fetched next and would be
    // null in a shorter array.
    ASSERT_EQ(json_array_size(array.get()), 62u);
    // Without a word order the first register is the low word: 123 * 65536 + 122 = 8061050.
    // Unsigned values are published as strings, hence the quotes.
    EXPECT_EQ(dump(json_array_get(array.get(), 61)),
              "\"" + std::to_string(123u << 16 | 122u) + "\"");

    // Coils: 2000 bits at most, even at the very end of the raw array.
    auto coils = make_entry(1, DATA_TYPE_INTEGER, DATA_TYPE_INTEGER, 1, 3000);
    coils->raw_array.resize(MAPDATA_RAW_ARRAY_SIZE);
    // With every byte set to 1, an element that can read two bytes gives 257, and one that can
    // read only its own gives 1.
    std::memset(coils->raw_array.writable(), 1, coils->raw_array.size());
    dravink::json_ptr bits(bd_json_mqtt_int(coils.get(), false));
    ASSERT_EQ(json_array_size(bits.get()), 2000u);
    // Element 1998 joins bytes 1998 and 1999. Element 1999 is the last bit of the read, so its
    // upper byte counts as 0.
    EXPECT_EQ(dump(json_array_get(bits.get(), 1998)), "257");
    EXPECT_EQ(dump(json_array_get(bits.get(), 1999)), "1");
}

TEST_F(ArrayValue, CutElementsAreReorderedAndPadded) {
    auto e = make_entry(3, DATA_TYPE_INTEGER, DATA_TYPE_INTEGER, 2, 2);
    e->word_order = WORD_ORDER_DOUBLE_WORD;
    store_array_registers(*e, {0x1111, 0x2222, 0x3333, 0x4444});
    std::uint8_t element[ARRAY_ELEMENT_SIZE];
    ASSERT_TRUE(array_element_bytes(e.get(), 1, element));
    std::uint64_t v;
    // Copying eight bytes checks two things at once: Double Word puts 0x3333 in the upper half,
    // and the bytes above the four cut from the read are zero.
    std::memcpy(&v, element, sizeof v);
    EXPECT_EQ(v, 0x3333'4444u);
    // Valid indexes are 0 and 1 here. A refused index must also clear the buffer, which still held
    // element 1; the zero check below proves it.
    EXPECT_FALSE(array_element_bytes(e.get(), 2, element));
    EXPECT_FALSE(array_element_bytes(e.get(), -1, element));
    std::memcpy(&v, element, sizeof v);
    EXPECT_EQ(v, 0u);
}

TEST_F(ArrayValue, DecodersNeedEveryArgument) {
    auto e = make_entry(3, DATA_TYPE_INTEGER, DATA_TYPE_INTEGER, 1, 2);
    const std::uint8_t element[ARRAY_ELEMENT_SIZE] = {5};
    // The outputs start at 7, a value the element (5) can't produce, so an unwanted write would
    // show.
    double d = 7;
    std::int64_t i = 7;
    std::uint64_t u = 7;
    data2mqtt_float(nullptr, element, &d, 0);
    data2mqtt_float(e.get(), nullptr, &d, 0);
    data2mqtt_float(e.get(), element, nullptr, 0);
    data2mqtt_int(nullptr, element, &i, 0);
    data2mqtt_uint(e.get(), nullptr, &u, 0);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(u, 7u);
    // The counterpart with all arguments present: the same element decodes to 5, so the 7s above
    // survived because of the nulls.
    data2mqtt_int(e.get(), element, &i, 0);
    EXPECT_EQ(i, 5);
    // Nothing can be inspected after these two calls; the test passes if they return.
    build_json_array(e.get(), nullptr, "value", false);
    build_json_array(nullptr, nullptr, nullptr, false);
}

TEST_F(ArrayValue, StringElementsFillTheTextBufferAtMost) {
    auto e = make_entry(3, DATA_TYPE_STRING, DATA_TYPE_STRING, 40, 2);
    // 250 bytes are the 125 registers of a full read.
    e->raw_array.resize(250);
    std::memset(e->raw_array.writable(), 'x', 250);
    // 40 registers of text are cut to the 64 bytes a text holds; one read
    // covers three such texts, the entry asks for two.
    dravink::json_ptr array(bd_json_mqtt_string(e.get()));
    ASSERT_EQ(json_array_size(array.get()), 2u);
    // The second text starts 80 bytes in and is cut to 64 characters just like the first.
    EXPECT_EQ(dump(json_array_get(array.get(), 1)), "\"" + std::string(64, 'x') + "\"");
}

}  // namespace
