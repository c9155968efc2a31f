// The settings readers: the table of rules, and the one-pass reading checked
// against a plain re-reading of the file for every key.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "init/settings_file.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::settings_file;
using dravink::settings_get_string;
using dravink::settings_get_text;
using dravink::settings_get_uint;
using dravink::SETTINGS_LINE_BUFFER;
using dravink::settings_query;
using dravink::settings_rule;
using dravink::test::temp_dir;

settings_file from(const std::string &contents) {
    return settings_file(contents, contents.size());
}

struct read_case {
    const char *name;
    std::string file;
    const char *key;
    std::string string_value;  // settings_get_string
    std::string text_value;    // settings_get_text
};

void PrintTo(const read_case &c, std::ostream *os) {
    *os << c.name;
}

class SettingsRead : public ::testing::TestWithParam<read_case> {};

TEST_P(SettingsRead, BothReaders) {
    const read_case &c = GetParam();
    const settings_file f = from(c.file);
    EXPECT_EQ(settings_get_string(f, c.key), c.string_value);
    EXPECT_EQ(settings_get_text(f, c.key), c.text_value);
}

// The same value from both readers.
read_case same(const char *name, std::string file, const char *key, std::string value) {
    return {name, std::move(file), key, value, value};
}

const std::string piece(SETTINGS_LINE_BUFFER - 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsRead,
    ::testing::Values(
        same("Plain", "A=1\nKEY=value\n", "KEY", "value"),
        same("KeyIgnoresCase", "dravink_mqtt_addr=h\n", "DRAVINK_MQTT_ADDR", "h"),
        same("BlankBeforeEqualsIsAnotherKey", "KEY =v\n", "KEY", ""),
        same("BlankAfterEqualsKept", "KEY= v \n", "KEY", " v "),
        same("LeadingBlankBeforeKey", " KEY=v\n", "KEY", ""),
        same("FirstLineWins", "KEY=1\nkey=2\n", "KEY", "1"),
        same("PrefixKeyIsNotTheKey", "KEY2=x\nKEY=y\n", "KEY", "y"),
        same("LineWithoutEqualsIgnored", "KEY\nKEY=v\n", "KEY", "v"),
        same("EqualsInValueKept", "KEY=a=b\n", "KEY", "a=b"),
        same("EmptyValue", "KEY=\nKEY=late\n", "KEY", ""), same("Missing", "OTHER=1\n", "KEY", ""),
        same("EmptyFile", "", "KEY", ""), same("NoLineFeedAtEnd", "A=1\nKEY=value", "KEY", "value"),
        // Quotes: one leading quote goes, the text ends at the last one.
        same("QuotedValue", "KEY=\"a value\"\n", "KEY", "a value"),
        same("InnerQuoteKept", "KEY=\"say \"hi\"\"\n", "KEY", "say \"hi\""),
        same("CutAtLastQuote", "KEY=ab\"cd\n", "KEY", "ab"),
        same("OnlyOneLeadingQuoteGoes", "KEY=\"\"x\"\n", "KEY", "\"x"),
        same("QuoteInKeyHidesLine", "KE\"Y=v\n", "KE", ""),
        same("HashAndSemicolonKept", "KEY=pa;ss#word\n", "KEY", "pa;ss#word"),
        // Line ends.
        same("CrLf", "KEY=v\r\nB=2\r\n", "KEY", "v"),
        // The carriage return goes first, so the opening quote is the last one left.
        same("CrCutsBeforeQuote", "KEY=\"ab\r\"\n", "KEY", ""),
        same("CrInsideCuts", "KEY=ab\rcd\n", "KEY", "ab"),
        same("ZeroByteEndsText", std::string("KEY=ab\0cd\nB=1\n", 14), "KEY", "ab"),
        same("ZeroByteRestIsNoLine", std::string("X=\0KEY=v\nKEY=w\n", 15), "KEY", "w"),
        // A line longer than the line buffer is dropped whole by the string
        // reader; the whole-file reader takes it.
        read_case{"LongValueDropped", "KEY=" + piece + "\n", "KEY", "", piece},
        read_case{"LongQuotedValueDropped", "KEY=\"" + piece + "\"\n", "KEY", "", piece},
        // Its tail is never a line of its own, whatever it holds.
        read_case{"TailOfLongLineIsNoLine", "A=" + piece.substr(2) + "KEY=tail\nKEY=real\n", "KEY",
                  "real", "real"},
        // A line that fits exactly, its line feed beyond the buffer's text.
        read_case{"LineFillingTheBufferIsRead", "KEY=" + piece.substr(4) + "\n", "KEY",
                  piece.substr(4), piece.substr(4)},
        read_case{"OneByteMoreIsDropped", "KEY=" + piece.substr(3) + "\nKEY=b\n", "KEY", "b",
                  piece.substr(3)}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// The whole-file buffer is the file's size, so a line of the whole file
// without a final line feed does not fit: dropped, not cut.
TEST(SettingsText, BufferIsTheFileSize) {
    EXPECT_EQ(settings_get_text(from("KEY=abc"), "KEY"), "");
    EXPECT_EQ(settings_get_text(from("KEY=abc\n"), "KEY"), "abc");
    // Unknown size: the 16384-byte buffer.
    EXPECT_EQ(settings_get_text(settings_file("KEY=abc", 0), "KEY"), "abc");
    EXPECT_EQ(settings_get_text(from("="), ""), "");
}

// Only a dropped line that held a key still looked for is reported, with
// its number, the key as it spells it and the buffer's limit.
TEST(SettingsRead, DroppedLinesAreNamed) {
    const std::string file = "A=1\n" + std::string("Client=") + piece + "\nCLIENT=late\n" +
                             "OTHER=" + piece + "\nX=" + piece + "\n";
    const settings_file f = from(file);
    std::vector<settings_query> queries = {{"CLIENT", settings_rule::line, {}, false},
                                           {"X", settings_rule::text, {}, false}};
    std::vector<dravink::settings_dropped_line> dropped;
    dravink::settings_lookup(f, queries, &dropped);
    EXPECT_EQ(queries[0].value, "late");
    EXPECT_EQ(queries[1].value, piece);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].line, 2u);
    EXPECT_EQ(dropped[0].key, "Client");
    EXPECT_EQ(dropped[0].limit, SETTINGS_LINE_BUFFER - 1);
}

