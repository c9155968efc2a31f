// The three listings, byte for byte: the console listing (standard error,
// with the separator lines on standard output in between), the map file and
// the extended map file, for a small table and for an empty one.
#include <string>

#include "tests/mapping/mapping_support.h"

namespace {

using namespace mapping_test;

// A TCP value, a serial array with all ten extra values but the first two,
// and a serial coil; the last two form group 3.
const char *const small_csv =
    "topic,name,device,port,id,fc,address,length,type,order,nibble,mqtt type,multiplier\r\n"
    "plant/boiler,temperature,10.0.0.5,502,1,3,100,2,Float,Double "
    "Word,no,Float,1,0,1000,yes,k1,k2,0,1\r\n"
    "tank/level,level,USB Port,ascii,12,4,7,1#3,Unsigned Integer,None,yes,Long "
    "Integer,0.1,-5,500,no,,,3,10,"
    "x3,x4,x5,x6,x7,x8,x9,x10\r\n"
    "tank/level,alarm,Expansion "
    "Port1,RTU,2,1,1,1,Boolean,None,no,Boolean,1,0,1000,Yes,a,b,3,10\r\n";

// Rows and totals end in CR LF but the separator lines in LF alone, so the two kinds of line end
// must not be unified. After the first total comes one row per entry with its ten extra values in
// ten-character columns. Empty values keep their column, which is why x3 of the second entry
// stands to the right of k2.
const char *const small_console =
    "00000     plant/boiler      temperature 10.0.0.5:502   1  3   100 2                 Float     "
    "             Float   Double-Word  false 1.000000 0.000000 1000 Yes               k1           "
    "     k2 0 1\r\n"
    "00001       tank/level            level USB Port:ASCII  12  4     7 1:3      Unsigned-Integer "
    "          Long-Integer          None   ture 0.100000 -5.000000 500  No                        "
    "            3 10\r\n"
    "00002       tank/level            alarm Expansion Port1:RTU   2  1     1 1               "
    "Boolean                Boolean          None  false 1.000000 0.000000 1000 Yes                "
    "a                 b 3 10\r\n"
    "total = 3\r\n"
    "-----------------------------------------------\n"
    " k1        k2                                                                                 "
    "     \r\n"
    "                     x3        x4        x5        x6        x7        x8        x9        "
    "x10     \r\n"
    " a         b                                                                                  "
    "     \r\n"
    "extend total = 3\r\n"
    "-----------------------------------------------\n";

const char *const small_map =
    "plant/boiler,temperature,10.0.0.5:502,1,3,100,2,Float,Float,Double-Word,False,"
    "1.000000,0.000000,1000,Yes,k1,k2,0,1\r\n"
    "tank/level,level,USB Port:ASCII,12,4,7,1:3,Unsigned-Integer,Long-Integer,None,True,"
    "0.100000,-5.000000,500,No,,,3,10\r\n"
    "tank/level,alarm,Expansion Port1:RTU,2,1,1,1,Boolean,Boolean,None,False,"
    "1.000000,0.000000,1000,Yes,a,b,3,10";

// Each row is the entry's name and its ten extra values. Empty ones still get their comma, so a
// row has ten commas whatever is filled in. Unlike in the map file, the last row ends in CR LF
// too.
const char *const small_ex_map =
    "temperature,k1,k2,,,,,,,,\r\n"
    "level,,,x3,x4,x5,x6,x7,x8,x9,x10\r\n"
    "alarm,a,b,,,,,,,,\r\n";

// With no entries both totals are still printed, as 0, and both separator lines stay.
const char *const empty_console =
    "total = 0\r\n"
    "-----------------------------------------------\n"
    "extend total = 0\r\n"
    "-----------------------------------------------\n";

using Listings = mapping_fixture;

// The value_or texts turn a file that was not written into a readable mismatch instead of a read
// from an empty optional.
TEST_F(Listings, SmallTableConsoleMapAndExtendedMap) {
    const load_result r = load(small_csv);
    EXPECT_EQ(r.console, small_console);
    EXPECT_EQ(r.map.value_or("(no map file)"), small_map);
    EXPECT_EQ(r.ex_map.value_or("(no extended map file)"), small_ex_map);
}

// The CSV text is a header line alone, which is dropped, so the table stays empty although the
// file was read.
TEST_F(Listings, EmptyTableDeletesMapFileAndKeepsOneLineEnd) {
    // Listings of an earlier run are replaced, the map file by no file.
    write_file(path("map.txt"), "old");
    // The old content shows that the extended map file is rewritten: "old" must give way to a
    // single CR LF, while map.txt must be gone altogether.
    write_file(path("ex_map.txt"), "old");
    const load_result r = load("topic,name,device\r\n");
    EXPECT_EQ(r.console, empty_console);
    EXPECT_FALSE(r.map.has_value());
    EXPECT_EQ(r.ex_map.value_or("(no extended map file)"), "\r\n");
}

TEST_F(Listings, UnreadableCsvGivesTheEmptyListings) {
    write_file(path("map.txt"), "old");
    const load_result r = load_path(path("missing.csv").c_str());
    EXPECT_EQ(r.console, empty_console);
    EXPECT_FALSE(r.map.has_value());
    EXPECT_EQ(r.ex_map.value_or("(no extended map file)"), "\r\n");
}

TEST_F(Listings, FileThatCannotBeCreatedIsSkipped) {
    write_file(path("config.csv"), small_csv);
    // The parent directory is never created, so opening the map file for writing must fail.
    const std::string no_dir = (dir_.path() / "no-such-dir" / "map.txt").string();
    {
        // The inner block ends the capture's lifetime before the expectations run. The captured
        // text is not compared.
        stdio_capture capture(path("console.txt"));
        mapdata_init(path("config.csv").c_str(), no_dir.c_str(), path("ex_map.txt").c_str());
    }
    // A map file that cannot be created must cost neither the table nor the extended map file: all
    // three entries are loaded and ex_map.txt is complete.
    EXPECT_EQ(mapdata_count, 3);
    EXPECT_EQ(read_file(path("ex_map.txt")).value_or(""), small_ex_map);

    {
        stdio_capture capture(path("console.txt"));
        // The writers are now called directly with the table still filled: one gets the path that
        // cannot be opened, the other a null path. Both have to return normally, and no file may
        // appear under the missing directory.
        mapdata_write_ex_map(no_dir.c_str());
        mapdata_write_map(nullptr);
    }
    EXPECT_FALSE(fs::exists(no_dir));
}

// Codes outside the tables cannot come from the CSV file, but the map file
// still names them rather than print garbage.
TEST_F(Listings, CodesOutsideTheTablesAreUnknown) {
    // This loads one valid entry, whose codes are then overwritten in memory. The count is
    // asserted first because the following lines dereference mapdata_head.
    load("t,n,127.0.0.1,502,1,3,100,1,Integer,None,no,Integer,1,0,1000,no,,,0,1\n");
    ASSERT_EQ(mapdata_count, 1);
    mapdata_head->data_type = 7;
    // A negative code next to the too large 7 and 5 tests both ends of the range, not just the
    // upper one.
    mapdata_head->mqtt_type = -1;
    mapdata_head->word_order = 5;
    // A second file name keeps this output apart from the listing that load() has already caused.
    mapdata_write_map(path("unknown.txt").c_str());
    EXPECT_EQ(read_file(path("unknown.txt")).value_or(""),
              "t,n,127.0.0.1:502,1,3,100,1,Unknown,Unknown,Unknown,False,"
              "1.000000,0.000000,1000,No,,,0,1");
}

}  // namespace

