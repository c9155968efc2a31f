// Values as JSON numbers (json_msg_value_number): the writer gives the JSON
// library's own text byte for byte, but for the quotes of the value member's
// number texts; the messages of every data type with and without the key.
#include <cstdint>
#include <string>
#include <vector>

#include "publish/group_message.h"
#include "publish/json_message.h"
#include "publish/message_cache.h"
#include "publish/value_numbers.h"
#include "tests/publish/publish_support.h"

namespace {

using namespace publish_test;
using dravink::json_ptr;

// The whole text has to be a number by JSON's grammar. This is what decides whether quotes may go:
// a bare nan or 01 would make the message invalid JSON.
TEST(JsonNumberText, TheGrammarOfJsonNumbers) {
    for (const char *yes : {"0", "-0", "7", "230.100006", "-0.000000", "18446744073709551615",
                            "1e5", "1E+05", "2.5e-3", "100000002004087734272.000000"})
        EXPECT_TRUE(dravink::json_number_text(yes)) << yes;
    // Several of these start with a valid number, such as "1 ", "1,5" and "12a", so a check that
    // stops at the first foreign character would wrongly accept them.
    for (const char *no : {"", "-", "nan", "-nan", "inf", "-inf", "01", "1.", ".5", "+1", "1e",
                           "1e+", "0x10", " 1", "1 ", "1,5", "12a"})
        EXPECT_FALSE(dravink::json_number_text(no)) << no;
}

std::string library_text(const json_t *root) {
    const dravink::json_text_ptr text(json_dumps(root, 0));
    return text ? text.get() : "<none>";
}

std::string writer_text(const json_t *root,
                        const std::vector<dravink::number_member> &members = {}) {
    // The string starts filled to show that the writer replaces what was there and does not append
    // to it.
    std::string out = "stale";
    if (!dravink::dump_with_numbers(root, members, out)) return "<failed>";
    return out;
}

TEST(NumberWriter, WithoutValuesToMarkItIsTheLibrarysDump) {
    // Every byte below 0x80 in a value and in a key, a zero byte inside a
    // text, UTF-8 of two to four bytes, empty and nested containers, the
    // integer bounds, the constants and a real.
    std::string ascii;
    // Starts at 1 because json_string ends at a zero byte. The zero byte gets its own member
    // below, made with an explicit length of 3.
    for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
    json_ptr root(json_object());
    json_object_set_new(root.get(), "ascii", json_string(ascii.c_str()));
    json_object_set_new(root.get(), ascii.c_str(), json_string("key of every byte"));
    json_object_set_new(root.get(), "nul", json_stringn("a\0b", 3));
    json_object_set_new(root.get(), "utf8", json_string("Grüße °C € \xF0\x9F\x98\x80"));
    json_object_set_new(root.get(), "", json_string(""));
    json_object_set_new(root.get(), "empty object", json_object());
    json_object_set_new(root.get(), "empty array", json_array());
    json_t *nested = json_array();
    json_array_append_new(nested, json_integer(INT64_MIN));
    json_array_append_new(nested, json_integer(INT64_MAX));
    json_array_append_new(nested, json_integer(0));
    json_array_append_new(nested, json_true());
    json_array_append_new(nested, json_false());
    json_array_append_new(nested, json_null());
    json_array_append_new(nested, json_real(0.1));
    // A number text without a mark keeps its quotes, however much it looks like a number.
    json_array_append_new(nested, json_string("230.100006"));
    json_t *inner = json_object();
    json_object_set_new(inner, "a", json_array());
    json_array_append_new(nested, inner);
    json_object_set_new(root.get(), "nested", nested);
    EXPECT_EQ(writer_text(root.get()), library_text(root.get()));

    json_ptr array(json_array());
    EXPECT_EQ(writer_text(array.get()), "[]");
    // json_array_append takes a reference of its own, so the same object can stand in the array
    // twice while root still owns it.
    json_array_append(array.get(), root.get());
    json_array_append(array.get(), root.get());
    EXPECT_EQ(writer_text(array.get()), library_text(array.get()));
}

// Name and unit hold number texts as well and must stay quoted: the mark decides, not the look of
// the text. A marked "nan" also keeps its quotes, since it is not a JSON number.
TEST(NumberWriter, OnlyTheMarkedValueOfEachObjectLosesItsQuotes) {
    json_ptr group(json_array());
    std::vector<dravink::number_member> members;
    for (const char *value : {"1.500000", "nan", "42"}) {
        json_t *o = json_object();
        json_object_set_new(o, "name", json_string("12"));
        json_t *v = json_string(value);
        json_object_set_new(o, "value", v);
        json_object_set_new(o, "unit", json_string("3"));
        json_array_append_new(group.get(), o);
        // json_object_set_new has taken over the first reference to v, so the mark needs one more
        // for its json_ptr. The object pointer o is merely borrowed and stays valid as long as
        // group lives.
        members.push_back({o, json_ptr(json_incref(v))});
    }
    EXPECT_EQ(writer_text(group.get(), members),
              R"([{"name": "12", "value": 1.500000, "unit": "3"}, )"
              R"({"name": "12", "value": "nan", "unit": "3"}, )"
              R"({"name": "12", "value": 42, "unit": "3"}])");
    // An object without a mark in between does not shift the marks.
    json_ptr plain(json_object());
    json_object_set_new(plain.get(), "value", json_string("5"));
    // The list of marks is left as it was while the array grows. A writer that paired marks with
    // array positions would now strip the quotes of "5" and miss a later value.
    json_array_insert(group.get(), 1, plain.get());
    EXPECT_EQ(writer_text(group.get(), members),
              R"([{"name": "12", "value": 1.500000, "unit": "3"}, {"value": "5"}, )"
              R"({"name": "12", "value": "nan", "unit": "3"}, )"
              R"({"name": "12", "value": 42, "unit": "3"}])");
}

// Messages of one entry with only topic, name and value.
class ValueNumbers : public publish_fixture {
  protected:
    // Leaves topic, name and value as the members of the message, which keeps the expected texts
    // short. The base setup runs first, so the switches set here have the last word.
    void SetUp() override {
        publish_fixture::SetUp();
        g_cfg.json_msg_time_enable = 0;
        g_cfg.json_msg_ip_enable = 0;
        g_cfg.json_msg_port_enable = 0;
        g_cfg.json_msg_id_enable = 0;
        g_cfg.json_msg_fc_enable = 0;
        g_cfg.json_msg_addr_enable = 0;
        g_cfg.json_msg_datelen_enable = 0;
        for (json_custom_field &f : g_cfg.json_msg_custom) f.enable = 0;
    }

