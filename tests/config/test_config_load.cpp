// Loading the configuration record: every key's default and accepted range.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::test::temp_dir;

// An absent text has to look different from an empty one: mqtt_host=ERROR leaves the host absent
// and shows "(null)", while "mqtt_host=" shows an empty string.
std::string show(const cfg_text &t) {
    return t ? *t : "(null)";
}
// Takes the numeric fields and the yes/no answers of the buffer functions alike, so "0" in the
// table can mean a number or false.
std::string show(long v) {
    return std::to_string(v);
}

// One file and one field of the record it gives. Expected values are texts, so numbers, absent
// texts and joined pairs fit the same table. A file that matters for two fields is listed twice,
// as mqtt_ssltls=3 is: the mode falls back to 0 and the unknown text keeps "3".
struct load_case {
    const char *name;
    std::string file;
    // Picks what is compared out of the loaded record. It can also call a function on the record,
    // as the buffer cases do to get the bound in force instead of a raw key.
    std::function<std::string(const cfg_info &)> field;
    std::string expected;
};

// The case's name is all a failure report needs.
void PrintTo(const load_case &c, std::ostream *os) {
    *os << c.name;
}

// Holds no state of its own; the directory and the record are made anew in the test body, so no
// case sees what another one loaded.
class ConfigLoad : public ::testing::TestWithParam<load_case> {};

// Writes the case's text to a real file and loads it by path, so section search, key matching,
// number reading and range check are all run together. No problem list is passed here: this suite
// looks at the record alone, and ConfigProblems covers the reported lines.
TEST_P(ConfigLoad, TakesOrKeepsDefault) {
    const load_case &c = GetParam();
    temp_dir dir;
    const std::string path = dir.write("config", c.file);
    // Starts from a freshly built record. That loading also replaces older values is checked
    // apart, in UnreadableFileGivesDefaults.
    cfg_info cfg;
    cfg_load(&cfg, path.c_str());
    EXPECT_EQ(c.field(cfg), c.expected);
}

// Puts the lines under the header the loader looks for. Cases about the header itself, such as the
// lower-case one or the second section of the same name, write their whole file instead. An empty
// argument gives a section without keys, which is how the defaults are read.
std::string in_section(const std::string &lines) {
    return "[CFG_INFO]\n" + lines + "\n";
}

// The expression has to call the record c, the name of the lambda's parameter. show() is chosen by
// the field's type. Cases that join two fields write their lambda out, and the macro is undefined
// right after the table.
#define FIELD(expr) [](const cfg_info &c) { return show(expr); }

