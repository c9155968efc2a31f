// Hostile mapping files: random bytes with NUL bytes, one 10 MB line, 100 000
// lines, a directory. None may crash the loader or load anything but the good
// lines (and, as the format wants, the lines that end before their device).
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/mapping/mapping_support.h"

namespace {

using namespace mapping_test;

const std::string good_a =
    "good/a,va,127.0.0.1,502,1,3,10,2,Float,Double Word,no,Float,1,0,1000,no,,,0,1\n";
const std::string good_b =
    "good/b,vb,Expansion Port1,RTU,2,6,20,1,Integer,None,no,Integer,1,0,1000,no,,,0,1\n";
const std::string good_c =
    "good/c,vc,10.0.0.9,5020,3,16,30,1#4,Integer,None,no,Integer,1,0,1000,no,,,0,1\n";

const char *const map_a =
    "good/"
    "a,va,127.0.0.1:502,1,3,10,2,Float,Float,Double-Word,False,1.000000,0.000000,1000,No,,,0,1";
const char *const map_b =
    "good/b,vb,Expansion "
    "Port1:RTU,2,6,20,1,Integer,Integer,None,False,1.000000,0.000000,1000,No,,,0,1";
const char *const map_c =
    "good/"
    "c,vc,10.0.0.9:5020,3,16,30,1:4,Integer,Integer,None,False,1.000000,0.000000,1000,No,,,0,1";

// Random lines never get a valid device into column 2, so whatever they left
// in the table must be a line that ended before it, with nothing past it set.
void expect_only_good_or_short(const std::string &map_text) {
    int good = 0;
    std::size_t start = 0;
    while (start <= map_text.size()) {
        std::size_t end = map_text.find("\r\n", start);
        if (end == std::string::npos) end = map_text.size();
        const std::string line = map_text.substr(start, end - start);
        start = end + 2;
        if (line == map_a || line == map_b || line == map_c) {
            ++good;
            continue;
        }
        // topic,name,:ASCII,0,0,0,0,Boolean,... with any topic and name
        const std::string tail =
            ",:ASCII,0,0,0,0,Boolean,Boolean,None,False,0.000000,0.000000,0,No,,,0,0";
        EXPECT_TRUE(line.size() >= tail.size() &&
                    line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << "unexpected map line: " << line;
    }
    EXPECT_EQ(good, 3);
    for (const mapdata_entry *e : entries()) {
        if (e->topic.view().rfind("good/", 0) == 0) continue;
        EXPECT_EQ(e->fc, 0u);
        EXPECT_EQ(e->mbdevice.is_tcp, 0);
        EXPECT_STREQ(e->mbdevice.port_name, "");
    }
}

using BadInput = mapping_fixture;

TEST_F(BadInput, RandomBytesWithNulBytes) {
    std::mt19937 random(20260301);
    std::uniform_int_distribution<int> byte(0, 255);
    auto junk = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (char &c : bytes) c = static_cast<char>(byte(random));
        return bytes;
    };
    // Each good line follows a line end, so it starts a line of its own.
    const std::string csv =
        good_a + junk(20000) + "\n" + good_b + junk(20000) + "\n" + good_c + junk(20000);
    ASSERT_NE(csv.find('\0'), std::string::npos);
    const load_result r = load(csv);
    EXPECT_LE(mapdata_count, MAPDATA_MAX_ENTRIES);
    ASSERT_TRUE(r.map);
    expect_only_good_or_short(*r.map);
}

TEST_F(BadInput, TenMegabyteLine) {
    // The long line is dropped whole, whatever its pieces would hold.
    const std::size_t length = 4097 * 2560 + 1000;
    std::string line;
    line.reserve(length);
    while (line.size() < length - 1) line += "xx,yy,zz,";
    line.resize(length - 1);
    line += "\n";
    const load_result r = load(good_a + line + good_b, true);
    EXPECT_EQ(r.map.value_or(""), std::string(map_a) + "\r\n" + map_b);
    ASSERT_TRUE(r.log);
    EXPECT_NE(r.log->find("is longer than 4097 bytes: it is dropped\n"), std::string::npos);
    EXPECT_NE(r.log->find("[csv] line=3, active=2\n"), std::string::npos);
}

TEST_F(BadInput, HundredThousandLines) {
    std::string csv;
    csv.reserve(100000 * 90);
    for (int n = 0; n < 100000; ++n) {
        if (n % 3 == 2)  // a third of the lines are bad (function code 7)
            csv +=
                "bad" + std::to_string(n) + ",n,127.0.0.1,502,1,7,1,1,Integer,None,no,Integer,1\n";
        else
            csv += "t" + std::to_string(n) + ",n,127.0.0.1,502,1,3,1,1,Integer,None,no,Integer,1\n";
    }
    const load_result r = load(csv, true);
    ASSERT_EQ(mapdata_count, 500);
    const auto all = entries();
    EXPECT_STREQ(all.front()->topic.c_str(), "t0");
    EXPECT_STREQ(all.back()->topic.c_str(), "t748");  // the 500th good line
    for (const mapdata_entry *e : all)
        EXPECT_EQ(e->topic.view().rfind("bad", 0), std::string::npos);
    ASSERT_TRUE(r.log);
    EXPECT_NE(r.log->find("[csv] line=100000, active=500\n"), std::string::npos);
}

TEST_F(BadInput, DirectoryAsMappingFile) {
    fs::create_directory(path("config.d"));
    const load_result r = load_path(path("config.d").c_str(), true);
    EXPECT_TRUE(mapdata_is_empty());
    EXPECT_FALSE(r.map.has_value());
    EXPECT_EQ(r.ex_map.value_or(""), "\r\n");
    ASSERT_TRUE(r.log);
    EXPECT_EQ(r.log->find("[csv] line="), std::string::npos);
}

// Paths that are no regular file, and UTF-16 text: never a hang, an empty
// table, and a line that says what is wrong, in the log or (logging off) on
// stderr.
TEST_F(BadInput, FifoDeviceAndUtf16TextAreRefusedWithALine) {
    const std::string fifo = path("config.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_file(path("utf16.csv"), std::string("\xFF\xFEt\0,\0n\0", 8));
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {fifo, "is a FIFO, not a regular file"},
        {"/dev/zero", "is a character device, not a regular file"},
        {path("utf16.csv").string(), "is UTF-16 text (save it as UTF-8)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string line = "[csv] " + c.path + " " + c.why + ": no mapping entries loaded";
        const load_result logged = load_path(c.path.c_str(), true);
        EXPECT_TRUE(mapdata_is_empty());
        ASSERT_TRUE(logged.log);
        EXPECT_NE(logged.log->find(", " + line + "\n"), std::string::npos) << *logged.log;
        EXPECT_EQ(logged.log->find("[csv] line="), std::string::npos);
        std::filesystem::remove(path("dravink.log"));

        const load_result quiet = load_path(c.path.c_str(), false);
        EXPECT_NE(quiet.console.find(line + "\n"), std::string::npos) << quiet.console;
    }
}

}  // namespace
