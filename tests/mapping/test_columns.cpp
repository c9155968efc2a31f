// Column rules of the mapping file, as a table: one CSV line in, the line the
// map file shows for it out (or no map file at all when the line is dropped).
// Most rows change one or two columns of a good base line; the change and the
// map field it shows up in are written next to each other.
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/mapping/mapping_support.h"

namespace {

using namespace mapping_test;

// A good TCP line: holding register 100 of unit 1 at 127.0.0.1:502, two
// registers, Integer to Integer, multiplier 1, offset 0, every second.
const std::vector<std::string> base_csv{
    "t",  "n",       "127.0.0.1", "502", "1",    "3",  "100", "2",  "Integer", "None",
    "no", "Integer", "1",         "0",   "1000", "no", "e1",  "e2", "0",       "1"};

// Its map-file line, field by field.
const std::vector<std::string> base_map{
    "t",     "n",        "127.0.0.1:502", "1",    "3",  "100", "2",  "Integer", "Integer", "None",
    "False", "1.000000", "0.000000",      "1000", "No", "e1",  "e2", "0",       "1"};

// Puts the comma in front of each field but the first, so no separator trails and an empty list
// gives an empty line. It does no quoting: a field that holds a comma must bring its own quotes,
// as the row quoted_comma_stays_one_field does.
std::string join(const std::vector<std::string> &fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
    return line;
}

using changes = std::initializer_list<std::pair<std::size_t, std::string>>;

// Builds a CSV line from the good base line with some columns replaced. Columns count from 0, as
// in the section comments of the table below. The line feed is added here, so rows that test
// another line end, or none, call join on base_csv themselves.
std::string csv_with(changes c) {
    // A copy, so that one row's changes can't leak into the next row.
    std::vector<std::string> fields = base_csv;
    // at() throws on a column past the last one. The table is built before main, where nothing
    // catches it, so a wrong index stops the whole test program instead of quietly testing the
    // base line.
    for (const auto &[column, text] : c) fields.at(column) = text;
    return join(fields) + "\n";
}

// Field numbers here are not CSV column numbers. Address and port share field 2, so CSV columns 4
// to 8 appear one place earlier: the length in column 7 is field 6. The MQTT type in column 11
// moves up to field 8, which leaves word order and nibble swap at 9 and 10, and from column 12 on
// the shift is one again: the multiplier is field 11.
std::string map_with(changes c) {
    std::vector<std::string> fields = base_map;
    for (const auto &[field, text] : c) fields.at(field) = text;
    // No line end is added, because the map file has none after its last entry and the test
    // compares the whole file.
    return join(fields);
}

// Has to stay above the table, like base_csv and base_map: objects in one source file are
// initialised from top to bottom, and the rows copy this string while they are built.
const std::string dropped;  // no map line: the table stays empty

// A literal that may hold NUL bytes, without its terminating zero.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
    // The length is passed because a string made from the pointer alone would stop at the first
    // NUL. For "a\0b" N is 4 and three bytes are kept. In such a literal the character after \0
    // must not be an octal digit, or it becomes part of the escape.
    return std::string(text, N - 1);
}

// The map line of an entry whose line ended early: every missing column zero.
std::string short_map(const std::string &head) {
    // The head must bring the first seven fields, topic to length, and these twelve complete the
    // nineteen. Zero reads as Boolean for a type and None for an order. A missing column is not
    // the same as an empty one: an empty poll interval becomes 10000 and an empty multiplier drops
    // the line, while a line that ends before them keeps 0 for both.
    return head + ",Boolean,Boolean,None,False,0.000000,0.000000,0,No,,,0,0";
}

// One case of the table: the text of a whole mapping file and the whole map file expected from it.
struct row {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores, as GoogleTest demands.
    const char *label;
    // Written to the file byte for byte, so it carries its own line end and may hold NUL bytes.
    std::string csv;
    std::string map;  // empty: dropped
};