namespace {

using namespace mapping_test;
using ExampleFile = mapping_fixture;

// The example shipped in examples/ is what the documentation walks through:
// every one of its entries must load (only the header line is dropped).
TEST_F(ExampleFile, EveryEntryLoads) {
    const std::string example = std::string(DRAVINK_SOURCE_DIR) + "/examples/config.csv";
    const load_result r = load_path(example.c_str(), true);
    // The whole listing is compared, so an edit to the example file needs the same edit here and,
    // if a line is added or removed, new counts in the log check below.
    EXPECT_EQ(
        r.map.value_or("(no map file)"),
        "dravink/demo/boiler,temperature,127.0.0.1:5020,1,3,1,1,Integer,Integer,None,False,"
        "1.000000,0.000000,1000,No,boiler room,celsius,0,1\r\n"
        "dravink/demo/boiler,pressure,127.0.0.1:5020,1,3,3,2,Float,Float,Double-Word,False,"
        "1.000000,0.000000,1000,No,boiler room,bar,0,1\r\n"
        "dravink/demo/boiler,label,127.0.0.1:5020,1,3,10,4,String,String,Word,False,"
        "1.000000,0.000000,5000,Yes,boiler room,,0,1\r\n"
        "dravink/demo/boiler,pump_on,127.0.0.1:5020,1,1,1,1,Boolean,Boolean,None,False,"
        "1.000000,0.000000,1000,Yes,boiler room,,0,1\r\n"
        "dravink/demo/setpoint,setpoint,127.0.0.1:5020,1,6,20,1,Integer,Integer,None,False,"
        "1.000000,0.000000,1000,No,,celsius,0,1\r\n"
        "dravink/demo/setpoint,pressure_limit,127.0.0.1:5020,1,16,21,2,Float,Float,Double-Word,"
        "False,1.000000,0.000000,1000,No,,bar,0,1\r\n"
        "dravink/demo/tank,level,127.0.0.1:5020,1,3,30,1,Unsigned-Integer,Float,None,False,"
        "0.100000,0.000000,1000,No,tank 1,percent,1,5\r\n"
        "dravink/demo/tank,flow,127.0.0.1:5020,1,3,31,1,Integer,Float,None,False,"
        "0.010000,0.000000,1000,No,tank 1,m3/h,1,5");
    ASSERT_TRUE(r.log);
    // Nine lines are the header and eight entries. The line end belongs to the search text, so a
    // count such as 80 would not match.
    EXPECT_NE(r.log->find("[csv] line=9, active=8\n"), std::string::npos);
}

}  // namespace
