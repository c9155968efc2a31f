// The value texts of outbound custom messages: every MQTT data type for
// single values and arrays, the numeric check that drops a message, the
// saturating conversions, the Boolean array lines, and values read whole
// while the poll thread stores new data.
#include <atomic>
#include <thread>

#include "codec/scaling.h"
#include "custom/customize_value.h"
#include "engine/entry_snapshot.h"
#include "tests/custom/custom_support.h"

namespace {

using namespace custom_test;

// Turns table rows of registers or bits into map entries and compares the text
// build_customize_value makes of them. Each row passes through value_entry, which picks the store
// call that fits its function code, count and data type, and then through text_of, where a missing
// text becomes DROPPED so that a dropped message compares like any other result. The remaining
// tests call the numeric check directly, compare the log lines of Boolean arrays, and read entries
// while a second thread keeps storing into them.
constexpr const char *DROPPED = "<dropped>";

// The label in what also becomes the googletest name of the case, so it must be unique within its
// instantiation and hold only letters, digits and underscores.
struct value_case {
    const char *what;
    std::uint32_t fc;
    std::int32_t data_type;
    std::int32_t mqtt_type;
    std::int32_t k;      // registers per value
    std::int32_t count;  // values
    std::int32_t word_order;
    double multiplier;
    double offset;
    std::vector<std::uint16_t> data;  // registers as read, or one item per bit
    const char *text;                 // the value text, DROPPED when the message goes
};

// googletest finds this by argument-dependent lookup and prints the label for a failing case;
// without it the struct would be shown as raw bytes.
std::ostream &operator<<(std::ostream &os, const value_case &c) {
    return os << c.what;
}

// The order of the branches matters: count is looked at before the data type, so an array of texts
// goes through store_array_registers and only a single text through store_text. A single coil or
// discrete input is written straight into the first raw byte.
entry_ptr value_entry(const value_case &c) {
    auto e = make_entry(c.fc, c.data_type, c.mqtt_type, c.k, c.count);
    e->word_order = c.word_order;
    e->multiplier = c.multiplier;
    e->offset = c.offset;
    // Bits are listed as 16-bit items in the table and are narrowed here to one byte each.
    if (c.count > 1 && (c.fc == 1 || c.fc == 2))
        store_bits(*e, std::vector<std::uint8_t>(c.data.begin(), c.data.end()));
    else if (c.count > 1)
        store_array_registers(*e, c.data);
    else if (c.data_type == STRING)
        store_text(*e, c.data);
    else if (c.fc == 1 || c.fc == 2)
        e->raw[0] = static_cast<std::uint8_t>(c.data.at(0));
    else
        store_registers(*e, c.data);
    return e;
}

// The scaling flag is worked out from the entry itself, so a row chooses the integer or the
// fractional path through its multiplier and offset alone.
std::string text_of(mapdata_entry *e) {
    const std::optional<std::string> v = build_customize_value(e, fractional_scaling(*e));
    return v ? *v : DROPPED;
}

// table_fixture is already a googletest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CustomValue : public table_fixture, public ::testing::WithParamInterface<value_case> {};

TEST_P(CustomValue, Text) {
    auto e = value_entry(GetParam());
    EXPECT_EQ(text_of(e.get()), GetParam().text);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Single, CustomValue, ::testing::Values(
    value_case{"IntegerWhole", 3, INT, INT, 1, 1, NONE, 3, 5, {0xFFF9}, "-16"},
    value_case{"IntegerWholeKeepsLow32Bits", 3, LONG, INT, 4, 1, NONE, 1, 0, {2, 0, 1, 0}, "2"},
    // 2^32 + 2 is cut to 2 before the double path; uncut it would saturate.
    value_case{"IntegerFracCutsTo32BitsFirst", 3, LONG, INT, 4, 1, NONE, 0.5, 0, {2, 0, 1, 0}, "1"},
    value_case{"IntegerFracTruncates", 3, INT, INT, 1, 1, NONE, 2.5, 0, {7}, "17"},
    value_case{"IntegerFracSaturates", 3, INT, INT, 1, 1, NONE, 100000.5, 0, {30000}, "2147483647"},
    value_case{"UnsignedNegativeOffsetCountsAs0", 3, INT, UINT, 1, 1, NONE, 1, -10, {5}, "5"},
    value_case{"UnsignedWraps32Bits", 3, UINT, UINT, 1, 1, NONE, 100000, 0, {65535}, "2258532704"},
    value_case{"UnsignedFracBelow0Gives0", 3, UINT, UINT, 1, 1, NONE, 1, -10.5, {5}, "0"},
    value_case{"LongSignExtended", 3, INT, LONG, 2, 1, NONE, 1, 0, {0xFFFE, 0xFFFF}, "-2"},
    value_case{"LongFrac", 3, INT, LONG, 1, 1, NONE, 2.5, 0, {7}, "17"},
    value_case{"UnsignedLong64Bits", 3, UINT, ULONG, 1, 1, NONE, 100000, 0, {65535}, "6553500000"},
    value_case{"Float", 3, FLOAT, FLOAT, 2, 1, NONE, 1, 0, {0x0000, 0x41AC}, "21.500000"},
    value_case{"FloatScaled", 3, FLOAT, FLOAT, 2, 1, NONE, 2, -3, {0x0000, 0x41AC}, "40.000000"},
    value_case{"FloatNaNDrops", 3, FLOAT, FLOAT, 2, 1, NONE, 1, 0, {0x0000, 0x7FC0}, DROPPED},
    value_case{"FloatInfinityDrops", 3, FLOAT, FLOAT, 2, 1, NONE, 1, 0, {0x0000, 0x7F80}, DROPPED},
    value_case{"FloatMinusInfinityDrops", 3, FLOAT, FLOAT, 2, 1, NONE, 1, 0, {0x0000, 0xFF80}, DROPPED},
    value_case{"FloatFromFloatToInteger", 3, FLOAT, INT, 2, 1, NONE, 1, 0, {0x0000, 0xC1AC}, "-21"},
    value_case{"StringWithoutQuotes", 3, STRING, STRING, 2, 1, WORD, 1, 0, {0x4142, 0x4300}, "ABC"},
    value_case{"StringSourceToInteger", 3, STRING, INT, 2, 1, NONE, 1, 5, {0x4142, 0x4300}, "5"},
    value_case{"BooleanTrue", 1, BOOL, BOOL, 1, 1, NONE, 1, 0, {1}, "true"},
    value_case{"BooleanFalse", 2, BOOL, BOOL, 1, 1, NONE, 1, 0, {0}, "false"},
    value_case{"UnknownTypeIsBoolean", 3, INT, 9, 1, 1, NONE, 1, 0, {0x0100}, "true"}),
    [](const auto &param_info) { return std::string(param_info.param.what); });

// Array elements differ from single values in places: 65535 * 100000 stays 6553500000 for an
// unsigned element, while the single value wraps to 2258532704. Fractional results are cut toward
// zero, so 7 * 0.5 gives 3 and -1 * 0.5 gives 0. One NaN element drops the whole message. A count
// of 3 with 100 registers per value yields one element, and zero registers per value yields an
// empty text, which is not the same as a drop.
INSTANTIATE_TEST_SUITE_P(Array, CustomValue, ::testing::Values(
    value_case{"IntegerElements", 3, INT, INT, 1, 3, NONE, 1, 0, {1, 0xFFFF, 3}, "1,-1,3"},
    value_case{"UnsignedElements64Bits", 3, UINT, UINT, 1, 2, NONE, 100000, 0, {65535, 2}, "6553500000,200000"},
    value_case{"LongElementsFrac", 3, INT, LONG, 1, 2, NONE, 0.5, 0, {7, 0xFFFF}, "3,0"},
    value_case{"FloatElements", 3, FLOAT, FLOAT, 2, 2, DWORD, 1, 0, {0x3F80, 0, 0x4000, 0}, "1.000000,2.000000"},
    value_case{"FloatElementNaNDrops", 3, FLOAT, FLOAT, 2, 2, DWORD, 1, 0, {0x3F80, 0, 0x7FC0, 0}, DROPPED},
    value_case{"Coils", 1, BOOL, BOOL, 1, 4, NONE, 1, 0, {1, 0, 0, 1}, "true,false,false,true"},
    value_case{"BooleanWords", 3, BOOL, BOOL, 2, 2, NONE, 1, 0, {0, 1, 0, 0}, "true,false"},
    value_case{"Texts", 3, STRING, STRING, 1, 2, WORD, 1, 0, {0x4142, 0x4344}, "AB,CD"},
    value_case{"TextsOfCoilsDrop", 1, BOOL, STRING, 1, 2, NONE, 1, 0, {1, 0}, DROPPED},
    value_case{"OnlyElementsOneReadReturns", 3, INT, INT, 100, 3, NONE, 1, 0, {1, 2}, "0"},
    value_case{"NoRegistersPerValue", 3, INT, INT, 0, 5, NONE, 1, 0, {1, 2}, ""}),
    [](const auto &param_info) { return std::string(param_info.param.what); });
// clang-format on

using CustomValueText = table_fixture;

TEST_F(CustomValueText, NumericCheck) {
    // A leading minus and one decimal point are accepted, and the point may come last, as in "5.".
    for (const char *good : {"0", "-16", "21.500000", "6553500000", "-0.5", "5."})
        EXPECT_TRUE(cust_numeric_text(good)) << good;
    // A lone minus has no digit; a plus sign, an exponent and a second point are refused as well,
    // and so are the texts printf gives for NaN and infinity.
    for (const char *bad : {"", "-", "nan", "-nan", "inf", "-inf", "1.2.3", "1e5", "--1", "+1"})
        EXPECT_FALSE(cust_numeric_text(bad)) << bad;
}

// Each Boolean element is logged with its bits in the width it was taken in.
TEST_F(CustomValueText, BooleanArrayLines) {
    // One case of two elements. The hex width in the expected lines follows the registers per
    // value: four digits for one register, eight for two, no padding for four, and two digits for
    // a coil.
    struct line_case {
        std::uint32_t fc;
        std::int32_t data_type;
        std::int32_t k;
        std::vector<std::uint16_t> data;
        std::vector<std::string> lines;
    };
    // The first register is the low word here: {0, 1} reads as 0x00010000 and {0, 0, 0, 1} as
    // 0x1000000000000. Both are true although their lowest register is 0, so the test for nonzero
    // must cover the full width.
    const std::vector<line_case> cases = {
        {1,
         BOOL,
         1,
         {1, 0},
         {"[mqtt cust] t: array_idx=0 mb(bool)=0x01 -> mqtt(bool)=1",
          "[mqtt cust] t: array_idx=1 mb(bool)=0x00 -> mqtt(bool)=0"}},
        {3,
         INT,
         2,
         {0, 1, 0, 0},
         {"[mqtt cust] t: array_idx=0 mb(int)=0x00010000 -> mqtt(bool)=1",
          "[mqtt cust] t: array_idx=1 mb(int)=0x00000000 -> mqtt(bool)=0"}},
        {3,
         UINT,
         4,
         {0, 0, 0, 1, 0, 0, 0, 0},
         {"[mqtt cust] t: array_idx=0 mb(uint)=0x1000000000000 -> mqtt(bool)=1",
          "[mqtt cust] t: array_idx=1 mb(uint)=0x0 -> mqtt(bool)=0"}},
        {3,
         INT,
         1,
         {0x0100, 0},
         {"[mqtt cust] t: array_idx=0 mb(int)=0x0100 -> mqtt(bool)=1",
          "[mqtt cust] t: array_idx=1 mb(int)=0x0000 -> mqtt(bool)=0"}},
    };
    for (const line_case &c : cases) {
        auto e = make_entry(c.fc, c.data_type, BOOL, c.k, 2);
        if (c.fc == 1)
            store_bits(*e, std::vector<std::uint8_t>(c.data.begin(), c.data.end()));
        else
            store_array_registers(*e, c.data);
        // logged_lines returns the log lines, so the text has to leave the lambda through this
        // variable.
        std::optional<std::string> text;
        const auto lines = logged_lines([&] { text = build_customize_value(e.get(), false); });
        EXPECT_EQ(lines, c.lines);
        // In each case the first element is nonzero and the second zero, so one expected text
        // serves them all.
        EXPECT_EQ(text.value_or(DROPPED), "true,false");
    }
}

// The poll thread stores whole values while the task reads: every text is
// one of the values stored, never half of one and half of the other.
TEST_F(CustomValueText, ReadsWholeValuesWhilePollingStores) {
    auto single = make_entry(3, UINT, ULONG, 4);
    auto array = make_entry(3, UINT, ULONG, 4, 2);
    std::atomic<bool> done{false};
    std::thread poller([&] {
        const std::uint64_t values[2] = {0, ~std::uint64_t{0}};
        for (unsigned i = 0; !done.load(); ++i) {
            const std::uint64_t both[2] = {values[i % 2], values[i % 2]};
            dravink::entry_store_raw(*single, &values[i % 2], sizeof values[0]);
            dravink::entry_store_raw_array(*array, both, sizeof both);
        }
    });
    const std::string all = "18446744073709551615";
    for (int i = 0; i < 20000; ++i) {
        const std::string s = text_of(single.get());
        ASSERT_TRUE(s == "0" || s == all) << s;
        const std::string a = text_of(array.get());
        ASSERT_TRUE(a == "0,0" || a == all + "," + all) << a;
    }
    done.store(true);
    poller.join();
}

}  // namespace