// Bad numbers end in one of three ways. Port, unit address and function code are taken modulo
// 65536 and then checked: 65540 is function code 4, and port 70000 is 4464. Address, length and
// multiplier drop the line. Offset, poll interval, group and group interval fall back to a
// default. The count has its own limits, 123 for function code 16 and 1968 for 15, and they apply
// to the count alone: 10#123 passes although it asks for 1230 registers. Function codes 5 and 6
// force the count to 1, even when its digits exceed 32 bits.
const row rows[] = {
    {"base", csv_with({}), map_with({})},
    {"crlf_line_end", join(base_csv) + "\r\n", map_with({})},
    {"no_line_end", join(base_csv), map_with({})},

    // Column 2 and 3: the device.
    {"serial_port2_rtu", csv_with({{2, "Expansion Port2"}, {3, "RTU"}}),
     map_with({{2, "Expansion Port2:RTU"}})},
    {"serial_name_any_case_ascii", csv_with({{2, "expansion port1"}, {3, "ascii"}}),
     map_with({{2, "expansion port1:ASCII"}})},
    {"serial_usb_ascii", csv_with({{2, "USB Port"}, {3, "ASCII"}}),
     map_with({{2, "USB Port:ASCII"}})},
    {"serial_empty_framing_is_rtu", csv_with({{2, "USB Port"}, {3, ""}}),
     map_with({{2, "USB Port:RTU"}})},
    {"serial_other_framing_is_rtu", csv_with({{2, "USB Port"}, {3, " ascii"}}),
     map_with({{2, "USB Port:RTU"}})},
    {"serial_line_ends_after_device", "t,n,Expansion Port2\n",
     short_map("t,n,Expansion Port2:ASCII,0,0,0,0")},
    {"tcp_port_leading_blank", csv_with({{3, " 502"}}), dropped},
    {"tcp_port_empty", csv_with({{3, ""}}), dropped},
    {"tcp_port_letters", csv_with({{3, "50a"}}), dropped},
    {"tcp_port_modulo_65536", csv_with({{3, "70000"}}), map_with({{2, "127.0.0.1:4464"}})},
    {"tcp_port_long_digits", csv_with({{3, "000000000000000000000000502"}}),
     map_with({{2, "127.0.0.1:502"}})},
    {"ip_octet_256", csv_with({{2, "256.0.0.1"}}), dropped},
    {"ip_three_parts", csv_with({{2, "10.0.0"}}), dropped},
    {"ip_leading_zero", csv_with({{2, "10.0.0.01"}}), dropped},
    {"ip_host_name", csv_with({{2, "localhost"}}), dropped},
    {"ip_quoted", csv_with({{2, "\"127.0.0.1\""}}), dropped},
    {"ip_other", csv_with({{2, "10.0.0.5"}}), map_with({{2, "10.0.0.5:502"}})},
    {"device_empty", csv_with({{2, ""}}), dropped},
    {"port_name_with_blank", csv_with({{2, "USB Port "}}), dropped},
    {"header_line", "topic,name,device,port,slave id,fc,address,length,type,order\n", dropped},

    // Column 4: unit address.
    {"slave_modulo_65536", csv_with({{4, "65543"}}), map_with({{3, "7"}})},
    {"slave_letters", csv_with({{4, "1a"}}), dropped},
    {"slave_empty", csv_with({{4, ""}}), dropped},

    // Column 5: function code.
    {"fc_7", csv_with({{5, "7"}}), dropped},
    {"fc_0", csv_with({{5, "0"}}), dropped},
    {"fc_modulo_65536", csv_with({{5, "65540"}}), map_with({{4, "4"}})},
    {"fc_negative", csv_with({{5, "-3"}}), dropped},

    // Column 6: address.
    {"address_0", csv_with({{6, "0"}}), dropped},
    {"address_1", csv_with({{6, "1"}}), map_with({{5, "1"}})},
    {"address_65536", csv_with({{6, "65536"}}), map_with({{5, "65536"}})},
    {"address_65537", csv_with({{6, "65537"}}), dropped},
    {"address_long_digits", csv_with({{6, "123456789012345678901234567890"}}), dropped},

    // Column 7: length and count against the function code.
    {"len2_fc3", csv_with({{7, "2"}}), map_with({})},
    {"len4_fc1", csv_with({{5, "1"}, {7, "4"}}), dropped},
    {"len4_fc2", csv_with({{5, "2"}, {7, "4"}}), dropped},
    {"len4_fc5", csv_with({{5, "5"}, {7, "4"}}), dropped},
    {"len4_fc15", csv_with({{5, "15"}, {7, "4"}}), dropped},
    {"len4_fc3", csv_with({{7, "4"}}), map_with({{6, "4"}})},
    {"len4_fc4", csv_with({{5, "4"}, {7, "4"}}), map_with({{4, "4"}, {6, "4"}})},
    {"len4_fc6", csv_with({{5, "6"}, {7, "4"}}), map_with({{4, "6"}, {6, "4"}})},
    {"len4_fc16", csv_with({{5, "16"}, {7, "4"}}), map_with({{4, "16"}, {6, "4"}})},
    {"len3_fc1", csv_with({{5, "1"}, {7, "3"}}), map_with({{4, "1"}, {6, "3"}})},
    {"len0", csv_with({{7, "0"}}), map_with({{6, "0"}})},
    {"len40_fc3", csv_with({{7, "40"}}), map_with({{6, "40"}})},
    {"len32_fc16", csv_with({{5, "16"}, {7, "32"}}), map_with({{4, "16"}, {6, "32"}})},
    {"len33_fc16", csv_with({{5, "16"}, {7, "33"}}), dropped},
    {"len40_fc16", csv_with({{5, "16"}, {7, "40"}}), dropped},
    {"count4_fc3", csv_with({{7, "2#4"}}), map_with({{6, "2:4"}})},
    {"count1_fc3", csv_with({{7, "2#1"}}), map_with({{6, "2"}})},
    {"count0_becomes_1", csv_with({{7, "2#0"}}), map_with({{6, "2"}})},
    {"hash_without_count", csv_with({{7, "2#"}}), map_with({{6, "2"}})},
    {"count200_fc16", csv_with({{5, "16"}, {7, "10#200"}}), dropped},
    {"count123_fc16", csv_with({{5, "16"}, {7, "10#123"}}), map_with({{4, "16"}, {6, "10:123"}})},
    {"count124_fc16", csv_with({{5, "16"}, {7, "1#124"}}), dropped},
    {"count1968_fc15", csv_with({{5, "15"}, {7, "1#1968"}}), map_with({{4, "15"}, {6, "1:1968"}})},
    {"count1969_fc15", csv_with({{5, "15"}, {7, "1#1969"}}), dropped},
    {"count5_fc6_becomes_1", csv_with({{5, "6"}, {7, "1#5"}}), map_with({{4, "6"}, {6, "1"}})},
    {"count9_fc5_becomes_1", csv_with({{5, "5"}, {7, "1#9"}}), map_with({{4, "5"}, {6, "1"}})},
    {"count5000_fc1", csv_with({{5, "1"}, {7, "1#5000"}}), map_with({{4, "1"}, {6, "1:5000"}})},
    {"hash_first", csv_with({{7, "#3"}}), dropped},
    {"two_hashes", csv_with({{7, "2#3#4"}}), dropped},
    {"length_empty", csv_with({{7, ""}}), dropped},
    {"length_letters", csv_with({{7, "2a"}}), dropped},
    {"count_letters", csv_with({{7, "2#x"}}), dropped},
    {"length_blank", csv_with({{7, " 2"}}), dropped},
    {"length_beyond_32_bits", csv_with({{7, "99999999999"}}), dropped},
    {"count_beyond_32_bits_fc3", csv_with({{7, "2#99999999999"}}), dropped},
    {"count_beyond_32_bits_fc6", csv_with({{5, "6"}, {7, "1#99999999999"}}),
     map_with({{4, "6"}, {6, "1"}})},

    // Columns 8 and 11: data types.
    {"type_hyphenated_refused", csv_with({{8, "Unsigned-Integer"}}), dropped},
    {"type_lower_case", csv_with({{8, "unsigned integer"}}), map_with({{7, "Unsigned-Integer"}})},
    {"type_long", csv_with({{8, "Long Integer"}}), map_with({{7, "Long-Integer"}})},
    {"type_ulong_upper_case", csv_with({{8, "UNSIGNED LONG INTEGER"}}),
     map_with({{7, "Unsigned-Long-Integer"}})},
    {"type_float", csv_with({{8, "Float"}}), map_with({{7, "Float"}})},
    {"type_string", csv_with({{8, "String"}}), map_with({{7, "String"}})},
    {"type_boolean", csv_with({{8, "boolean"}}), map_with({{7, "Boolean"}})},
    {"type_trailing_blank", csv_with({{8, "Integer "}}), dropped},
    {"type_empty", csv_with({{8, ""}}), dropped},
    {"mqtt_type_float", csv_with({{11, "Float"}}), map_with({{8, "Float"}})},
    {"mqtt_type_hyphenated_refused", csv_with({{11, "Unsigned-Long-Integer"}}), dropped},

    // Column 9: word order.
    {"order_word", csv_with({{9, "word"}}), map_with({{9, "Word"}})},
    {"order_double_word", csv_with({{9, "Double Word"}}), map_with({{9, "Double-Word"}})},
    {"order_frame_spaced", csv_with({{9, "double word - frame"}}), map_with({{9, "DWord-Frame"}})},
    {"order_frame_half_spaced", csv_with({{9, "Double Word-Frame"}}),
     map_with({{9, "DWord-Frame"}})},
    {"order_frame_short", csv_with({{9, "DWORD-FRAME"}}), map_with({{9, "DWord-Frame"}})},
    {"order_quad_word", csv_with({{9, "Quad Word"}}), map_with({{9, "Quad-Word"}})},
    {"order_hyphenated_refused", csv_with({{9, "Double-Word"}}), dropped},
    {"order_quad_hyphenated_refused", csv_with({{9, "Quad-Word"}}), dropped},
    {"order_empty", csv_with({{9, ""}}), dropped},

    // Columns 10 and 15: flag words.
    {"nibble_yes", csv_with({{10, "YES"}}), map_with({{10, "True"}})},
    {"nibble_true", csv_with({{10, "true"}}), map_with({{10, "True"}})},
    {"nibble_1", csv_with({{10, "1"}}), map_with({{10, "True"}})},
    {"nibble_other_word", csv_with({{10, "maybe"}}), map_with({})},
    {"nibble_empty", csv_with({{10, ""}}), map_with({})},
    {"on_change_yes", csv_with({{15, "Yes"}}), map_with({{14, "Yes"}})},
    {"on_change_true", csv_with({{15, "TRUE"}}), map_with({{14, "Yes"}})},
    {"on_change_zero", csv_with({{15, "0"}}), map_with({})},

    // Column 12: multiplier, never 0.
    {"multiplier_0", csv_with({{12, "0"}}), dropped},
    {"multiplier_0_0", csv_with({{12, "0.0"}}), dropped},
    {"multiplier_minus_0", csv_with({{12, "-0"}}), dropped},
    {"multiplier_text", csv_with({{12, "abc"}}), dropped},
    {"multiplier_empty", csv_with({{12, ""}}), dropped},
    {"multiplier_hex_is_not_decimal", csv_with({{12, "0x10"}}), dropped},
    {"multiplier_inf", csv_with({{12, "inf"}}), dropped},
    {"multiplier_nan", csv_with({{12, "nan"}}), dropped},
    {"multiplier_overflows_double", csv_with({{12, "1e999"}}), dropped},
    {"multiplier_tenth", csv_with({{12, "0.1"}}), map_with({{11, "0.100000"}})},
    {"multiplier_leading_part", csv_with({{12, "2.5x"}}), map_with({{11, "2.500000"}})},
    {"multiplier_exponent", csv_with({{12, "-1e2"}}), map_with({{11, "-100.000000"}})},
    {"multiplier_leading_blank_and_plus", csv_with({{12, " +.5"}}), map_with({{11, "0.500000"}})},

    // Column 13: offset, 0 when no number.
    {"offset_text", csv_with({{13, "abc"}}), map_with({})},
    {"offset_negative", csv_with({{13, "-3.25"}}), map_with({{12, "-3.250000"}})},
    {"offset_overflows_double", csv_with({{13, "-1e999"}}), map_with({})},

    // Column 14: poll interval, 10000 when bad.
    {"poll_0", csv_with({{14, "0"}}), map_with({{13, "10000"}})},
    {"poll_letters", csv_with({{14, "1s"}}), map_with({{13, "10000"}})},
    {"poll_empty", csv_with({{14, ""}}), map_with({{13, "10000"}})},
    {"poll_1", csv_with({{14, "1"}}), map_with({{13, "1"}})},
    {"poll_max", csv_with({{14, "10000000"}}), map_with({{13, "10000000"}})},
    {"poll_above_max", csv_with({{14, "10000001"}}), map_with({{13, "10000"}})},
    {"poll_long_digits", csv_with({{14, "99999999999999999999999"}}), map_with({{13, "10000"}})},

    // Columns 18 and 19: group and group interval.
    {"group_500", csv_with({{18, "500"}}), map_with({{17, "500"}})},
    {"group_501", csv_with({{18, "501"}}), map_with({{17, "0"}})},
    {"group_letters", csv_with({{18, "g1"}}), map_with({{17, "0"}})},
    {"group_interval_0", csv_with({{19, "0"}}), map_with({{18, "1"}})},
    {"group_interval_10000", csv_with({{19, "10000"}}), map_with({{18, "10000"}})},
    {"group_interval_10001", csv_with({{19, "10001"}}), map_with({{18, "1"}})},

    // Splitting.
    {"quoted_comma_stays_one_field", csv_with({{0, "\"a,b\""}, {1, "\"x, y\""}}),
     map_with({{0, "\"a,b\""}, {1, "\"x, y\""}})},
    {"unbalanced_quote_takes_the_rest", "\"a,b,c\r\n", short_map("\"a,b,c,,:ASCII,0,0,0,0")},
    {"cr_ending_a_middle_field", csv_with({{0, "t\r"}}), map_with({})},
    {"cr_inside_a_field_stays", csv_with({{0, "a\rb"}}), map_with({{0, "a\rb"}})},
    {"empty_line", "\n", short_map(",,:ASCII,0,0,0,0")},
    {"crlf_empty_line", "\r\n", short_map(",,:ASCII,0,0,0,0")},
    {"line_ends_after_name", "t,n\n", short_map("t,n,:ASCII,0,0,0,0")},
    {"line_ends_with_empty_device", "t,n,\n", dropped},
    {"line_ends_after_length", "t,n,127.0.0.1,502,1,3,100,2\n",
     short_map("t,n,127.0.0.1:502,1,3,100,2")},
    {"nul_ends_the_line", bytes("t,n,127.0.0.1,502,1,3\0,100,2,Float\n"),
     short_map("t,n,127.0.0.1:502,1,3,0,0")},
    {"nul_inside_a_column_ends_it", bytes("t,n,127.0.0.1,502,1,3,100,2,Float,None,no,Float,1\0x\n"),
     "t,n,127.0.0.1:502,1,3,100,2,Float,Float,None,False,1.000000,0.000000,0,No,,,0,0"},
    {"junk_in_columns_28_29_and_beyond_ignored",
     join(base_csv) + ",x3,x4,x5,x6,x7,x8,x9,x10,not,a,column\n", map_with({})},

    // Fixed-size texts: 511 bytes are kept, longer ones cut.
    {"topic_511", csv_with({{0, std::string(511, 'a')}}), map_with({{0, std::string(511, 'a')}})},
    {"topic_512", csv_with({{0, std::string(512, 'a')}}), map_with({{0, std::string(511, 'a')}})},
    {"name_513", csv_with({{1, std::string(513, 'b')}}), map_with({{1, std::string(511, 'b')}})},
    {"ext1_600", csv_with({{16, std::string(600, 'c')}}), map_with({{15, std::string(511, 'c')}})},
    // The cut counts bytes: it may leave the first byte of a two-byte character.
    {"topic_600_cut_inside_a_character",
     csv_with({{0, std::string(510, 'a') + "\xc3\xa9" + std::string(88, 'a')}}),
     map_with({{0, std::string(510, 'a') + "\xc3"}})},
    {"empty_name", csv_with({{1, ""}}), map_with({{1, ""}})},
};