// Limits are tried on both sides, such as 8640000 taken and 8640001 refused. The interval
// 4294967306 is 2^32 + 10: cut to 32 bits it would be an acceptable 10, so getting 1000 shows that
// the range is checked on the full number. The port 99999999999 has no upper limit to fail and
// stops at 2147483647. A written -1 counts as a missing key for the start-up delay and the
// anonymous switch, which keep 5 and 1, while the word "true" reads as the number 0. Case names
// become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConfigLoad,
    ::testing::Values(
        load_case{"PortCapitalsBlanksLowerHeader", "[cfg_info]\nMQTT_PORT = 1884\n",
                  FIELD(c.mqtt_port), "1884"},
        load_case{"PortWithColon", in_section("mqtt_port: 1884"), FIELD(c.mqtt_port), "1884"},
        load_case{"PortZeroKeepsDefault", in_section("mqtt_port=0"), FIELD(c.mqtt_port), "1883"},
        load_case{"PortNegativeKeepsDefault", in_section("mqtt_port=-80"), FIELD(c.mqtt_port),
                  "1883"},
        load_case{"PortBeyond32BitsSaturates", in_section("mqtt_port=99999999999"),
                  FIELD(c.mqtt_port), "2147483647"},
        load_case{"KeepaliveZeroKeepsDefault", in_section("mqtt_keepalive=0"),
                  FIELD(c.mqtt_keepalive), "60"},
        load_case{"Keepalive", in_section("mqtt_keepalive=5"), FIELD(c.mqtt_keepalive), "5"},
        load_case{"QosThreeKeepsDefault", in_section("mqtt_qos=3"), FIELD(c.mqtt_qos), "0"},
        load_case{"QosTwo", in_section("mqtt_qos=2"), FIELD(c.mqtt_qos), "2"},
        load_case{"SslTlsThreeKeepsDefault", in_section("mqtt_ssltls=3"), FIELD(c.mqtt_ssltls),
                  "0"},
        load_case{"SslTlsTwo", in_section("mqtt_ssltls=2"), FIELD(c.mqtt_ssltls), "2"},
        // A TLS mode that is none of the known ones is kept as written: the
        // client then never connects, where a fallback would send the
        // password in the clear.
        load_case{"SslTlsThreeIsUnknown", in_section("mqtt_ssltls=3"), FIELD(c.mqtt_ssltls_unknown),
                  "3"},
        load_case{"SslTlsAllOnesIsUnknown", in_section("mqtt_ssltls=4294967295"),
                  FIELD(c.mqtt_ssltls_unknown), "4294967295"},
        load_case{"SslTlsMinusOneIsUnknown", in_section("mqtt_ssltls=-1"),
                  FIELD(c.mqtt_ssltls_unknown), "-1"},
        load_case{"SslTlsWordIsUnknown", in_section("mqtt_ssltls=true"),
                  FIELD(c.mqtt_ssltls_unknown), "true"},
        load_case{"SslTlsTrailingTextIsUnknown", in_section("mqtt_ssltls=1x"),
                  FIELD(c.mqtt_ssltls_unknown), "1x"},
        load_case{"SslTlsErrorIsUnknown", in_section("mqtt_ssltls=ERROR"),
                  FIELD(c.mqtt_ssltls_unknown), "ERROR"},
        load_case{"SslTlsHexIsKnown", in_section("mqtt_ssltls=0x2 # mutual"), FIELD(c.mqtt_ssltls),
                  "2"},
        load_case{"SslTlsHexLeavesNothingUnknown", in_section("mqtt_ssltls=0x2"),
                  FIELD(c.mqtt_ssltls_unknown), "(null)"},
        load_case{"SslTlsEmptyIsNoTls", in_section("mqtt_ssltls="), FIELD(c.mqtt_ssltls_unknown),
                  "(null)"},
        load_case{"RetainOne", in_section("mqtt_retain=1"), FIELD(c.mqtt_retain), "1"},
        load_case{"AnonymousDefaultOn", in_section(""), FIELD(c.mqtt_anonymous), "1"},
        load_case{"AnonymousZeroTurnsOff", in_section("mqtt_anonymous=0"), FIELD(c.mqtt_anonymous),
                  "0"},
        load_case{"AnonymousTrueReadsAsZero", in_section("mqtt_anonymous=true"),
                  FIELD(c.mqtt_anonymous), "0"},
        load_case{"AnonymousMinusOneLeavesOn", in_section("mqtt_anonymous=-1"),
                  FIELD(c.mqtt_anonymous), "1"},
        load_case{"TimeoutZeroKeepsDefault", in_section("mb_timeout=0"), FIELD(c.mb_timeout),
                  "1000"},
        load_case{"TimeoutHex", in_section("mb_timeout=0x10"), FIELD(c.mb_timeout), "16"},
        load_case{"StartupDelayAnyValue", in_section("mb_startup_delay=120"),
                  FIELD(c.mb_startup_delay), "120"},
        load_case{"StartupDelayMinusOneIsMissing", in_section("mb_startup_delay=-1"),
                  FIELD(c.mb_startup_delay), "5"},
        load_case{"LogOne", in_section("log=1"), FIELD(c.log), "1"},
        load_case{"LogTwoIsOff", in_section("log=2"), FIELD(c.log), "0"},
        load_case{"HostErrorIsMissing", in_section("mqtt_host=ERROR"), FIELD(c.mqtt_host),
                  "(null)"},
        load_case{"HostEmptyIsEmpty", in_section("mqtt_host="), FIELD(c.mqtt_host), ""},
        load_case{"TopicQuotedKeepsSemicolon", in_section("cust_msg_topic1=\"a;b\""),
                  FIELD(c.cust_msg[0].topic), "a;b"},
        load_case{"TopicUnquotedStopsAtSemicolon", in_section("cust_msg_topic1=a;b"),
                  FIELD(c.cust_msg[0].topic), "a"},
        load_case{"IntervalNineKeepsDefault", in_section("cust_msg_pub_intvl1=9"),
                  FIELD(c.cust_msg[0].interval), "1000"},
        load_case{"IntervalTen", in_section("cust_msg_pub_intvl1=10"),
                  FIELD(c.cust_msg[0].interval), "10"},
        load_case{"IntervalMaximum", in_section("cust_msg_pub_intvl10=8640000"),
                  FIELD(c.cust_msg[9].interval), "8640000"},
        load_case{"IntervalAboveMaximumKeepsDefault", in_section("cust_msg_pub_intvl1=8640001"),
                  FIELD(c.cust_msg[0].interval), "1000"},
        load_case{"IntervalWrappingTo10KeepsDefault", in_section("cust_msg_pub_intvl1=4294967306"),
                  FIELD(c.cust_msg[0].interval), "1000"},
        load_case{"RuleThree", in_section("cust_msg_rule2=3"), FIELD(c.cust_msg[1].rule), "3"},
        load_case{"RuleFourKeepsDefault", in_section("cust_msg_rule2=4"), FIELD(c.cust_msg[1].rule),
                  "0"},
        load_case{"RuleNegativeKeepsDefault", in_section("cust_msg_rule2=-3"),
                  FIELD(c.cust_msg[1].rule), "0"},
        load_case{"ContentDecoded", in_section("cust_msg_content3=\"YW Jj==\""),
                  FIELD(c.cust_msg[2].content), "abc"},
        load_case{"ContentEmpty", in_section("cust_msg_content3=\"\""),
                  FIELD(c.cust_msg[2].content), ""},
        load_case{"ParityFirstLetter", in_section("ser_port2_parity=Even"),
                  FIELD(c.ser_port[1].parity), "E"},
        load_case{"ParityDefault", in_section(""), FIELD(c.ser_port[2].parity), "N"},
        load_case{"BaudrateAnyValue", in_section("ser_port3_baudrate=115200"),
                  FIELD(c.ser_port[2].baudrate), "115200"},
        load_case{"StopbitsAnyValue", in_section("ser_port1_stopbits=2"),
                  FIELD(c.ser_port[0].stopbits), "2"},
        load_case{"FirstCustomKeyHasNoNumber",
                  in_section("json_msg_custom_enable=0\njson_msg_custom=site"),
                  [](const cfg_info &c) {
                      // Switch and name are joined to "0site", so one case shows that both
                      // unnumbered keys land in element 0. The numbered keys start at 2.
                      return show(c.json_msg_custom[0].enable) + show(c.json_msg_custom[0].key);
                  },
                  "0site"},
        load_case{"TenthCustomKey", in_section("json_msg_custom10_enable=0\njson_msg_custom10=z"),
                  [](const cfg_info &c) {
                      // Key number n belongs to element n - 1, so 10 fills the last one, index 9.
                      // A loader that stopped one short would leave the default switch 1 and an
                      // absent name, shown as "1(null)".
                      return show(c.json_msg_custom[9].enable) + show(c.json_msg_custom[9].key);
                  },
                  "0z"},
        load_case{"DirectMethodAnswersDecoded",
                  in_section("direct_method_resp_ok1=\"b2s=\"\ndirect_method_resp_fail1=ZmFpbA"),
                  [](const cfg_info &c) {
                      // The slash keeps the two answers apart. The first is quoted and padded, the
                      // second bare and without padding; both must decode, "b2s=" to "ok" and
                      // "ZmFpbA" to "fail".
                      return show(c.direct_method[0].resp_ok) + "/" +
                             show(c.direct_method[0].resp_fail);
                  },
                  "ok/fail"},
        load_case{"SecondSectionNeverRead",
                  "[CFG_INFO]\nmqtt_port=1\n[X]\n[CFG_INFO]\nmqtt_qos=2\n", FIELD(c.mqtt_qos), "0"},
        load_case{"RepeatedKeyFirstCounts", in_section("mqtt_qos=1\nmqtt_qos=2"), FIELD(c.mqtt_qos),
                  "1"},
        // The MQTT library refuses keep-alives below 5 and above 65535.
        load_case{"KeepaliveBelowFiveRaised", in_section("mqtt_keepalive=2"),
                  FIELD(c.mqtt_keepalive), "5"},
        load_case{"KeepaliveFourRaised", in_section("mqtt_keepalive=4"), FIELD(c.mqtt_keepalive),
                  "5"},
        load_case{"KeepaliveLargestTaken", in_section("mqtt_keepalive=65535"),
                  FIELD(c.mqtt_keepalive), "65535"},
        load_case{"KeepaliveBeyondLargestKeepsDefault", in_section("mqtt_keepalive=65536"),
                  FIELD(c.mqtt_keepalive), "60"},
        // Time-outs beyond a minute or below 1 ms would stall every device.
        load_case{"TimeoutOneTaken", in_section("mb_timeout=1"), FIELD(c.mb_timeout), "1"},
        load_case{"TimeoutMinuteTaken", in_section("mb_timeout=60000"), FIELD(c.mb_timeout),
                  "60000"},
        load_case{"TimeoutBeyondMinuteKeepsDefault", in_section("mb_timeout=60001"),
                  FIELD(c.mb_timeout), "1000"},
        load_case{"TimeoutNegativeKeepsDefault", in_section("mb_timeout=-5"), FIELD(c.mb_timeout),
                  "1000"},
        load_case{"TimeoutHugeKeepsDefault", in_section("mb_timeout=1000000000000"),
                  FIELD(c.mb_timeout), "1000"},
        load_case{"StatusIntervalDefault", in_section("status_topic=gw"), FIELD(c.status_interval),
                  "60"},
        load_case{"StatusIntervalOneTaken", in_section("status_interval=1"),
                  FIELD(c.status_interval), "1"},
        load_case{"StatusIntervalDayTaken", in_section("status_interval=86400"),
                  FIELD(c.status_interval), "86400"},
        load_case{"StatusIntervalZeroKeepsDefault", in_section("status_interval=0"),
                  FIELD(c.status_interval), "60"},
        load_case{"StatusIntervalBeyondDayKeepsDefault", in_section("status_interval=86401"),
                  FIELD(c.status_interval), "60"},
        // The line keys: absent, every entry is read alone by one poll thread
        // without pauses; a gap of 0 merges registers that touch.
        load_case{"ParallelOffByDefault", in_section(""), FIELD(c.mb_parallel), "0"},
        load_case{"ParallelOn", in_section("mb_parallel=1"), FIELD(c.mb_parallel), "1"},
        load_case{"ParallelTwoStaysOff", in_section("mb_parallel=2"), FIELD(c.mb_parallel), "0"},
        load_case{"MergeOffByDefault", in_section(""), FIELD(c.mb_merge_gap), "-1"},
        load_case{"MergeGapZeroTaken", in_section("mb_merge_gap=0"), FIELD(c.mb_merge_gap), "0"},
        load_case{"MergeGapLargestTaken", in_section("mb_merge_gap=125"), FIELD(c.mb_merge_gap),
                  "125"},
        load_case{"MergeGapBeyondStaysOff", in_section("mb_merge_gap=126"), FIELD(c.mb_merge_gap),
                  "-1"},
        load_case{"MergeMaxDefault", in_section(""), FIELD(c.mb_merge_max), "125"},
        load_case{"MergeMaxOneTaken", in_section("mb_merge_max=1"), FIELD(c.mb_merge_max), "1"},
        load_case{"MergeMaxZeroKeepsDefault", in_section("mb_merge_max=0"), FIELD(c.mb_merge_max),
                  "125"},
        load_case{"PortDelayTaken", in_section("ser_port3_delay=40"), FIELD(c.ser_port[2].delay_ms),
                  "40"},
        load_case{"PortDelayOthersStayZero", in_section("ser_port3_delay=40"),
                  FIELD(c.ser_port[0].delay_ms), "0"},
        load_case{"TcpDelayBeyondKeepsDefault", in_section("mb_tcp_delay=10001"),
                  FIELD(c.mb_tcp_delay), "0"},
        load_case{"ConnectDelayTaken", in_section("mb_connect_delay=10000"),
                  FIELD(c.mb_connect_delay), "10000"},
        // Store-and-forward: either key turns it on; buffer_messages sets the
        // bound, mqtt_queue_max serves without it.
        load_case{"BufferOffWithoutItsKeys", in_section("mqtt_queue_max=50"),
                  FIELD(cfg_buffer_enabled(c)), "0"},
        load_case{"BufferMessagesTaken", in_section("buffer_messages=300000"),
                  FIELD(cfg_buffer_bound(c)), "300000"},
        load_case{"BufferMessagesLimitTaken", in_section("buffer_messages=10000000"),
                  FIELD(cfg_buffer_bound(c)), "10000000"},
        load_case{"BufferMessagesZeroIgnored", in_section("buffer_messages=0"),
                  FIELD(cfg_buffer_enabled(c)), "0"},
        load_case{"BufferMessagesBeyondLimitIgnored", in_section("buffer_messages=10000001"),
                  FIELD(cfg_buffer_enabled(c)), "0"},
        load_case{"BufferDirAloneTakesTheQueueBound",
                  in_section("buffer_dir=/var/buf\nmqtt_queue_max=70"), FIELD(cfg_buffer_bound(c)),
                  "70"},
        load_case{"BufferDirEmptyIsOff", in_section("buffer_dir="), FIELD(cfg_buffer_enabled(c)),
                  "0"},
        // The log's level: info unless a known level is written.
        load_case{"LogLevelDefaultInfo", in_section(""), FIELD(c.log_level), "0"},
        load_case{"LogLevelWarn", in_section("log_level=warn"), FIELD(c.log_level), "1"},
        load_case{"LogLevelErrorAnyCase", in_section("LOG_LEVEL = Error"), FIELD(c.log_level), "2"},
        load_case{"LogLevelUnknownIsInfo", in_section("log_level=debug"), FIELD(c.log_level), "0"},
        load_case{"LogLevelEmptyIsInfo", in_section("log_level="), FIELD(c.log_level), "0"},
        // Reconnection back-off: 0 (the fixed pause) unless 1 to 3600 seconds.
        load_case{"ReconnectMaxAbsent", in_section(""), FIELD(c.mqtt_reconnect_max), "0"},
        load_case{"ReconnectMaxTaken", in_section("mqtt_reconnect_max=300"),
                  FIELD(c.mqtt_reconnect_max), "300"},
        load_case{"ReconnectMaxBeyondIgnored", in_section("mqtt_reconnect_max=3601"),
                  FIELD(c.mqtt_reconnect_max), "0"},
        load_case{"ReconnectMaxZeroIgnored", in_section("mqtt_reconnect_max=0"),
                  FIELD(c.mqtt_reconnect_max), "0"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

#undef FIELD

// One file and the complete list of lines the loader reports about it. An empty list means that
// nothing may be reported.
struct problem_case {
    const char *name;
    std::string file;
    // Full texts in the order of reporting. Changing the wording, a unit or a limit in a message
    // means changing it here too.
    std::vector<std::string> expected;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay next to
// the type. It keeps the file texts, one of them with a key of over 300 letters, out of the
// failure reports.
void PrintTo(const problem_case &c, std::ostream *os) {
    *os << c.name;
}

// A suite apart from ConfigLoad because its parameter type differs; the body again builds its own
// directory and record.
class ConfigProblems : public ::testing::TestWithParam<problem_case> {};

// Runs the same loader with a list to fill. The record it produces is not looked at here, only
// what is said about the file.
TEST_P(ConfigProblems, AreReportedOnceEach) {
    const problem_case &c = GetParam();
    temp_dir dir;
    const std::string path = dir.write("config", c.file);
    cfg_info cfg;
    // The leftover entry shows that the loader replaces the list's content and does not append to
    // it. CleanFile depends on this most: its list must come back empty although there was nothing
    // to report.
    std::vector<std::string> problems{"stale"};
    cfg_load(&cfg, path.c_str(), &problems);
    // Comparing whole lists checks wording, number and order at once, so a line reported twice
    // fails just as a missing one does.
    EXPECT_EQ(problems, c.expected);
}

// CleanFile mixes cases, comments and numbered keys, and its unknown key under [OTHER] is not
// reported. Unknown keys are compared without regard to case: "colour" and "COLOUR" give one line,
// in the first spelling. A guess is added only for a near key, so "colour" gets none, and neither
// does mqtt_port followed by 300 letters. Keep-alive 2 is raised to 5, but 70000 falls back to 60,
// hence two different messages. In the last case the file has the unknown key first, yet the range
// line leads: ranges are reported before unknown keys.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigProblems,
    ::testing::Values(
        problem_case{"CleanFile",
                     in_section("mqtt_port=1884\nMQTT_QOS = 1\nmb_interval=1000\n"
                                "json_msg_custom=a\njson_msg_custom10_enable=0\n"
                                "ser_port3_parity=E\ndirect_method_resp_fail10=eA==\n"
                                "cust_msg_pub_intvl7=100\n# comment=1\nstatus_topic=gw\n"
                                "status_interval=30\nwrite_ack_topic=gw/ack\nwrite_ack_key=ref\n"
                                "buffer_messages=10\nbuffer_dir=/var/buf\nlog_level=warn\n"
                                "mqtt_reconnect_max=60\n"
                                "[OTHER]\nnonsense=1"),
                     {}},
        problem_case{"UnknownLogLevel",
                     in_section("log_level=verbose"),
                     {"[cfg] log_level=verbose is not info, warn or error: info is used"}},
        problem_case{"ReconnectMaxOutside",
                     in_section("mqtt_reconnect_max=0"),
                     {"[cfg] mqtt_reconnect_max=0 is outside 1 to 3600 s: the key is ignored (a "
                      "fixed 10 s between attempts)"}},
        problem_case{"MisspelledKeyNamesTheNearest",
                     in_section("mqtt_user=alice"),
                     {"[cfg] unknown key \"mqtt_user\" is ignored; did you mean "
                      "\"mqtt_username\"?"}},
        problem_case{"CaseKeptInTheReport",
                     in_section("MQTT_PROT=1884"),
                     {"[cfg] unknown key \"MQTT_PROT\" is ignored; did you mean \"mqtt_port\"?"}},
        problem_case{"FarFromEveryKeyNoGuess",
                     in_section("colour=blue"),
                     {"[cfg] unknown key \"colour\" is ignored"}},
        problem_case{"RepeatedUnknownKeyOnce",
                     in_section("colour=blue\nCOLOUR=red"),
                     {"[cfg] unknown key \"colour\" is ignored"}},
        problem_case{"LongKeyStartingLikeAKnownOne",
                     in_section("mqtt_port" + std::string(300, 'x') + "=1"),
                     {"[cfg] unknown key \"mqtt_port" + std::string(300, 'x') + "\" is ignored"}},
        problem_case{"FirstCustomKeyHasNoNumber",
                     in_section("json_msg_custom1=a"),
                     {"[cfg] unknown key \"json_msg_custom1\" is ignored; did you mean "
                      "\"json_msg_custom\"?"}},
        problem_case{"KeepaliveRaised",
                     in_section("mqtt_keepalive=2"),
                     {"[cfg] mqtt_keepalive=2 is below the MQTT library's minimum: 5 seconds "
                      "are used"}},
        problem_case{"KeepaliveTooLarge",
                     in_section("mqtt_keepalive=70000"),
                     {"[cfg] mqtt_keepalive=70000 is above the MQTT library's maximum of 65535: "
                      "the default 60 seconds are used"}},
        problem_case{"TimeoutNegative",
                     in_section("mb_timeout=-5"),
                     {"[cfg] mb_timeout=-5 is outside 1 to 60000 ms: the default 1000 ms is "
                      "used"}},
        problem_case{"TimeoutZero",
                     in_section("mb_timeout=0"),
                     {"[cfg] mb_timeout=0 is outside 1 to 60000 ms: the default 1000 ms is "
                      "used"}},
        problem_case{"ParallelNeitherOffNorOn",
                     in_section("mb_parallel=2"),
                     {"[cfg] mb_parallel=2 is outside 0 to 1: the default 0 is used"}},
        problem_case{"MergeGapBeyondLimit",
                     in_section("mb_merge_gap=200"),
                     {"[cfg] mb_merge_gap=200 is outside 0 to 125 registers: entries are read "
                      "one by one"}},
        problem_case{"MergeMaxZero",
                     in_section("mb_merge_max=0"),
                     {"[cfg] mb_merge_max=0 is outside 1 to 125 registers: the default 125 "
                      "registers are used"}},
        problem_case{"LineDelaysNegative",
                     in_section("ser_port2_delay=-5\nmb_tcp_delay=-7\nmb_connect_delay=20000"),
                     {"[cfg] ser_port2_delay=-5 is outside 0 to 10000 ms: the default 0 ms is used",
                      "[cfg] mb_tcp_delay=-7 is outside 0 to 10000 ms: the default 0 ms is used",
                      "[cfg] mb_connect_delay=20000 is outside 0 to 10000 ms: the default 0 ms is "
                      "used"}},
        problem_case{"StatusIntervalZero",
                     in_section("status_interval=0"),
                     {"[cfg] status_interval=0 is outside 1 to 86400 s: the default 60 s is "
                      "used"}},
        problem_case{"BufferMessagesBeyondLimit",
                     in_section("buffer_messages=10000001"),
                     {"[cfg] buffer_messages=10000001 is outside 1 to 10000000: the key is "
                      "ignored"}},
        problem_case{"MisspelledAckKey",
                     in_section("write_ack_topik=gw/ack"),
                     {"[cfg] unknown key \"write_ack_topik\" is ignored; did you mean "
                      "\"write_ack_topic\"?"}},
        problem_case{"InOrderOfTheChecks",
                     in_section("colour=blue\nmb_timeout=70000"),
                     {"[cfg] mb_timeout=70000 is outside 1 to 60000 ms: the default 1000 ms is "
                      "used",
                      "[cfg] unknown key \"colour\" is ignored"}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// The function answers with a reason in words, or with nothing when the file can serve. It looks
// at the kind of file and at its first bytes as well as at whether it opens.
TEST(ConfigFile, OnlyAnOpenableRegularFileServes) {
    temp_dir dir;
    const std::string file = dir.write("config", "[CFG_INFO]\n");
    // A section header without keys is enough: this check does not ask for any setting.
    EXPECT_EQ(cfg_file_problem(file.c_str()), std::nullopt);
    EXPECT_EQ(cfg_file_problem(dir.file("missing").c_str()), "No such file or directory");
    // The path of an existing directory, so this answer is about its kind and not about a missing
    // name.
    EXPECT_EQ(cfg_file_problem(dir.path().c_str()), "Is a directory");
    // This device opens and reads without an error but has no end, so an attempt to open it would
    // not be enough to refuse it.
    EXPECT_EQ(cfg_file_problem("/dev/zero"), "is a character device, not a regular file");
    const std::string fifo = dir.file("fifo");
    // Asserted, because without the FIFO the next check would get the answer for a missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer would block a plain open for ever.
    EXPECT_EQ(cfg_file_problem(fifo.c_str()), "is a FIFO, not a regular file");
    // The length 6 is given because the text holds zero bytes; without it the string would end
    // after the bracket. FF FE is the byte order mark of little-endian UTF-16, followed by "[" and
    // "C" at two bytes each.
    const std::string utf16 = dir.write("utf16", std::string("\xFF\xFE[\0C\0", 6));
    EXPECT_EQ(cfg_file_problem(utf16.c_str()), "is UTF-16 text (save it as UTF-8)");
}

// A file that cannot be read still resets the record: the caller gets the defaults and not a mix
// with what was there before.
TEST(ConfigLoad, UnreadableFileGivesDefaults) {
    temp_dir dir;
    cfg_info cfg;
    // Both values differ from the defaults, so finding 1883 and no host afterwards proves that the
    // load wrote them.
    cfg.mqtt_port = 1;
    cfg.mqtt_host = "stale";
    cfg_load(&cfg, dir.file("missing").c_str());
    EXPECT_EQ(cfg.mqtt_port, 1883);
    EXPECT_EQ(cfg.mqtt_host, std::nullopt);
    EXPECT_EQ(cfg.mb_timeout, 1000);
    EXPECT_EQ(cfg.mb_startup_delay, 5);
    EXPECT_EQ(cfg.mqtt_anonymous, 1);
    // The last element of each array is checked, index 9 of ten and 2 of three, since a loop that
    // sets defaults but ends too early would miss just that one.
    EXPECT_EQ(cfg.json_msg_custom[9].enable, 1);
    EXPECT_EQ(cfg.cust_msg[9].interval, 1000u);
    EXPECT_EQ(cfg.ser_port[2].baudrate, 9600u);
    EXPECT_EQ(cfg.ser_port[2].databits, 8u);
    EXPECT_EQ(cfg.ser_port[2].stopbits, 1u);
}

// A null path is treated differently from a missing file: nothing is reset, so the port stays 1
// and does not become 1883.
TEST(ConfigLoad, NullPathLeavesRecordAlone) {
    cfg_info cfg;
    cfg.mqtt_port = 1;
    cfg_load(&cfg, nullptr);
    // A null record must simply be survived; there is nothing to compare, and the test fails only
    // by crashing.
    cfg_load(nullptr, "x");
    EXPECT_EQ(cfg.mqtt_port, 1);
}

// Fills the text keys, frees the record and compares it with one that never held a text. A new
// text key belongs in the lists below, or its release goes untested.
TEST(ConfigFree, ReleasesEveryTextAndKeepsNumbers) {
    temp_dir dir;
    // A port other than the default 1883, so that a free which also reset the numbers would show.
    std::string file = "[CFG_INFO]\nmqtt_port=1884\n";
    // The keys that exist once, plus json_msg_custom, the unnumbered first of its family; the loop
    // below adds the numbered ones.
    for (const char *k :
         {"csv_file",       "map_file",      "ex_map_file",    "mqtt_host",      "mqtt_clientid",
          "mqtt_username",  "mqtt_password", "mqtt_cafile",    "mqtt_localcert", "mqtt_localkey",
          "json_msg_topic", "json_msg_name", "json_msg_value", "json_msg_time",  "json_msg_ip",
          "json_msg_port",  "json_msg_id",   "json_msg_fc",    "json_msg_addr",  "json_msg_datelen",
          "json_msg_custom"})
        file += std::string(k) + "=x\n";
    // Numbers 1 to 10 fill each family to its last element, which is the one asserted after
    // loading.
    for (int n = 1; n <= 10; ++n) {
        const std::string i = std::to_string(n);
        // Number 1 is left out because json_msg_custom1 is not a known key; that element was
        // filled by the unnumbered key above.
        if (n > 1) file += "json_msg_custom" + i + "=x\n";
        // Names and topics are stored as written, but contents and answers are decoded from
        // Base64. "eA==" is "x", so these fields hold the same text as the others once loaded.
        file += "cust_msg_name" + i + "=x\ncust_msg_topic" + i + "=x\ncust_msg_content" + i +
                "=eA==\ndirect_method_topic" + i + "=x\ndirect_method_resp_ok" + i +
                "=eA==\ndirect_method_resp_fail" + i + "=eA==\n";
    }
    const std::string path = dir.write("config", file);
    cfg_info cfg;
    cfg_load(&cfg, path.c_str());
    // Makes sure that texts were really loaded, up to the last element. Otherwise the comparison
    // after the free would pass on a record that had been empty all along.
    ASSERT_EQ(cfg.direct_method[9].resp_fail, "x");
    ASSERT_EQ(cfg.mqtt_localkey, "x");

    cfg_free(&cfg);
    // Every text reads as absent afterwards: a record without any text dumps
    // like the default one apart from its numbers.
    cfg_info expected;
    // The port is the one number the file set, so it is the one to copy; the others must match a
    // newly built record.
    expected.mqtt_port = 1884;
    // The dump goes to standard output, so it is captured there. GoogleTest allows one capture of
    // it at a time: the first text has to be fetched before the second capture starts.
    testing::internal::CaptureStdout();
    cfg_dump(&cfg);
    const std::string freed = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    cfg_dump(&expected);
    // Equal dumps mean that no text is left in what the dump shows, without naming the fields one
    // by one.
    EXPECT_EQ(freed, testing::internal::GetCapturedStdout());
    // Certificate and key are read from the record itself as well, so their release does not hinge
    // on what the dump prints.
    EXPECT_EQ(cfg.mqtt_localkey, std::nullopt);
    EXPECT_EQ(cfg.mqtt_localcert, std::nullopt);
    // Freeing takes the texts alone; the loaded port is still in the record.
    EXPECT_EQ(cfg.mqtt_port, 1884);
}

}  // namespace
