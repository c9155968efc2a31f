// Outbound templates expanded: keyword replacement, the time keywords, the
// table walk that fills a template, what drops a message, and the bound on
// a message's size.
#include <cstdlib>
#include <ctime>

#include "custom/customize_send.h"
#include "custom/replace_keyword.h"
#include "engine/entry_snapshot.h"
#include "tests/custom/custom_support.h"

namespace {

using namespace custom_test;

constexpr const char *DROPPED = "<dropped>";

// 2026-03-01 08:15:30.250 UTC.
constexpr timeval SEND_TIME{1772352930, 250999};

class CustomExpand : public table_fixture {
  protected:
    void SetUp() override {
        table_fixture::SetUp();
        // The time keywords show local time: make it UTC for the case.
        const char *tz = std::getenv("TZ");
        saved_tz_ = tz ? tz : "";
        had_tz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        table_fixture::TearDown();
    }

    std::string expand(const char *content) {
        const std::optional<std::string> text =
            customize_msg_expand("plant/out", content, &SEND_TIME);
        return text ? *text : DROPPED;
    }

    mapdata_entry &float_entry(const char *name, std::uint16_t high_word) {
        mapdata_entry &e = add(name, 3, FLOAT, FLOAT, 2);
        store_registers(e, {0x0000, high_word});
        return e;
    }
    mapdata_entry &int_entry(const char *name, std::uint16_t value, std::uint32_t fc = 3) {
        mapdata_entry &e = add(name, fc, INT, INT);
        store_registers(e, {value});
        return e;
    }
    mapdata_entry &text_entry(const char *name, const std::string &text) {
        mapdata_entry &e = add(name, 3, STRING, STRING, 32);
        std::memset(e.raw, 0, sizeof e.raw);
        std::memcpy(e.raw, text.data(), std::min(text.size(), MAPDATA_VALUE_SIZE));
        return e;
    }

  private:
    std::string saved_tz_;
    bool had_tz_ = false;
};

TEST(CustomReplaceKeyword, EveryOccurrenceInTheInputOnly) {
    struct replace_case {
        const char *text, *keyword, *value, *result;
        int replaced;
    };
    const replace_case cases[] = {
        {"a %t% b %t%", "%t%", "21", "a 21 b 21", 1},
        {"%t%%t%", "%t%", "x", "xx", 1},
        {"no keyword here", "%t%", "21", "no keyword here", 0},
        {"", "%t%", "21", "", 0},
        // The inserted value is not searched again.
        {"%t%", "%t%", "<%t%>", "<%t%>", 1},
        {"%t%t%", "%t%", "1", "1t%", 1},
        // The empty name's keyword.
        {"a%%b%%", "%%", "5", "a5b5", 1},
        {"100%", "%%", "5", "100%", 0},
        {"x", "", "5", "x", 0},
    };
    for (const replace_case &c : cases) {
        int replaced = -1;
        EXPECT_EQ(replace_keyword(c.text, c.keyword, c.value, &replaced).value_or("<none>"),
                  c.result)
            << c.text;
        EXPECT_EQ(replaced, c.replaced) << c.text;
    }
}

TEST_F(CustomExpand, TimeKeywordsShowTheSendTime) {
    EXPECT_EQ(*replace_time_keywords("%ryx_time%|%ryx_epoch_time%|%ryx_time%", SEND_TIME),
              "2026-03-01 08:15:30.250|1772352930|2026-03-01 08:15:30.250");
}

TEST_F(CustomExpand, FloatAndTimeInAJsonShape) {
    float_entry("temp", 0x41AC);  // 21.5
    EXPECT_EQ(expand(R"({"temp": %temp%, "at": "%ryx_time%", "unit": "°C"})"),
              R"({"temp": 21.500000, "at": "2026-03-01 08:15:30.250", "unit": "°C"})");
    EXPECT_EQ(expand("t=%temp%;s=%ryx_epoch_time%;100% sure"),
              "t=21.500000;s=1772352930;100% sure");
}

TEST_F(CustomExpand, TableWalk) {
    int_entry("level", 7);
    int_entry("setpoint", 9, 6);  // written only: provides no keyword
    int_entry("level", 8);        // same name: the first one takes them all
    int_entry("", 5);             // empty name: its keyword is "%%"
    mapdata_entry &arr = add("arr", 3, INT, INT, 1, 3);
    store_array_registers(arr, {1, 2, 3});
    EXPECT_EQ(expand("%level%/%level%"), "7/7");
    EXPECT_EQ(expand("sp=%setpoint%"), "sp=%setpoint%");
    EXPECT_EQ(expand("[%arr%]"), "[1,2,3]");
    EXPECT_EQ(expand("a%%b"), "a5b");
    EXPECT_EQ(expand("plain text, no keyword"), "plain text, no keyword");
    EXPECT_EQ(expand("%unknown% and %ryx_nothing%"), "%unknown% and %ryx_nothing%");
}

// A value that holds the keyword of a later entry is expanded by that entry.
TEST_F(CustomExpand, ValuesHoldingLaterKeywords) {
    text_entry("a", "<%b%>");
    int_entry("b", 4);
    text_entry("c", "<%b%>");
    EXPECT_EQ(expand("%a% %c%"), "<4> <%b%>");
}

// A keyword can also form where an inserted value meets the text around it,
// or meets the next copy of itself.
TEST_F(CustomExpand, KeywordsFormedWhereValuesMeetTheText) {
    text_entry("a", "%x");
    int_entry("xy", 7);
    int_entry("x%x", 8);
    EXPECT_EQ(expand("%a%y%"), "7");
    EXPECT_EQ(expand("[%a%%a%y%]"), "[%x7]");
    EXPECT_EQ(expand("%a%%a%%"), "8");  // "%x%x%"
}

TEST_F(CustomExpand, WhatDropsTheMessage) {
    float_entry("temp", 0x41AC);
    float_entry("broken", 0x7FC0);  // NaN
    mapdata_entry &coils = add("coils", 1, BOOL, STRING, 1, 2);
    store_bits(coils, {1, 0});
    EXPECT_EQ(expand("%temp% %broken%"), DROPPED);
    EXPECT_EQ(expand("%temp% %coils%"), DROPPED);
    // A broken value the template does not show does not stop it.
    EXPECT_EQ(expand("%temp% at %ryx_epoch_time%"), "21.500000 at 1772352930");

    // An entry not read yet holds zeros no device sent: a message naming it
    // waits for its first read.
    mapdata_entry &unread = int_entry("unread", 0);
    unread.poll_time = {0, 0};
    std::string text;
    const auto lines = logged_lines([&] { text = expand("%temp% %unread%"); });
    EXPECT_EQ(text, DROPPED);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[mqtt cust] customize_msg_send(plant/out): unread not read yet, message "
                        "dropped"),
              lines.end());
    EXPECT_EQ(expand("%temp%"), "21.500000");
    unread.poll_time = {1772352930, 0};
    EXPECT_EQ(expand("%temp% %unread%"), "21.500000 0");
}

