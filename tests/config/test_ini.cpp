// The INI reading rules, one table per kind of lookup.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "config/ini.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::test::temp_dir;

// A row is a complete file and one lookup in it. The whole content is given because the header,
// the line ends and even a missing final newline are themselves under test.
struct string_case {
    const char *name;
    std::string file;  // whole file content
    const char *key;
    // No value means that the key counts as missing, while "" means that it was found with nothing
    // after the separator. Callers treat these differently: only the first leaves a text absent in
    // the configuration.
    std::optional<std::string> expected;
};

// The case's name is all a failure report needs.
void PrintTo(const string_case &c, std::ostream *os) {
    *os << c.name;
}

// Carries the string rows; the numeric ones have a fixture of their own, since their expected
// value is a long with a default.
class IniString : public ::testing::TestWithParam<string_case> {};

TEST_P(IniString, ReadsValue) {
    const string_case &c = GetParam();
    temp_dir dir;
    const std::string path = dir.write("config", c.file);
    // This lookup takes no section name; the rows show that it searches CFG_INFO.
    EXPECT_EQ(ini_get_string(c.key, path.c_str()), c.expected);
}

// Gives the rows a readable word for an absent key, so it can't be mistaken for the empty value
// that "k=" yields.
const std::optional<std::string> missing = std::nullopt;

