// Inbound templates: the whitespace-free copies, the matching that cuts
// values out of a payload, and the writes those values become on the
// engine's write queue; bad payloads that write nothing.
#include <cstring>

#include "custom/customize_callback.h"
#include "custom/customize_schedule.h"
#include "custom/inbound_match.h"
#include "custom/inbound_write.h"
#include "tests/custom/custom_support.h"

namespace {

using namespace custom_test;

// Stands for an empty optional, which keeps "no copy" (empty input) apart from a copy that is
// empty (input of blanks only).
constexpr const char *NO_COPY = "<none>";

TEST(CustomWhitespace, RemovedOutsideQuotesOnly) {
    // A quoted span ends only at the kind of quote that opened it: in 'it"s  x' the double quote
    // is plain text and both spaces stay.
    const std::pair<const char *, const char *> cases[] = {
        {"{ 'sp' : 42 ,\r\n  'mode' : 'a b' }", "{'sp':42,'mode':'a b'}"},
        {"{ \"sp\" : 42 }", "{\"sp\":42}"},
        {"'it\"s  x' \" a'b \" z", "'it\"s  x'\" a'b \"z"},
        {"'' x ''", "''x''"},
        {"'a''b' c", "'a''b'c"},
        {"a\tb", "a\tb"},             // only spaces, carriage returns and line feeds go
        {"a 'b c\n d", "a'b c\n d"},  // a quote never closed keeps the rest
        {"x \"", "x\""},
        {" \r\n ", ""},
        {"", NO_COPY},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(cust_remove_whitespace(in).value_or(NO_COPY), out) << in;
}

class CustomInbound : public table_fixture {
  protected:
    void SetUp() override {
        table_fixture::SetUp();
        add("setpoint", 6, INT, INT);
        add("mode", 6, STRING, STRING, 8);
        add("temperature", 6, INT, INT);
        add("temp", 6, INT, INT);
        add("level", 3, INT, INT);  // read only
        add("vals", 16, INT, INT, 1, 3);
        add("valve", 5, BOOL, BOOL);
        add("ratio", 6, FLOAT, FLOAT, 2);
        add("counter", 6, UINT, UINT);
        add("coils", 15, BOOL, BOOL, 1, 3);
    }

    // The pairs cut out, "key=value;..." or "<no match>".
    static std::string match(const char *t, const char *p) {
        // Both texts pass through the whitespace removal first, as matching compares the copies
        // literally. An empty template or payload has no copy and counts as no match, while a
        // template without keywords can match with an empty list.
        cust_keyword_list list;
        const std::optional<std::string> tc = cust_remove_whitespace(t);
        const std::optional<std::string> pc = cust_remove_whitespace(p);
        if (!tc || !pc || !extract_keywords(*tc, *pc, list)) return "<no match>";
        std::string out;
        for (const cust_keyword &k : list) out += k.keyword + "=" + k.value + ";";
        return out;
    }

    // Slots are numbered from 1 here and stored from 0. The default rule 3 is the inbound one; a
    // slot with another rule takes no part in receiving.
    void slot(int n, const char *topic, const char *content, std::uint32_t rule = 3) {
        g_cfg.cust_msg[n - 1].rule = rule;
        g_cfg.cust_msg[n - 1].topic = topic;
        g_cfg.cust_msg[n - 1].content = content;
    }

    // The length is passed beside the pointer, so a payload with zero bytes inside is still
    // announced at its full size.
    static void receive(const char *topic, const std::string &payload) {
        customize_msg_callback(topic, payload.c_str(), static_cast<int>(payload.size()), &g_cfg);
    }

    // The queued requests as "name=value" (single values) or "name[regs]".
    std::vector<std::string> written() {
        std::vector<std::string> out;
        while (std::unique_ptr<mbwrite_req> r = pop_request()) {
            const mapdata_entry &e = *entries.at(static_cast<std::size_t>(r->id));
            std::string v;
            if (e.count > 1) {
                for (int i = 0; i < e.count * e.data_length; ++i)
                    v += (i ? "," : "") +
                         std::to_string(e.fc == 15 ? r->array_bytes()[i] : r->array_data[i]);
                out.push_back(std::string(e.name.view()) + "[" + v + "]");
                continue;
            }
            switch (r->type) {
                case DATA_TYPE_BOOLEAN:
                    v = std::to_string(r->value.flag);
                    break;
                case DATA_TYPE_INTEGER:
                    v = std::to_string(r->value.i32);
                    break;
                case DATA_TYPE_UNSIGNED_INTEGER:
                    v = std::to_string(r->value.u32);
                    break;
                case DATA_TYPE_FLOAT:
                    v = std::to_string(r->value.f32);
                    break;
                case DATA_TYPE_STRING:
                    v = r->value.text;
                    break;
                default:
                    v = "?";
                    break;
            }
            out.push_back(std::string(e.name.view()) + "=" + v);
        }
        return out;
    }
};

TEST_F(CustomInbound, Matching) {
    const char *sp_mode = "{'sp': %setpoint%, 'mode': '%mode%'}";
    struct match_case {
        const char *t, *p, *pairs;
    };
    // In the row with "a1b2c", temp's value starts at "1" and meets no comma, quote or brace, so
    // it takes "1b2c" and the literal "b" is not found after it. For vals, a count of 3 means
    // exactly two commas, whatever stands between them.
    const match_case cases[] = {
        {sp_mode, "{'sp':42,'mode':'auto'}", "setpoint=42;mode=auto;"},
        {sp_mode, "{ \"sp\":42,'mode':'auto'}", "<no match>"},  // literal quotes differ
        {sp_mode, "{'sp':42,'mode':'auto','x':1}", "<no match>"},
        {sp_mode, "{'sp':42,'mode':''}", "<no match>"},        // an empty value
        {sp_mode, "{'sp':'42','mode':'auto'}", "<no match>"},  // a value starts with a quote
        {"{'v':%temp%}", "{'v':-3.5}", "temp=-3.5;"},
        {"{'v':%temp%}", "{'v':}", "<no match>"},
        {"{'vals':[%vals%]}", "{'vals':[1,2,3]}", "vals=1,2,3;"},
        {"{'vals':[%vals%]}", "{'vals':[1,2]}", "<no match>"},  // comma count
        {"{'vals':[%vals%]}", "{'vals':[1,2,3,4]}", "<no match>"},
        {"{'vals':[%vals%]}", "{'vals':[]}", "<no match>"},
        {"[%vals%", "[,,", "vals=,,;"},  // the count is all an array needs
        {"%temp%", "12.5", "temp=12.5;"},
        {"%temp%", "12,5", "<no match>"},  // nothing may follow the value
        {"%temp%", "7}", "<no match>"},
        {"%temp%%setpoint%", "12", "<no match>"},  // the first value takes everything
        {"%nosuch%", "1", "<no match>"},
        {"%temp", "1", "<no match>"},  // no closing %
        {"%%", "1", "=1;"},            // the empty keyword: the first entry
        {"abc", "abc", ""},
        {"abc", "abd", "<no match>"},
        // A single value runs to a comma, quote or brace, not to the next literal.
        {"a%temp%b%setpoint%c", "a1b2c", "<no match>"},
        {"a%temp%,%setpoint%}", "a1,2}", "temp=1;setpoint=2;"},
    };
    for (const match_case &c : cases) EXPECT_EQ(match(c.t, c.p), c.pairs) << c.t << " / " << c.p;
}

TEST_F(CustomInbound, EntryLookupByLeadingPart) {
    EXPECT_STREQ(cust_entry_find("temp")->name.c_str(), "temperature");
    EXPECT_STREQ(cust_entry_find("temperature")->name.c_str(), "temperature");
    EXPECT_STREQ(cust_entry_find("va")->name.c_str(), "vals");
    EXPECT_STREQ(cust_entry_find("")->name.c_str(), "setpoint");
    EXPECT_EQ(cust_entry_find("temperatures"), nullptr);
    EXPECT_EQ(cust_entry_find(std::string(600, 't')), nullptr);
}

TEST_F(CustomInbound, SetpointAndModeExample) {
    slot(1, "plant/in", "{'sp': %setpoint%, 'mode': '%mode%'}");
    std::vector<std::string> lines =
        logged_lines([] { receive("plant/in", "{'sp':42,'mode':'auto'}"); });
    EXPECT_EQ(written(), (std::vector<std::string>{"setpoint=42", "mode=auto"}));
    // The pairs are handled one after the other, each converted and queued before the next is
    // looked at. str1 and str2 show the copies without whitespace, which are the texts compared.
    const std::vector<std::string> want = {
        "[mqtt cust] got message '{'sp':42,'mode':'auto'}' for topic 'plant/in'",
        "[mqtt cust] str1 [{'sp':%setpoint%,'mode':'%mode%'}]",
        "[mqtt cust] str2 [{'sp':42,'mode':'auto'}]",
        "[mqtt cust] got message '42' for keyword 'setpoint'",
        "[mqtt cust] recv: setpoint=42, multiplier=1.000000, offset=0.000000",
        "[modbus] write: setpoint=42",
        "[mqtt cust] got message 'auto' for keyword 'mode'",
        "[mqtt cust] recv: mode=auto",
        "[modbus] write: mode=(string)auto",
    };
    EXPECT_EQ(lines, want);

    // The first payload fails on the extra member after 'auto', the second on its topic; neither
    // leaves a partial write behind.
    receive("plant/in", "{'sp':42,'mode':'auto','extra':1}");
    receive("plant/other", "{'sp':42,'mode':'auto'}");
    EXPECT_EQ(written(), std::vector<std::string>{});
}

// Values are read by the entry's MQTT data type after the digit check.
TEST_F(CustomInbound, ValueReadings) {
    // The keyword temp resolves to temperature, which is why the expected writes carry that name.
    slot(1, "in", "%temp%");
    slot(2, "b", "%valve%");
    slot(3, "f", "%ratio%");
    slot(4, "u", "%counter%");
    struct reading_case {
        const char *topic, *payload, *written;
    };
    // Integers drop the fraction toward zero: -3.5 becomes -3 and 12.7 becomes 12. An exponent or
    // a plus sign fails the digit check, and a null result means nothing is queued.
    const reading_case cases[] = {
        {"in", "-3.5", "temperature=-3"},
        {"in", "12.7", "temperature=12"},
        {"in", "3e2", nullptr},
        {"in", "+3", nullptr},
        {"in", "-", nullptr},
        {"in", ".", nullptr},
        {"in", "1.2.3", nullptr},
        {"in", "99999999999", nullptr},  // beyond what the registers hold: refused
        {"b", "TRUE", "valve=1"},
        {"b", "0", "valve=0"},
        {"b", "2", nullptr},
        {"b", "yes", nullptr},
        {"f", "-0.5", "ratio=-0.500000"},
        {"f", ".25", "ratio=0.250000"},
        {"u", "7", "counter=7"},
        {"u", "-7", nullptr},  // unsigned: no sign allowed
    };
    for (const reading_case &c : cases) {
        receive(c.topic, c.payload);
        const std::vector<std::string> want =
            c.written ? std::vector<std::string>{c.written} : std::vector<std::string>{};
        EXPECT_EQ(written(), want) << c.topic << " " << c.payload;
    }
}

TEST_F(CustomInbound, SlotsAndPairs) {
    // The keyword temp selects temperature, the first name it begins.
    slot(1, "plant/in", "{'t':%temp%,'l':%level%,'s':%setpoint%}");
    slot(2, "plant/#", "{'t':%temp%,'l':%level%,'s':%setpoint%}");  // matches too: writes too
    slot(3, "plant/in", "no keyword");                              // takes no part
    slot(4, "plant/in", "%setpoint%", 2);                           // outbound rule
    slot(5, "plant/in/deeper", "{'t':%temp%,'l':%level%,'s':%setpoint%}");  // leading part
    // The blanks go before matching, so the pairs are t=5, l=6 and s=x. A pair that cannot be
    // written is skipped without stopping the others.
    receive("plant/in", "{ 't': 5, 'l': 6, 's': x }");  // level is read only, x no number
    // One write each from slots 1, 2 and 5; the received topic is the beginning of slot 5's topic.
    EXPECT_EQ(written(),
              (std::vector<std::string>{"temperature=5", "temperature=5", "temperature=5"}));
}

TEST_F(CustomInbound, Arrays) {
    slot(1, "a", "{'vals':[%vals%]}");
    slot(2, "c", "[%coils%]");
    receive("a", "{'vals':[1, 2, 3]}");
    receive("a", "{'vals':[1,x,3]}");
    receive("a", "{'vals':[1,,3]}");
    receive("a", "{'vals':[1,2]}");
    receive("c", "[true,0,FALSE]");
    receive("c", "[true,2,1]");
    // One bad or empty element refuses the whole array, so just the first payload of "a" and the
    // first of "c" are queued. The words true and FALSE are read in either case, as 1 and 0.
    EXPECT_EQ(written(), (std::vector<std::string>{"vals[1,2,3]", "coils[1,0,0]"}));

    // Called directly, because the matcher already refuses a wrong number of commas and these
    // length checks would not be reached through a payload.
    std::vector<std::string> lines = logged_lines([this] {
        customize_msg_tran_write_array(&*entries[5], "5");
        customize_msg_tran_write_array(&*entries[5], "1,2");
        customize_msg_tran_write_array(&*entries[5],
                                       ("1," + std::string(1024, '1') + ",3").c_str());
        customize_msg_tran_write_array(&*entries[5],
                                       ("1," + std::string(1023, '0') + ",3").c_str());
    });
    // The 1023 zeros are just within the element bound and read as 0; the element of 1024 digits
    // is refused along with its array.
    EXPECT_EQ(written(), (std::vector<std::string>{"vals[1,0,3]"}));
    for (const char *line :
         {"[mqtt cust] write: array size <=1", "[mqtt cust] write: array size (2) != 3",
          "[mqtt cust] write: array element 1 longer than 1023 bytes"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

// A text element keeps its quotes: they are part of the text written.
TEST_F(CustomInbound, TextArrayElementsAreRawText) {
    mapdata_entry &names = add("names", 16, STRING, STRING, 1, 2);
    names.word_order = WORD;
    slot(1, "n", "[%names%]");
    // An array's value does not stop at a quote, so the elements are 'a' with both quotes and b.
    receive("n", "['a',b]");
    std::unique_ptr<mbwrite_req> r = pop_request();
    ASSERT_TRUE(r);
    // Each element has one register, two bytes: 0x27 is the quote and 0x61 the letter a, and the
    // closing quote no longer fits. The shorter "b" is filled up with a zero byte.
    EXPECT_EQ(r->array_data[0], 0x2761);  // "'a": the first two bytes of the text
    EXPECT_EQ(r->array_data[1], 0x6200);  // "b"
}

TEST_F(CustomInbound, BadPayloadsWriteNothing) {
    slot(1, "in", "{'sp': %setpoint%, 'mode': '%mode%'}");
    // This template has no literal text, so payloads that fail slot 1 are also tried as a bare
    // value.
    slot(2, "in", "%temp%");
    const std::string bad[] = {
        std::string("\xff\xfe\x00garbage", 10),
        "{'sp':'unbalanced,'mode':'auto'}",
        "{'sp':42,'mode':'au",
        std::string(10000, '%'),
        std::string(10000, ','),
        "{'sp':" + std::string(5000, '%') + "}",
    };
    for (const std::string &p : bad) receive("in", p);
    EXPECT_EQ(written(), std::vector<std::string>{});

    // Longer than the bound: not matched at all, and said so.
    const std::string huge = "7" + std::string(CUSTOM_PAYLOAD_MAX, ' ');
    // The payload is "7" and 262144 spaces, one byte over the bound. Without its blanks it would
    // be a valid 7 for slot 2, so the empty queue shows that the size is judged before whitespace
    // is removed.
    std::vector<std::string> lines = logged_lines([&] { receive("in", huge); });
    EXPECT_EQ(written(), std::vector<std::string>{});
    EXPECT_EQ(lines, (std::vector<std::string>{"[mqtt cust] got message of 262145 bytes for topic "
                                               "'in', longer than 262144: not matched"}));

    // Missing pieces: nothing at all.
    customize_msg_callback(nullptr, "1", 1, &g_cfg);
    customize_msg_callback("in", nullptr, 0, &g_cfg);
    customize_msg_callback("in", "1", 1, nullptr);
    EXPECT_EQ(written(), std::vector<std::string>{});

    // The text ends at its first zero byte.
    receive("in", std::string("8\0trailing", 10));
    // Ten bytes are announced, but only the "8" before the zero byte is matched, through slot 2.
    EXPECT_EQ(written(), std::vector<std::string>{"temperature=8"});
}

}  // namespace