TEST(SettingsUint, ReadsLikeScanf) {
    struct row {
        const char *value;
        std::uint32_t expected;
    };
    for (const row &r :
         {row{"502", 502}, row{" \t42x", 42}, row{"+7", 7}, row{"\"9\"", 9}, row{"-1", 4294967295u},
          row{"4294967296", 0}, row{"4294967297", 1}, row{"99999999999999999999999", 4294967295u},
          row{"x1", 0}, row{"", 0}, row{"0x10", 0}}) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(settings_get_uint(from(std::string("N=") + r.value + "\n"), "N"), r.expected);
    }
    EXPECT_EQ(settings_get_uint(from("M=1\n"), "N"), 0u);
}

TEST(SettingsLoad, MissingFileAndDirectoryReadAsEmpty) {
    temp_dir dir;
    EXPECT_EQ(settings_get_string(settings_file::load(dir.file("none").c_str()), "A"), "");
    EXPECT_EQ(settings_get_text(settings_file::load(dir.path().c_str()), "A"), "");
    const std::string path = dir.write("settings", "A=\"1\"\n");
    EXPECT_EQ(settings_get_string(settings_file::load(path.c_str()), "a"), "1");
}

// The settings as a program reading the file again for every key would see
// them: fopen, whole lines, each dropped when it does not fit the buffer,
// the cuts, strncasecmp on the key.
std::string reread(const std::string &path, const char *key, bool whole_file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return "";
    std::size_t size = SETTINGS_LINE_BUFFER;
    if (whole_file) {
        std::fseek(f.get(), 0, SEEK_END);
        size = static_cast<std::size_t>(std::ftell(f.get()));
        std::rewind(f.get());
    }
    if (size < 2) return "";
    char *raw = nullptr;
    std::size_t raw_size = 0;
    ssize_t got = 0;
    std::string line;
    while ((got = ::getline(&raw, &raw_size, f.get())) >= 0) {
        line.assign(raw, static_cast<std::size_t>(got));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.size() > size - 1) continue;
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        char *p = std::strchr(buf.data(), '\r');
        if (p) *p = '\0';
        if ((p = std::strchr(buf.data(), '\n'))) *p = '\0';
        if ((p = std::strrchr(buf.data(), '"'))) *p = '\0';
        char *eq = std::strchr(buf.data(), '=');
        if (!eq) continue;
        if (static_cast<std::size_t>(eq - buf.data()) != std::strlen(key) ||
            ::strncasecmp(buf.data(), key, std::strlen(key)) != 0)
            continue;
        const char *v = eq + 1;
        if (*v == '"') ++v;
        const std::string value = v;
        std::free(raw);
        return value;
    }
    std::free(raw);
    return "";
}

// Files of random lines built from the bytes that matter to the rules, some
// longer than the line buffer; every key is read both ways.
TEST(SettingsRead, OnePassMatchesRereading) {
    const std::vector<std::string> keys = {"K", "k2", "KEY", "A"};
    const std::string bytes("=\"\r\n\0xk2K Ea", 12);
    std::mt19937 gen(13);
    temp_dir dir;
    for (int round = 0; round < 60; ++round) {
        std::string file;
        std::uniform_int_distribution<int> lines(0, 12), kind(0, 5), len(0, 40), near(0, 4);
        std::uniform_int_distribution<std::size_t> pick(0, bytes.size() - 1);
        for (int l = lines(gen); l > 0; --l) {
            const int k = kind(gen);
            if (k < 3) file += keys[static_cast<std::size_t>(k)] + "=";
            // A long line with a key right about where its second piece starts.
            if (k == 3)
                file += std::string(SETTINGS_LINE_BUFFER - 3 + static_cast<std::size_t>(near(gen)),
                                    'z') +
                        keys[static_cast<std::size_t>(near(gen) % 3)] + "=";
            for (int n = len(gen); n > 0; --n) file.push_back(bytes[pick(gen)]);
            if (kind(gen) != 0) file.push_back('\n');
        }
        const std::string path = dir.write("settings", file);
        const settings_file f = settings_file::load(path.c_str());
        std::vector<settings_query> queries;
        for (const std::string &key : keys) {
            queries.push_back({key, settings_rule::line, {}, false});
            queries.push_back({key, settings_rule::text, {}, false});
        }
        dravink::settings_lookup(f, queries);
        for (const settings_query &q : queries) {
            const bool whole = q.rule == settings_rule::text;
            SCOPED_TRACE(::testing::Message()
                         << "round " << round << " key " << q.key << (whole ? " text" : " string"));
            ASSERT_EQ(q.value, reread(path, q.key.c_str(), whole));
        }
    }
}

}  // namespace