// Shown in test names and failure messages instead of the row's bytes.
void PrintTo(const row &r, std::ostream *os) {
    *os << r.label;
}

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base. Each row runs on a fixture object of its own
// with a fresh directory, so a map file left by one row can't be taken for the result of another.
class ColumnRules : public mapping_fixture, public ::testing::WithParamInterface<row> {};

// Checks each row twice, by the map file and by the entry count, so an entry that is loaded but
// not listed, or listed but not counted, fails as well.
TEST_P(ColumnRules, MapFileShowsTheLineOrNothing) {
    const row &r = GetParam();
    // The table is still filled after this call, since only TearDown frees it. That is why the
    // count can be checked below.
    const load_result result = load(r.csv);
    // A table without entries writes no map file at all. The check is for a missing file, and an
    // existing but empty one would fail.
    if (r.map.empty()) {
        EXPECT_FALSE(result.map.has_value()) << "map file: " << result.map.value_or("");
        EXPECT_EQ(mapdata_count, 0);
    } else {
        EXPECT_EQ(result.map.value_or("(no map file)"), r.map);
        // Even an empty line counts as an entry: it ends before its device column, so no column
        // check refuses it.
        EXPECT_EQ(mapdata_count, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ColumnRules, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<row> &param) {
                             // Without this function the tests would be numbered by position, and
                             // their names would shift with each row inserted.
                             return std::string(param.param.label);
                         });

// Fields the listings do not show.
using ColumnFields = mapping_fixture;

// Loads the three serial ports and one TCP device and checks the device fields behind the listing.
// It also shows that names and framing words match in any case, and that entries keep the order of
// their lines.
TEST_F(ColumnFields, SerialPortsSelectIndexAndDevice) {
    // All four lines have the same topic and name, and duplicates are kept as separate entries.
    // Each line stops after the multiplier in column 12, which is allowed, as the later columns
    // just stay zero.
    load(
        "t,n,Expansion Port1,rtu,1,3,1,1,Integer,None,no,Integer,1\n"
        "t,n,expansion port2,ASCII,1,3,1,1,Integer,None,no,Integer,1\n"
        "t,n,usb port,RTU,1,3,1,1,Integer,None,no,Integer,1\n"
        "t,n,10.1.2.3,502,1,3,1,1,Integer,None,no,Integer,1\n");
    const auto all = entries();
    // Must stop the test on a mismatch, because the loop below uses the entry's position as an
    // index into the four expected rows.
    ASSERT_EQ(all.size(), 4u);
    const struct {
        std::uint8_t is_tcp;
        // A TCP device has index 0 as well, the same as Expansion Port1, so the index means
        // something only when is_tcp is 0.
        std::int32_t index;
        const char *device;
        // Kept as spelled in the file, unlike the device path, which follows from the port that
        // was matched: "expansion port2" stays in lower case and still gives /dev/ttyS1.
        const char *port_name;
        // 1 for RTU, 0 for ASCII. It is 0 for TCP too, so it says nothing about framing there.
        std::uint8_t rtu;
        const char *ip;
    } want[] = {
        {0, 0, "/dev/ttyS0", "Expansion Port1", 1, ""},
        {0, 1, "/dev/ttyS1", "expansion port2", 0, ""},
        {0, 2, "/dev/ttyUSB0", "usb port", 1, ""},
        {1, 0, "", "", 0, "10.1.2.3"},
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        const mbdevice &d = all[i]->mbdevice;
        EXPECT_EQ(d.is_tcp, want[i].is_tcp);
        EXPECT_EQ(d.serial_index, want[i].index);
        EXPECT_STREQ(d.device, want[i].device);
        EXPECT_STREQ(d.port_name, want[i].port_name);
        EXPECT_EQ(d.rtu, want[i].rtu);
        EXPECT_STREQ(d.ip, want[i].ip);
    }
}

// Gives nearly every column a value that differs from its default, so a value stored in the wrong
// field shows up, then checks that the fields used while running hold nothing yet.
TEST_F(ColumnFields, ExtraValuesAndRuntimeFieldsStartEmpty) {
    load(
        "t,n,127.0.0.1,502,1,3,100,2#3,Float,Double Word,yes,Float,0.5,-1,250,yes,"
        "x1,x2,7,30,x3,x4,x5,x6,x7,x8,x9,x10,x11\n");
    // Stops the test if nothing was loaded, since the next line dereferences the head of the list.
    ASSERT_EQ(mapdata_count, 1);
    const mapdata_entry &e = *mapdata_head;
    EXPECT_EQ(e.id, 0);
    // Column 7 was 2#3: the part before the hash is the length of one value in registers, the part
    // after it the number of values.
    EXPECT_EQ(e.data_length, 2);
    EXPECT_EQ(e.count, 3);
    EXPECT_EQ(e.data_type, DATA_TYPE_FLOAT);
    EXPECT_EQ(e.word_order, WORD_ORDER_DOUBLE_WORD);
    EXPECT_EQ(e.nibble_swap, 1);
    EXPECT_EQ(e.mqtt_type, DATA_TYPE_FLOAT);
    // Exact comparison works here because 0.5 and -1 have exact binary forms; a value such as 0.1
    // would depend on how it was rounded.
    EXPECT_EQ(e.multiplier, 0.5);
    EXPECT_EQ(e.offset, -1.0);
    EXPECT_EQ(e.poll_interval, 250u);
    EXPECT_EQ(e.publish_on_change, 1);
    EXPECT_EQ(e.group, 7u);
    EXPECT_EQ(e.group_interval, 30);
    // The extra texts come from two separate runs of columns: x1 and x2 from 16 and 17, then x3 to
    // x10 from 20 to 27, with group and group interval between them. The x11 in column 28 has no
    // element and is ignored. This list needs at least MAPDATA_EXT_COUNT names, as the loop runs
    // to that constant.
    const char *ext[] = {"x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10"};
    for (int i = 0; i < MAPDATA_EXT_COUNT; ++i)
        EXPECT_STREQ(e.ext[i], ext[i]) << "element " << i + 1;
    // The countdown starts at 0 although the group interval is 30, so loading does not preset it.
    EXPECT_EQ(e.group_countdown, 0u);
    EXPECT_EQ(e.group_pending, 0);
    EXPECT_EQ(e.last_exception, 0);
    EXPECT_EQ(e.next_poll_time.tv_sec, 0);
    EXPECT_EQ(e.next_poll_time.tv_usec, 0);
    EXPECT_EQ(e.poll_time.tv_sec, 0);
    // Loading only describes the device: no context is attached to it and it is not linked to
    // another one.
    EXPECT_EQ(e.mbdevice.ctx, nullptr);
    EXPECT_EQ(e.mbdevice.next_device, nullptr);
    // ASSERT rather than EXPECT, so a dirty buffer gives one failure instead of one for each byte.
    for (std::uint8_t byte : e.raw) ASSERT_EQ(byte, 0);
    // Sized at load to what one read returns: 3 values of 2 registers.
    ASSERT_EQ(e.raw_array.size(), 12u);
    // A register is two bytes, so 3 values of 2 registers make the 12 bytes checked above. All of
    // them must be zero before the first read.
    for (std::size_t i = 0; i < e.raw_array.size(); ++i) ASSERT_EQ(e.raw_array.data()[i], 0);
    // Looks at the whole buffer, not just at its first byte, so leftovers behind an empty string
    // are found too.
    for (char byte : e.value.text) ASSERT_EQ(byte, 0);
}

// The names other code looks up; the CSV spellings and the listing spellings
// differ, and only the former are accepted.
TEST(MappingNames, ParseAndListingNames) {
    // The codes count up from 0 in a fixed order, and the listing names further down are indexed
    // by the same codes. The refused rows cover hyphenated spellings, the empty text and a null
    // pointer, which the parser must accept as an argument and answer with false.
    const struct {
        const char *text;
        bool type_ok;
        // Only compared when type_ok is set; the 0 in the refused rows is a filler, not an
        // expected result.
        std::int32_t type;
    } types[] = {
        {"Boolean", true, 0},          {"INTEGER", true, 1},
        {"unsigned integer", true, 2}, {"Float", true, 3},
        {"Long Integer", true, 4},     {"Unsigned Long Integer", true, 5},
        {"string", true, 6},           {"Unsigned-Integer", false, 0},
        {"Long-Integer", false, 0},    {"", false, 0},
        {nullptr, false, 0},
    };
    for (const auto &t : types) {
        SCOPED_TRACE(t.text ? t.text : "(null)");
        // No type has the code -7, so the check below can tell whether the parser wrote anything.
        // A refused text must leave the caller's variable as it was. It is set again for every
        // row, so a code from the row before can't hide a missing write.
        std::int32_t code = -7;
        EXPECT_EQ(mapdata_parse_type(t.text, &code), t.type_ok);
        EXPECT_EQ(code, t.type_ok ? t.type : -7);
    }
    // Order 3 has three accepted spellings: with blanks around the hyphen, without them, and the
    // short dword-frame. That short form is the only hyphenated listing name that is also valid in
    // a CSV file; Double-Word and Quad-Word are refused.
    const struct {
        const char *text;
        bool ok;
        std::int32_t order;
    } orders[] = {
        {"none", true, 0},
        {"Word", true, 1},
        {"double word", true, 2},
        {"Double Word - Frame", true, 3},
        {"Double Word-Frame", true, 3},
        {"dword-frame", true, 3},
        {"Quad Word", true, 4},
        {"Double-Word", false, 0},
        {"Quad-Word", false, 0},
        {"DoubleWord", false, 0},
        {nullptr, false, 0},
    };
    for (const auto &o : orders) {
        SCOPED_TRACE(o.text ? o.text : "(null)");
        std::int32_t code = -7;
        EXPECT_EQ(mapdata_parse_word_order(o.text, &code), o.ok);
        EXPECT_EQ(code, o.ok ? o.order : -7);
    }
    const char *type_names[] = {"Boolean", "Integer",      "Unsigned-Integer",
                                "Float",   "Long-Integer", "Unsigned-Long-Integer",
                                "String"};
    // The bound is the number of names above and has to grow with them when a type is added.
    for (std::int32_t code = 0; code < 7; ++code)
        EXPECT_STREQ(mapdata_type_listing_name(code), type_names[code]);
    // 7 is the first code past the end and -1 lies below the start, so the lookup has to check
    // both ends before it uses a code as an index.
    EXPECT_STREQ(mapdata_type_listing_name(7), "Unknown");
    EXPECT_STREQ(mapdata_type_listing_name(-1), "Unknown");
    const char *order_names[] = {"None", "Word", "Double-Word", "DWord-Frame", "Quad-Word"};
    for (std::int32_t code = 0; code < 5; ++code)
        EXPECT_STREQ(mapdata_word_order_listing_name(code), order_names[code]);
    // Same two edges for the word orders, whose last valid code is 4.
    EXPECT_STREQ(mapdata_word_order_listing_name(5), "Unknown");
    EXPECT_STREQ(mapdata_word_order_listing_name(-1), "Unknown");
}

}  // namespace