// An equals sign anywhere in the line is preferred as the separator: "k:x=y" has the key "k:x", so
// the lookup of k goes on to "k=a:b" and gets "a:b". Escapes are undone just when quotes enclose
// the whole value. In k=a\";b the escaped quote opens nothing, so the semicolon ends the value and
// the backslash stays. A line starting with "[" ends the section even without a closing bracket,
// though such a line can't open one.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniString,
    ::testing::Values(
        // Section and key matching.
        string_case{"KeyIgnoresCaseAndBlanks", "[cfg_info]\n  MQTT_HOST\t =  broker \n",
                    "mqtt_host", "broker"},
        string_case{"HeaderWithLeadingBlanksAndTrailingText", " \t[Cfg_Info] # main\nk=v\n", "k",
                    "v"},
        string_case{"BlanksInsideBracketsDoNotMatch", "[ CFG_INFO ]\nk=v\n", "k", missing},
        string_case{"LongerSectionNameDoesNotMatch", "[CFG_INFO2]\nk=v\n", "k", missing},
        string_case{"HeaderWithoutCloseIsNoHeader", "[CFG_INFO\nk=v\n", "k", missing},
        string_case{"LinesBeforeSectionIgnored", "k=before\n[CFG_INFO]\nk=after\n", "k", "after"},
        string_case{"OtherSectionOnly", "[OTHER]\nk=v\n", "k", missing},
        string_case{"NextSectionEndsSearch", "[CFG_INFO]\na=1\n[OTHER]\nk=v\n", "k", missing},
        string_case{"AnyBracketLineEndsSection", "[CFG_INFO]\n  [oops\nk=v\n", "k", missing},
        string_case{"SecondSameSectionNeverRead", "[CFG_INFO]\na=1\n[X]\n[CFG_INFO]\nk=v\n", "k",
                    missing},
        string_case{"FirstOfRepeatedKeyWins", "[CFG_INFO]\nk=first\nK=second\n", "k", "first"},
        string_case{"KeyMustHaveSameLength", "[CFG_INFO]\nkk=v\nk2=w\n", "k", missing},
        string_case{"NoKeyBeforeSeparator", "[CFG_INFO]\n=v\n", "k", missing},
        // Separators and comments.
        string_case{"ColonSeparator", "[CFG_INFO]\nmqtt_port: 1884\n", "mqtt_port", "1884"},
        string_case{"EqualsWinsOverColon", "[CFG_INFO]\nk:x=y\nk=a:b\n", "k", "a:b"},
        string_case{"LineWithoutSeparatorIgnored", "[CFG_INFO]\nk\nk=v\n", "k", "v"},
        string_case{"CommentLinesSkipped", "[CFG_INFO]\n# k=1\n  ; k=2\nk=3\n", "k", "3"},
        string_case{"CommentAfterValue", "[CFG_INFO]\nk=v # note\n", "k", "v"},
        string_case{"SemicolonEndsUnquotedValue", "[CFG_INFO]\ncust_msg_topic1=a;b\n",
                    "cust_msg_topic1", "a"},
        string_case{"ValueStartingWithCommentIsEmpty", "[CFG_INFO]\nk=#x\n", "k", ""},
        string_case{"EmptyValue", "[CFG_INFO]\nk=\n", "k", ""},
        string_case{"BlankValue", "[CFG_INFO]\nk= \t \r\n", "k", ""},
        // Quotes.
        string_case{"QuotedSemicolonKept", "[CFG_INFO]\ncust_msg_topic1=\"a;b\"\n",
                    "cust_msg_topic1", "a;b"},
        string_case{"QuotedBlanksKept", "[CFG_INFO]\nk=\"  a b  \"  ; c\n", "k", "  a b  "},
        string_case{"EscapedQuotesInsideQuotes",
                    "[CFG_INFO]\nk=\"say \\\"hi\\\" and \"\"yo\"\"\"\n", "k",
                    "say \"hi\" and \"yo\""},
        string_case{"EscapedQuoteDoesNotOpenQuote", "[CFG_INFO]\nk=a\\\";b\n", "k", "a\\\""},
        string_case{"UnquotedValueKeepsEscapes", "[CFG_INFO]\nk=a\\\"b\"\"c\n", "k", "a\\\"b\"\"c"},
        string_case{"PartlyQuotedValueUnchanged", "[CFG_INFO]\nk=\"a\" b\n", "k", "\"a\" b"},
        string_case{"EmptyQuotedValue", "[CFG_INFO]\nk=\"\";x\n", "k", ""},
        string_case{"LoneQuoteStays", "[CFG_INFO]\nk=\"\n", "k", "\""},
        // Bytes.
        string_case{"CrLfLineEnds", "[CFG_INFO]\r\nk=v\r\n", "k", "v"},
        string_case{"Utf8Kept",
                    "[CFG_INFO]\nk=Gr\xc3\xbc\xc3\x9f"
                    "e \n",
                    "k",
                    "Gr\xc3\xbc\xc3\x9f"
                    "e"},
        string_case{"ZeroByteEndsLine", std::string("[CFG_INFO]\nk=ab") + '\0' + "cd\nz=1\n", "k",
                    "ab"},
        string_case{"NoNewlineAtEnd", "[CFG_INFO]\nk=v", "k", "v"},
        // The router's tools write ERROR for a value they could not produce.
        string_case{"ErrorMeansMissing", "[CFG_INFO]\nk=ERROR\n", "k", missing},
        string_case{"ErrorIsCaseSensitive", "[CFG_INFO]\nk=error\n", "k", "error"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// A file that can't be opened gives the same results as a file without the key, so callers need no
// separate check: no value for a text, and the caller's default, here 77, for a number. A null
// path is accepted as well.
TEST(IniFile, MissingFileReadsAsMissing) {
    temp_dir dir;
    EXPECT_EQ(ini_get_string("k", dir.file("nothing").c_str()), std::nullopt);
    EXPECT_EQ(ini_get_long(INI_SECTION, "k", 77, dir.file("nothing").c_str()), 77);
    EXPECT_EQ(ini_get_string("k", nullptr), std::nullopt);
}

// A line longer than the buffer is dropped whole: neither its beginning nor
// its tail is read, and its number is reported. One that just fits is read.
TEST(IniFile, LongLineIsDroppedWhole) {
    temp_dir dir;
    const std::size_t most = INI_LINE_MAX - 1;
    std::string file = "[CFG_INFO]\n";
    file += "big=" + std::string(most - 4, 'a') + "k=tail\n";
    file += "fits=" + std::string(most - 5, 'f') + "\n";
    file += "k=real\n";
    file += "[other]\n" + std::string(most + 1, 'x');
    const std::string path = dir.write("config", file);

    EXPECT_EQ(ini_get_string("big", path.c_str()), std::nullopt);
    EXPECT_EQ(ini_get_string("k", path.c_str()), "real");
    EXPECT_EQ(ini_get_string("fits", path.c_str()), std::string(most - 5, 'f'));
    EXPECT_EQ(ini_long_lines(path.c_str()), (std::vector<std::size_t>{2, 6}));
    EXPECT_TRUE(ini_long_lines(dir.file("none").c_str()).empty());
}

TEST(IniFile, LongestStringValueIsKept) {
    temp_dir dir;
    // The 1 is for the terminating zero and the 2 for "k=", so the line fills the buffer to the
    // last byte. Its newline no longer fits and is read as a blank line of its own, which must not
    // disturb the result.
    const std::string value(INI_LINE_MAX - 1 - 2, 'v');
    const std::string path = dir.write("config", "[CFG_INFO]\nk=" + value + "\n");
    EXPECT_EQ(ini_get_string("k", path.c_str()), value);
}

// Tests the conversion to a number on top of the reading rules above, so quotes, comments and the
// case of the key also appear in these rows.
struct long_case {
    const char *name;
    std::string value_line;  // the whole line for key "n" (or "" for none)
    // 77 is the default passed in the test. No row writes 77 in its file, so seeing it means that
    // the default was used.
    long expected;           // default is 77
};

// The case's name is all a failure report needs.
void PrintTo(const long_case &c, std::ostream *os) {
    *os << c.name;
}

class IniLong : public ::testing::TestWithParam<long_case> {};

// The header is added here, so a row holds the key line alone. The key belongs to the row because
// MissingGivesDefault needs a different one.
TEST_P(IniLong, ReadsNumber) {
    const long_case &c = GetParam();
    temp_dir dir;
    const std::string path = dir.write("config", "[CFG_INFO]\n" + c.value_line + "\n");
    EXPECT_EQ(ini_get_long(INI_SECTION, "n", 77, path.c_str()), c.expected);
}

// Hexadecimal needs an x as the second character: 0x1F gives 31, but in -0x10 the second character
// is 0, so it is read as decimal and stops at the x with 0. Reading stops at the first character
// that doesn't fit, so 12abc gives 12. A value without digits, such as true, gives 0 and not the
// default; an empty value does give the default. Numbers too large for a long end at its limits
// instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniLong,
    ::testing::Values(
        long_case{"Decimal", "n=1884", 1884}, long_case{"Negative", "n=-5", -5},
        long_case{"HexLower", "n=0x1F", 31}, long_case{"HexUpper", "N = 0X10", 16},
        long_case{"HexBySecondCharOnly", "n=1x5", 1}, long_case{"HexPrefixOnly", "n=0x", 0},
        long_case{"SignedHexReadsDecimal", "n=-0x10", 0},
        long_case{"StopsAtFirstNonDigit", "n=12abc", 12},
        long_case{"NoDigitGivesZero", "n=true", 0}, long_case{"QuotedNumber", "n=\"42\"", 42},
        long_case{"CommentAfterNumber", "n=5;x", 5}, long_case{"EmptyGivesDefault", "n=", 77},
        long_case{"MissingGivesDefault", "m=5", 77},
        long_case{"HugeClampsToLongMax", "n=99999999999999999999999", LONG_MAX},
        long_case{"HugeNegativeClampsToLongMin", "n=-99999999999999999999999", LONG_MIN},
        // The number buffer holds 63 bytes: 60 zeros and "1234" are cut to ...0123.
        long_case{"NumberCutTo63Bytes", "n=" + std::string(60, '0') + "1234", 123}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// The same key stands in two sections with different values, so a lookup that ignored the section
// would return 1 for both. "OTHER" also finds "[Other]", as section names ignore case. An unknown
// section gives the default.
TEST(IniLong, ReadsTheNamedSection) {
    temp_dir dir;
    const std::string path = dir.write("config", "[CFG_INFO]\nn=1\n[Other]\nn=2\n");
    EXPECT_EQ(ini_get_long("OTHER", "n", -1, path.c_str()), 2);
    EXPECT_EQ(ini_get_long("CFG_INFO", "n", -1, path.c_str()), 1);
    EXPECT_EQ(ini_get_long("THIRD", "n", -1, path.c_str()), -1);
}

// The return value tells whether a number was stored. Since -1 counts as missing, a key read this
// way can't be set to -1.
TEST(IniNumber, MinusOneCountsAsMissingAndOutOfRangeClamps) {
    temp_dir dir;
    const std::string path = dir.write(
        "config", "[CFG_INFO]\nm1=-1\nbig=4294967297\nsmall=-4294967297\nhex=0x7fffffff\n");
    // Neither failed call may write to v, so a caller can put its default there first and ignore
    // the result.
    std::int32_t v = 5;
    EXPECT_FALSE(ini_get_number("m1", &v, path.c_str()));
    EXPECT_FALSE(ini_get_number("absent", &v, path.c_str()));
    EXPECT_EQ(v, 5);
    // Beyond 32 bits the number saturates instead of wrapping to a small value.
    ASSERT_TRUE(ini_get_number("big", &v, path.c_str()));
    // 4294967297 is 2^32 + 1 and would wrap to 1. The negative one below would wrap to -1, the
    // very value that counts as missing.
    EXPECT_EQ(v, INT32_MAX);
    ASSERT_TRUE(ini_get_number("small", &v, path.c_str()));
    EXPECT_EQ(v, INT32_MIN);
    // This is exactly the largest 32-bit value and is taken as it is. v held INT32_MIN before, so
    // the check also proves that it was written.
    ASSERT_TRUE(ini_get_number("hex", &v, path.c_str()));
    EXPECT_EQ(v, INT32_MAX);
}

// The value is read as a number and compared with 1: 0x1 is true, while 2 and the word true, which
// has no digits, store 0. Writing true therefore turns a flag off instead of leaving its default.
TEST(IniBool, OnlyOneIsTrueAndMinusOneIsMissing) {
    temp_dir dir;
    const std::string path = dir.write(
        "config", "[CFG_INFO]\none=1\nzero=0\ntrue=true\ntwo=2\nhex=0x1\nm1=-1\nempty=\n");
    struct row {
        const char *key;
        bool present;
        std::uint8_t expected;
    };
    for (const row &r : {row{"one", true, 1}, row{"zero", true, 0}, row{"true", true, 0},
                         row{"two", true, 0}, row{"hex", true, 1}, row{"m1", false, 9},
                         row{"empty", false, 9}, row{"absent", false, 9}}) {
        SCOPED_TRACE(r.key);
        // 9 is neither of the two values the call can store, so a flag still at 9 shows that
        // nothing was written. It is set anew for each key, so one row can't pass on the result of
        // the one before.
        std::uint8_t flag = 9;
        EXPECT_EQ(ini_get_bool(r.key, &flag, path.c_str()), r.present);
        EXPECT_EQ(flag, r.expected);
    }
}

// The list holds the keys in file order and with their own spelling. A repeated key appears twice,
// although a lookup uses the first, so the caller has to drop repeats itself.
TEST(IniKeys, ListsTheSectionsKeyLinesAsTheLookupsSeeThem) {
    temp_dir dir;
    const std::string path = dir.write("config",
                                       "before=1\n[other]\nx=1\n  [cfg_info] tail\n"
                                       "  Mqtt_Port \t= 1884\n# hidden=1\n; gone=1\nno separator\n"
                                       "a:b=c\nrepeat=1\nrepeat=2\n[next]\nafter=1\n");
    // The keys before the header and after [next] are left out, as are both comment lines and the
    // line without a separator. "a:b=c" is listed as "a:b" because the equals sign is the
    // separator.
    EXPECT_EQ(ini_list_keys("CFG_INFO", path.c_str()),
              (std::vector<std::string>{"Mqtt_Port", "a:b", "repeat", "repeat"}));
    // A missing section and a missing file both give an empty list, so the result doesn't tell
    // them apart.
    EXPECT_TRUE(ini_list_keys("missing", path.c_str()).empty());
    EXPECT_TRUE(ini_list_keys("CFG_INFO", dir.file("absent").c_str()).empty());
}

}  // namespace