// A failed read (or a device that is away) leaves the last good value in the
// entry: a message naming it is not sent until the entry is read again; one
// line when it goes stale, none for the messages dropped after, one when it
// is fresh again.
TEST_F(CustomExpand, StaleValuesAreNotSent) {
    float_entry("temp", 0x41AC);
    int_entry("level", 7);
    dravink::entry_set_stale(*entries[1], true);
    std::vector<std::string> lines = logged_lines([&] {
        EXPECT_EQ(expand("%temp% %level%"), DROPPED);
        EXPECT_EQ(expand("%level%!"), DROPPED);
    });
    const std::string stale =
        "[mqtt cust] level: values are stale (its last read failed or its device is not "
        "connected): messages naming it are not sent until it is read again";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), stale), 1);
    // Others still go.
    EXPECT_EQ(expand("%temp%"), "21.500000");
    dravink::entry_set_stale(*entries[1], false);
    lines = logged_lines([&] { EXPECT_EQ(expand("%temp% %level%"), "21.500000 7"); });
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[mqtt cust] level: values are fresh again"),
              1);
}

// Entry texts can name further keywords: a chain of them would grow the
// message without end. It stops at the bound instead.
TEST_F(CustomExpand, MessageSizeIsBounded) {
    const char *names[] = {"a", "b", "c", "d", "e", "f"};
    for (int i = 0; i < 5; ++i) {
        std::string value;
        while (value.size() + 3 <= MAPDATA_VALUE_SIZE)
            value += std::string("%") + names[i + 1] + "%";
        text_entry(names[i], value);
    }
    text_entry("f", "0123456789");
    std::vector<std::string> lines;
    std::string text;
    lines = logged_lines([&] { text = expand("%a%"); });
    EXPECT_EQ(text, DROPPED);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[mqtt cust] customize_msg_send(plant/out): message longer than 1048576 "
                        "bytes, dropped"),
              lines.end());
}

TEST_F(CustomExpand, LogLines) {
    float_entry("temp", 0x41AC);
    int_entry("other", 3);
    std::string text;
    auto lines = logged_lines([&] { text = expand("%temp% %ryx_time%"); });
    EXPECT_EQ(text, "21.500000 2026-03-01 08:15:30.250");
    // Every entry reached is decoded, named or not.
    const std::vector<std::string> want = {
        "[mqtt data] temp: mb(float)=0x41ac0000(21.500000) -> mqtt(float)=21.500000",
        "[mqtt cust] [mb_id 0] topic:plant/out, name:temp(%temp%), mqtt(float)=21.500000",
        "[mqtt data] other: mb(int)=0x0003(3) -> mqtt(int)=3",
    };
    EXPECT_EQ(lines, want);

    // Without a "%" nothing is decoded.
    lines = logged_lines([&] { text = expand("no keyword"); });
    EXPECT_TRUE(lines.empty());

    lines = logged_lines([] {
        customize_msg_send("", "x");
        customize_msg_send("t", "");
        customize_msg_send(nullptr, nullptr);
    });
    // The second "topic is null" within a second is folded into a later line
    // that counts it.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[mqtt cust] customize_msg_send : topic is null",
                                        "[mqtt cust] customize_msg_send : content is null"}));
}

}  // namespace
