// Reading the mapping file as a whole: the 500-entry limit and id numbering,
// line pieces of the 4098-byte buffer, the "[csv]" log lines, and the start-up
// step's rules for missing paths and unreadable files.
#include <algorithm>
#include <string>

#include "tests/mapping/mapping_support.h"

namespace {

using namespace mapping_test;

std::string good_line(int n) {
    return "t" + std::to_string(n) + ",n,127.0.0.1,502,1,3," + std::to_string(n % 65536 + 1) +
           ",1,Integer,None,no,Integer,1,0,1000,no,,,0,1\n";
}

bool log_has(const load_result &r, const std::string &message) {
    // Each log line is "<date> <time>.<ms>, <message>".
    return r.log && r.log->find(", " + message + "\n") != std::string::npos;
}

using Reading = mapping_fixture;

TEST_F(Reading, IdsRunWithoutGapsAndThe501stEntryIsNotLoaded) {
    std::string csv;
    int lines = 0;
    for (int n = 0; n < 505; ++n) {
        csv += good_line(n);
        ++lines;
        if (n == 10) {
            csv += "t,n,not-an-address,502,1,3,1,1,Integer,None,no,Integer,1\n";
            ++lines;
        }
        if (n == 20) {
            csv += "\n";  // an entry with empty fields
            ++lines;
        }
    }
    const load_result r = load(csv, true);

    ASSERT_EQ(mapdata_count, 500);
    const auto all = entries();
    ASSERT_EQ(all.size(), 500u);
    for (int id = 0; id < 500; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(all[static_cast<std::size_t>(id)]->id, id);
    }
    EXPECT_STREQ(all[10]->topic.c_str(), "t10");
    EXPECT_STREQ(all[11]->topic.c_str(), "t11");  // the bad line left no gap
    EXPECT_STREQ(all[21]->topic.c_str(), "");     // the empty line
    EXPECT_EQ(all[21]->fc, 0u);
    EXPECT_STREQ(all[22]->topic.c_str(), "t21");
    EXPECT_STREQ(all[499]->topic.c_str(), "t498");
    EXPECT_EQ(mapdata_tail, all[499]);
    EXPECT_EQ(mapdata_tail->next, nullptr);

    ASSERT_TRUE(r.map);
    EXPECT_EQ(r.map->find("t499,"), std::string::npos);
    EXPECT_TRUE(log_has(r, "[csv] line=" + std::to_string(lines) + ", active=500"));
}

// 600 good lines: the first 500 are loaded and the others counted.
TEST_F(Reading, GoodLinesBeyondTheTableAreCountedAsLeftOut) {
    std::string csv;
    std::string first_500;
    for (int n = 0; n < 600; ++n) {
        csv += good_line(n);
        if (n < 500) first_500 += good_line(n);
    }
    const load_result r = load(csv + "header,name,device\n", true);
    EXPECT_EQ(mapdata_count, 500);
    EXPECT_TRUE(log_has(r, "[csv] line=601, active=500"));
    EXPECT_TRUE(log_has(r, "[csv] 100 good lines left out: the table holds 500 entries"));

    mapdata_free();
    fs::remove(path("dravink.log"));
    const load_result exact = load(first_500, true);
    EXPECT_EQ(mapdata_count, 500);
    ASSERT_TRUE(exact.log);
    EXPECT_EQ(exact.log->find("left out"), std::string::npos);
}

// Spreadsheet programs put a UTF-8 byte-order mark before the first line.
// A file saved with ';' between its columns (spreadsheets in many locales):
// its lines are dropped, said once for the file, not read as one long topic
// each. A ';' inside a topic or a quoted field, or a comma line, is no such
// line.
TEST_F(Reading, LinesSeparatedBySemicolonsAreDroppedAndSaidOnce) {
    std::string semi = good_line(1);
    std::replace(semi.begin(), semi.end(), ',', ';');
    const std::string quoted = "\"a,b\";n;127.0.0.1;502;1;3;1;1;Integer;None;no;Integer;1;0;1000\n";
    const load_result r = load(
        "topic;name;device;port;unit;fc;address\r\n" + semi + good_line(2) +
            "t;x,n,127.0.0.1,502,1,3,1,1,Integer,None,no,Integer,1,0,1000\n" + "a;b;c\n" + quoted,
        true);
    const auto all = entries();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_STREQ(all[0]->topic.c_str(), "t2");
    EXPECT_STREQ(all[1]->topic.c_str(), "t;x");
    EXPECT_STREQ(all[2]->topic.c_str(), "a;b;c");  // too few to be columns
    EXPECT_TRUE(log_has(r, "[csv] " + path("config.csv").string() +
                               ": the mapping file separates columns with ';'; dravink reads ',': "
                               "3 lines dropped, the first line 1"))
        << *r.log;
    for (const std::string &line : {semi, quoted}) {
        mapdata_entry e{};
        mapdata_line_report report;
        EXPECT_FALSE(mapdata_check_line(line.c_str(), &e, &report)) << line;
        EXPECT_EQ(report.drop.reason, MAPDATA_SEMICOLON_REASON);
        EXPECT_EQ(report.drop.value + "\n", line);
    }
}

TEST_F(Reading, AByteOrderMarkBeforeTheFirstLineIsSkipped) {
    load("\xEF\xBB\xBF" + good_line(1) + good_line(2));
    const auto all = entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_STREQ(all[0]->topic.c_str(), "t1");
}

TEST_F(Reading, LogNamesTheFileAndCountsLinesAndEntries) {
    const load_result r = load(good_line(1) + "header,name,device\n" + good_line(2), true);
    EXPECT_TRUE(log_has(r, "[csv] parser " + path("config.csv").string()));
    EXPECT_TRUE(log_has(r, "[csv] line=3, active=2"));
}

// The 4098-byte buffer holds 4097 characters: a line of up to 4097 before
// its line feed is read; a longer one is dropped whole, named by its number,
// and no piece of it (its tail least of all) becomes a line of its own.
TEST_F(Reading, ALineLongerThanTheBufferIsDroppedWhole) {
    const std::string head = "t,n,127.0.0.1,502,1,3,100,2,Integer,None,no,Integer,1,0,1000,no,";
    const std::string fits = head + std::string(4097 - head.size(), 'e') + "\n";  // 4097 + LF
    const std::string tail = "tail,n,127.0.0.1,502,1,3,200,2,Integer,None,no,Integer,1,0,1000,no\n";
    const std::string too_long =
        head + std::string(4099 - head.size() - tail.size(), 'e') + tail;  // 4098 + LF

    load_result r = load(fits, true);
    EXPECT_TRUE(log_has(r, "[csv] line=1, active=1"));
    ASSERT_EQ(mapdata_count, 1);
    EXPECT_EQ(std::string(mapdata_head->ext[0]), std::string(511, 'e'));
    mapdata_free();

    r = load(too_long + good_line(2), true);
    EXPECT_TRUE(log_has(r, "[csv] line 1 of " + path("config.csv").string() +
                               " is longer than 4097 bytes: it is dropped"));
    EXPECT_TRUE(log_has(r, "[csv] line=2, active=1"));
    const auto all = entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_STREQ(all[0]->topic.c_str(), "t2");
}

TEST_F(Reading, MissingFileAndDirectoryLeaveTheTableUnchangedSilently) {
    write_file(path("two.csv"), good_line(1) + good_line(2));
    do_readcsv(path("two.csv").c_str());
    ASSERT_EQ(mapdata_count, 2);

    fs::create_directory(path("a-directory"));
    dravink::log_open(path("dravink.log").c_str());
    g_log.store(1);
    do_readcsv(path("a-directory").c_str());
    do_readcsv(path("missing.csv").c_str());
    do_readcsv(nullptr);
    g_log.store(0);
    dravink::log_close();

    EXPECT_EQ(mapdata_count, 2);
    EXPECT_EQ(entries().size(), 2u);
    EXPECT_EQ(read_file(path("dravink.log")).value_or(""), "");
}

TEST_F(Reading, ASecondFileContinuesTheIds) {
    write_file(path("two.csv"), good_line(1) + good_line(2));
    do_readcsv(path("two.csv").c_str());
    do_readcsv(path("two.csv").c_str());
    const auto all = entries();
    ASSERT_EQ(all.size(), 4u);
    for (int id = 0; id < 4; ++id) EXPECT_EQ(all[static_cast<std::size_t>(id)]->id, id);
}

TEST_F(Reading, FreeEmptiesTheTable) {
    write_file(path("two.csv"), good_line(1) + good_line(2));
    do_readcsv(path("two.csv").c_str());
    ASSERT_FALSE(mapdata_is_empty());
    mapdata_free();
    EXPECT_TRUE(mapdata_is_empty());
    EXPECT_EQ(mapdata_head, nullptr);
    EXPECT_EQ(mapdata_tail, nullptr);
    EXPECT_EQ(mapdata_count, 0);
    mapdata_free();  // freeing an empty table is harmless
    EXPECT_EQ(mapdata_count, 0);
}

using StartUp = mapping_fixture;

// A listing is a report about the table: without its path the table is
// still read and used, and the log says which listing is not written.
TEST_F(StartUp, WithoutAListingPathTheTableIsStillRead) {
    write_file(path("config.csv"), good_line(1));
    dravink::log_open(path("dravink.log").c_str());
    g_log.store(1);
    mapdata_init(path("config.csv").c_str(), nullptr, path("ex_map.txt").c_str());
    EXPECT_EQ(mapdata_count, 1);
    EXPECT_FALSE(fs::exists(path("map.txt")));
    EXPECT_TRUE(fs::exists(path("ex_map.txt")));
    mapdata_free();
    fs::remove(path("ex_map.txt"));
    mapdata_init(path("config.csv").c_str(), path("map.txt").c_str(), nullptr);
    EXPECT_EQ(mapdata_count, 1);
    EXPECT_TRUE(fs::exists(path("map.txt")));
    EXPECT_FALSE(fs::exists(path("ex_map.txt")));
    g_log.store(0);
    dravink::log_close();
    const std::string log = read_file(path("dravink.log")).value_or("");
    EXPECT_NE(log.find("[csv] map_file is not set: the map listing is not written\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[csv] ex_map_file is not set: the extended map listing is not written\n"),
              std::string::npos)
        << log;
}

TEST_F(StartUp, WithoutACsvPathTheListingFilesAreDeletedAndThatIsSaid) {
    write_file(path("map.txt"), "old");
    write_file(path("ex_map.txt"), "old");
    const load_result r = load_path(nullptr, true);
    EXPECT_TRUE(mapdata_is_empty());
    EXPECT_FALSE(r.map.has_value());
    EXPECT_FALSE(r.ex_map.has_value());
    EXPECT_TRUE(log_has(r, "[csv] csv_file is not set: no mapping table, nothing is polled"));
}

}  // namespace
