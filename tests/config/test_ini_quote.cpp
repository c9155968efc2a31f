// The writing side of the INI format: every value written by ini_quote_value
// (or inside quotes with ini_escape_quotes) reads back unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "config/ini.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::test::temp_dir;

struct quote_case {
    const char *name;
    std::string value;
    std::string written;  // what ini_quote_value gives
};

void PrintTo(const quote_case &c, std::ostream *os) {
    *os << c.name;
}

// The value as the daemon reads it back from "key=<text>".
std::optional<std::string> read_back(const temp_dir &dir, const std::string &text) {
    const std::string path = dir.write("config", "[CFG_INFO]\nk=" + text + "\nnext=1\n");
    return ini_read_value(INI_SECTION, "k", path.c_str(), INI_LINE_MAX);
}

class IniQuote : public ::testing::TestWithParam<quote_case> {};

TEST_P(IniQuote, WritesAndReadsBack) {
    const quote_case &c = GetParam();
    EXPECT_EQ(ini_quote_value(c.value), c.written);
    temp_dir dir;
    EXPECT_EQ(read_back(dir, ini_quote_value(c.value)), c.value);
    // Inside a pair of quotes, as the lines that are always quoted write it.
    EXPECT_EQ(read_back(dir, '"' + ini_escape_quotes(c.value) + '"'), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Values, IniQuote,
    ::testing::Values(
        // Left bare: byte for byte what a plain writer gives.
        quote_case{"Empty", "", ""}, quote_case{"Plain", "broker.example", "broker.example"},
        quote_case{"InnerBlanks", "my topic\tx", "my topic\tx"},
        quote_case{"Backslashes", "a\\b\\", "a\\b\\"},
        quote_case{"EqualsAndColon", "a=b:c", "a=b:c"}, quote_case{"ErrorWord", "ERRORS", "ERRORS"},
        // Quoted: the reader would cut or trim these.
        quote_case{"Semicolon", "pa;ss", "\"pa;ss\""}, quote_case{"Hash", "pa#ss", "\"pa#ss\""},
        quote_case{"HashAndSemicolon", "pa;ss#word", "\"pa;ss#word\""},
        quote_case{"StartsWithHash", "#x", "\"#x\""}, quote_case{"LeadingBlank", " x", "\" x\""},
        quote_case{"TrailingTab", "x\t", "\"x\t\""}, quote_case{"OnlyBlanks", "  ", "\"  \""},
        quote_case{"TrailingCarriageReturn", "x\r", "\"x\r\""},
        quote_case{"EnclosedInQuotes", "\"x\"", "\"\\\"x\\\"\""},
        quote_case{"QuotePair", "a\"\"b", "\"a\\\"\\\"b\""},
        quote_case{"BackslashQuote", "a\\\"b", "\"a\\\\\"b\""},
        quote_case{"BackslashAtEnd", "a;\\", "\"a;\\\""}, quote_case{"LoneQuote", "\"", "\"\\\"\""},
        quote_case{"QuoteThenSemicolon", "a\";b", "\"a\\\";b\""}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Beyond the table: many values built from the characters that matter to the
// reader all come back unchanged, bare or always quoted.
TEST(IniQuote, RandomValuesReadBack) {
    constexpr std::string_view alphabet = "ab \t\"\\#;=:[]\x01\x7f\xc3\xbc";
    std::mt19937 gen(20240613);
    std::uniform_int_distribution<std::size_t> len(0, 12), pick(0, alphabet.size() - 1);
    temp_dir dir;
    for (int i = 0; i < 400; ++i) {
        std::string value;
        for (std::size_t n = len(gen); n > 0; --n) value.push_back(alphabet[pick(gen)]);
        SCOPED_TRACE(::testing::PrintToString(value));
        ASSERT_EQ(read_back(dir, ini_quote_value(value)), value);
        ASSERT_EQ(read_back(dir, '"' + ini_escape_quotes(value) + '"'), value);
    }
}

}  // namespace
