// Columns 28 (deadband) and 29 (heartbeat): what the reader keeps, what it
// replaces with 0 and says so to the checker, and the two columns the
// extended map file gains only when some entry sets one of them.
#include <string>
#include <vector>

#include "tests/mapping/mapping_support.h"

namespace {

using namespace mapping_test;

// A good line up to column 27: holding register 1, on change.
const std::string head =
    "t,n,127.0.0.1,502,1,3,1,1,Integer,None,no,Integer,1,0,1000,yes,e1,e2,0,1,"
    "x3,x4,x5,x6,x7,x8,x9,x10";

// The tail is pasted straight after head, which stops at column 27 (counting from 0) without a
// comma. So ",2,60" puts 2 in column 28 and 60 in column 29.
struct change_row {
    const char *label;
    std::string tail;  // after column 27, its comma included
    double deadband;
    std::uint32_t heartbeat;
    // Listed in the order of the report, since the test compares the whole list.
    std::vector<int> defaulted;  // columns reported as replaced by 0
};

void PrintTo(const change_row &r, std::ostream *os) {
    *os << r.label;
}

// An empty column gives 0 without a note, while text that is no plain number gives 0 with one. The
// heartbeat limit is inclusive: 1000000 is kept and 1000001 becomes 0.
const change_row change_rows[] = {
    {"absent", "", 0, 0, {}},
    {"empty", ",,", 0, 0, {}},
    {"both", ",2,60", 2, 60, {}},
    {"fraction", ",0.25,0", 0.25, 0, {}},
    {"exponent", ",1e-3,", 0.001, 0, {}},
    {"zeroes", ",0,0", 0, 0, {}},
    {"deadband_only", ",5", 5, 0, {}},
    {"heartbeat_limit", ",,1000000", 0, 1000000, {}},
    {"later_columns_ignored", ",2,60,junk,more", 2, 60, {}},
    {"negative", ",-1,", 0, 0, {28}},
    {"letters", ",abc,", 0, 0, {28}},
    {"text_after_number", ",2x,", 0, 0, {28}},
    {"leading_blank", ", 2,", 0, 0, {28}},
    {"plus_sign", ",+2,", 0, 0, {28}},
    {"comma_decimal", ",\"0,5\",", 0, 0, {28}},
    {"infinity", ",inf,", 0, 0, {28}},
    {"nan", ",nan,", 0, 0, {28}},
    {"beyond_double", ",1e999,", 0, 0, {28}},
    {"heartbeat_above_limit", ",,1000001", 0, 0, {29}},
    {"heartbeat_fraction", ",,1.5", 0, 0, {29}},
    {"heartbeat_unit", ",,60s", 0, 0, {29}},
    {"both_bad", ",x,-5", 0, 0, {28, 29}},
};

class ChangeColumns : public ::testing::TestWithParam<change_row> {};

// Runs the line checker directly, with no file loaded. The check must succeed even for bad text,
// because a wrong deadband or heartbeat costs the entry that value and not the whole line.
TEST_P(ChangeColumns, KeptOrReplacedWithZeroAndSaid) {
    const change_row &r = GetParam();
    mapdata_entry e{};
    mapdata_line_report report;
    ASSERT_TRUE(mapdata_check_line((head + r.tail + "\r\n").c_str(), &e, &report));
    EXPECT_EQ(e.deadband, r.deadband);
    EXPECT_EQ(e.heartbeat, r.heartbeat);
    std::vector<int> defaulted;
    // Gathers the column numbers so that a missing, extra or swapped note shows up in one
    // comparison; "both_bad" needs exactly 28, then 29.
    for (const mapdata_column_note &n : report.defaults) {
        defaulted.push_back(n.column);
        EXPECT_NE(std::string(n.reason).find(": 0 is used"), std::string::npos) << n.reason;
    }
    EXPECT_EQ(defaulted, r.defaulted);
    // The columns before keep what they had.
    EXPECT_STREQ(e.ext[9], "x10");
    EXPECT_EQ(e.publish_on_change, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ChangeColumns, ::testing::ValuesIn(change_rows),
                         [](const ::testing::TestParamInfo<change_row> &param) {
                             return std::string(param.param.label);
                         });

using ChangeListing = mapping_fixture;

// One entry with a value is enough to widen every line, so "plain" ends in ",0,0". In the third
// line the ten commas after column 19 leave columns 20 to 28 empty and put 300 in column 29.
TEST_F(ChangeListing, ExtendedMapGainsBothColumnsOnEveryLine) {
    const load_result r = load(
        head + ",0.5,60\n" + "t,plain,127.0.0.1,502,1,3,2,1,Integer,None,no,Integer,1,0,1000\n" +
        "t,beat,127.0.0.1,502,1,3,3,1,Integer,None,no,Integer,1,0,1000,yes," +
        "a,b,0,1,,,,,,,,,,300\n");
    EXPECT_EQ(r.ex_map.value_or("(no extended map file)"),
              "n,e1,e2,x3,x4,x5,x6,x7,x8,x9,x10,0.5,60\r\n"
              "plain,,,,,,,,,,,0,0\r\n"
              "beat,a,b,,,,,,,,,0,300\r\n");
    // The map file and the console listing stay as they were.
    EXPECT_EQ(r.map.value_or("(no map file)"),
              "t,n,127.0.0.1:502,1,3,1,1,Integer,Integer,None,False,1.000000,0.000000,1000,Yes,"
              "e1,e2,0,1\r\n"
              "t,plain,127.0.0.1:502,1,3,2,1,Integer,Integer,None,False,1.000000,0.000000,1000,"
              "No,,,0,0\r\n"
              "t,beat,127.0.0.1:502,1,3,3,1,Integer,Integer,None,False,1.000000,0.000000,1000,"
              "Yes,a,b,0,1");
    // No other column of the three lines contains "0.5", so a match here would be the deadband.
    EXPECT_EQ(r.console.find("0.5"), std::string::npos) << r.console;
}

// The choice depends on the values kept and not on the text: "abc" and "-1" both end as 0, so they
// add no columns.
TEST_F(ChangeListing, WithoutThemTheExtendedMapIsAsAlways) {
    // Empty or 0 everywhere, or bad text that falls back to 0.
    const load_result r = load(head + ",0,0\n" + head + ",,\n" + head + ",abc,-1\n");
    EXPECT_EQ(r.ex_map.value_or("(no extended map file)"),
              "n,e1,e2,x3,x4,x5,x6,x7,x8,x9,x10\r\n"
              "n,e1,e2,x3,x4,x5,x6,x7,x8,x9,x10\r\n"
              "n,e1,e2,x3,x4,x5,x6,x7,x8,x9,x10\r\n");
}

// Six fixed decimals, as the map file uses for the multiplier, would turn 1e-05 into 0.000010. The
// deadband has to come out in the short form it was written in.
TEST_F(ChangeListing, DeadbandIsWrittenToReadBackTheSame) {
    const load_result r = load(head + ",0.1,\n" + head + ",1e-05,\n" + head + ",250000,\n");
    EXPECT_EQ(r.ex_map.value_or("(no extended map file)"),
              "n,e1,e2,x3,x4,x5,x6,x7,x8,x9,x10,0.1,0\r\n"
              "n,e1,e2,x3,x4,x5,x6,x7,x8,x9,x10,1e-05,0\r\n"
              "n,e1,e2,x3,x4,x5,x6,x7,x8,x9,x10,250000,0\r\n");
}

}  // namespace