    // The single-entry message and the group message of e alone, which
    // must agree but for the brackets.
    static std::string message(mapdata_entry &e, bool numbers) {
        // Sets the key on each call, so one test can switch the same entry back and forth without
        // further setup.
        g_cfg.json_msg_value_number = numbers ? 1 : 0;
        const char *single = entry_message_text(&e);
        // The text is copied at once, because the returned pointer is not owned here and the group
        // message is built next.
        std::string text = single ? single : "<none>";
        std::string group;
        mapdata_entry *members[] = {&e};
        unsigned objects = 0;
        EXPECT_TRUE(group_message_text(members, 1, group, &objects));
        EXPECT_EQ(objects, 1u);
        EXPECT_EQ(group, "[" + text + "]");
        return text;
    }
};

// The value is inserted as it is, so the caller supplies the quotes of a text and the brackets of
// an array.
std::string with_value(const std::string &value) {
    return R"({"topic": "plant/t", "name": "t", "value": )" + value + "}";
}

// Both expected members are raw JSON, quotes included. Where they are equal, the key must not
// change the message for that type.
struct single_case {
    const char *what;
    std::int32_t data_type, mqtt_type;
    std::vector<std::uint16_t> registers;  // as read, R0 first
    double multiplier;
    const char *today;    // the value member today
    const char *numbers;  // with json_msg_value_number=1
};

// Word order stays at its default, the last register highest: {0x199A, 0x4366} is 0x4366199A,
// about 230.1. Floats and unsigned types are quoted without the key, while int, long and bool are
// bare either way.
TEST_F(ValueNumbers, EveryDataTypeKeepsTodaysTextAndOnlyNumbersLoseTheirQuotes) {
    const single_case cases[] = {
        // Float 230.1 in a float32 is 230.100006; the digits stay.
        {"float", FLOAT, FLOAT, {0x199A, 0x4366}, 1, R"("230.100006")", "230.100006"},
        {"zero", FLOAT, FLOAT, {0, 0}, 1, R"("0.000000")", "0.000000"},
        {"tiny negative", FLOAT, FLOAT, {1, 0x8000}, 1, R"("-0.000000")", "-0.000000"},
        {"large",
         FLOAT,
         FLOAT,
         {0x78EC, 0x60AD},
         1,
         R"("100000002004087734272.000000")",
         "100000002004087734272.000000"},
        {"scaled", INT, FLOAT, {1234}, 0.1, R"("123.400000")", "123.400000"},
        {"nan", FLOAT, FLOAT, {0, 0x7FC0}, 1, R"("nan")", R"("nan")"},
        {"minus nan", FLOAT, FLOAT, {0, 0xFFC0}, 1, R"("-nan")", R"("-nan")"},
        {"inf", FLOAT, FLOAT, {0, 0x7F80}, 1, R"("inf")", R"("inf")"},
        {"minus inf", FLOAT, FLOAT, {0, 0xFF80}, 1, R"("-inf")", R"("-inf")"},
        {"uint", INT, UINT, {0x8000}, 1, R"("32768")", "32768"},
        {"ulong",
         ULONG,
         ULONG,
         {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
         1,
         R"("18446744073709551615")",
         "18446744073709551615"},
        {"int", INT, INT, {0xFFFE}, 1, "-2", "-2"},
        {"long", INT, LONG, {0xFFFF, 0x7FFF}, 1, "2147483647", "2147483647"},
        {"bool", INT, BOOL, {1}, 1, "true", "true"},
        // A text of digits is a text.
        {"string", STRING, STRING, {0x3231}, 1, R"("12")", R"("12")"},
    };
    for (const single_case &c : cases) {
        SCOPED_TRACE(c.what);
        auto e = make_entry(3, c.data_type, c.mqtt_type, static_cast<int>(c.registers.size()));
        e->multiplier = c.multiplier;
        // A string source is stored as text. In the default order the low byte comes first, so
        // 0x3231 reads "12".
        if (c.data_type == STRING)
            store_text(*e, c.registers);
        else
            store_registers(*e, c.registers);
        EXPECT_EQ(message(*e, false), with_value(c.today));
        // The key is switched on and then off again on the same entry, so a form left over from
        // the previous message would show up as a difference.
        EXPECT_EQ(message(*e, true), with_value(c.numbers));
        // And back: the key off again gives today's text.
        EXPECT_EQ(message(*e, false), with_value(c.today));
    }
}

TEST_F(ValueNumbers, ArraysLoseTheQuotesOfTheirNumbersOnly) {
    auto floats = make_entry(3, FLOAT, FLOAT, 2, 3);
    floats->word_order = DWORD;
    // The elements are 1, nan and 2. Quotes are decided for each element, so one array may mix
    // bare numbers and a quoted "nan".
    store_array_registers(*floats, {0x3F80, 0, 0x7FC0, 0, 0x4000, 0});
    EXPECT_EQ(message(*floats, false), with_value(R"(["1.000000", "nan", "2.000000"])"));
    EXPECT_EQ(message(*floats, true), with_value(R"([1.000000, "nan", 2.000000])"));

    auto big = make_entry(3, UINT, UINT, 1, 2);
    // 65535 * 100000 = 6553500000 is beyond 32 bits and has to come out in full.
    big->multiplier = 100000;
    store_array_registers(*big, {65535, 1});
    EXPECT_EQ(message(*big, true), with_value("[6553500000, 100000]"));

    auto ints = make_entry(3, INT, INT, 1, 3);
    store_array_registers(*ints, {1, 0xFFFF, 3});
    EXPECT_EQ(message(*ints, true), with_value("[1, -1, 3]"));

    auto texts = make_entry(3, STRING, STRING, 1, 2);
    // With this word order the high byte comes first, so 0x3132 reads "12". Text elements keep
    // their quotes though they are digits.
    texts->word_order = WORD;
    store_array_registers(*texts, {0x3132, 0x3334});
    EXPECT_EQ(message(*texts, true), with_value(R"(["12", "34"])"));

    auto coils = make_entry(1, BOOL, BOOL, 1, 3);
    store_bits(*coils, {1, 0, 1});
    EXPECT_EQ(message(*coils, true), with_value("[true, false, true]"));
}

TEST_F(ValueNumbers, AMemberThatTakesTheValuesKeyKeepsItsQuotes) {
    // A custom member named as the value takes its place: it is a text.
    auto e = make_entry(3, FLOAT, FLOAT, 2);
    store_registers(*e, {0, 0x4148});
    // The text is a valid number on purpose: its quotes must stay because it comes from a custom
    // member, not because of how it looks. The mark belongs to the value itself and not to the key
    // "value".
    e->ext.set(0, "42");
    g_cfg.json_msg_custom[0].enable = 1;
    g_cfg.json_msg_custom[0].key = "value";
    EXPECT_EQ(message(*e, false), with_value(R"("42")"));
    EXPECT_EQ(message(*e, true), with_value(R"("42")"));
    // With the custom member off, the entry's own value is back in its place: 0x41480000 is 12.5,
    // shown bare.
    g_cfg.json_msg_custom[0].enable = 0;
    EXPECT_EQ(message(*e, true), with_value("12.500000"));
}

TEST_F(ValueNumbers, EveryMemberOnTheTextIsTodaysWithoutTheValuesQuotes) {
    // Undoes the switches of SetUp, so the message has its default members again.
    g_cfg = cfg_info{};
    auto e = make_entry(4, FLOAT, FLOAT, 2);
    // The quotes here and the tab in the custom text need escapes, which the writer has to produce
    // exactly as the library does.
    e->name.set("voltage \"L1\"");
    e->ext.set(2, "V\t");
    e->mbdevice.is_tcp = 1;
    dravink::text_set(e->mbdevice.ip, "192.168.1.50");
    e->mbdevice.tcp_port = 502;
    e->word_order = DWORD;
    store_registers(*e, {0x4366, 0x199A});
    const std::string today = message(*e, false);
    std::string expected = today;
    // The search includes the key, so just the value member is rewritten in the expected text and
    // any other difference fails the comparison.
    const std::string quoted = R"("value": "230.100006")";
    const std::size_t at = expected.find(quoted);
    // Must stop the test: replace() throws when given npos as its position.
    ASSERT_NE(at, std::string::npos) << today;
    expected.replace(at, quoted.size(), R"("value": 230.100006)");
    EXPECT_EQ(message(*e, true), expected);
}

TEST_F(ValueNumbers, AGroupMarksEachObjectsOwnValue) {
    auto voltage = make_entry(3, FLOAT, FLOAT, 2);
    voltage->name.set("v");
    voltage->word_order = DWORD;
    store_registers(*voltage, {0x4366, 0x199A});
    auto label = make_entry(3, STRING, STRING, 1);
    label->name.set("l");
    label->word_order = WORD;
    store_text(*label, {0x3130});
    auto counts = make_entry(3, UINT, UINT, 1, 2);
    counts->name.set("c");
    store_array_registers(*counts, {7, 8});
    // Three forms side by side: a float, a text of digits and an array. Each object has to be
    // matched with its own value, so "10" stays quoted between two members that lose their quotes.
    mapdata_entry *members[] = {voltage.get(), label.get(), counts.get()};
    std::string text;
    unsigned objects = 0;
    g_cfg.json_msg_value_number = 1;
    ASSERT_TRUE(group_message_text(members, 3, text, &objects));
    EXPECT_EQ(objects, 3u);
    EXPECT_EQ(text, R"([{"topic": "plant/t", "name": "v", "value": 230.100006}, )"
                    R"({"topic": "plant/t", "name": "l", "value": "10"}, )"
                    R"({"topic": "plant/t", "name": "c", "value": [7, 8]}])");
    // The same entries and the same output string are used again, so the second text must fully
    // replace the first.
    g_cfg.json_msg_value_number = 0;
    ASSERT_TRUE(group_message_text(members, 3, text, &objects));
    EXPECT_EQ(text, R"([{"topic": "plant/t", "name": "v", "value": "230.100006"}, )"
                    R"({"topic": "plant/t", "name": "l", "value": "10"}, )"
                    R"({"topic": "plant/t", "name": "c", "value": ["7", "8"]}])");
}

}  // namespace
