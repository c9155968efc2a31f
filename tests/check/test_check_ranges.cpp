// The ranged keys of the INI file as the configuration loader and
// dravink-check see them: both read one table (config/config_keys.h), so a
// range changed there changes what the daemon takes and what the checker
// says, and every key outside its range is said once, by one of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check/check.h"
#include "config/config.h"
#include "config/config_keys.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::cfg_key_table;
using dravink::check_result;
using dravink::test::temp_dir;

// What the loader took and what the checker said of one file, both given
// the same table.
struct seen {
    cfg_info cfg;
    std::vector<std::string> problems;  // the loader's lines
    std::vector<std::string> ini;       // the checker's INI warnings and errors
};

seen load_and_check(const std::string &keys, const cfg_key_table &table) {
    temp_dir dir;
    const std::string path =
        dir.write("config", "[CFG_INFO]\nmqtt_host=127.0.0.1\ncsv_file=/x.csv\n" + keys + "\n");
    seen s;
    cfg_load(&s.cfg, path.c_str(), &s.problems, table);
    check_result r;
    dravink::check_ini(path.c_str(), s.cfg, s.problems, r, table);
    for (const dravink::check_finding &f : r.findings)
        if (f.area == "ini" && f.severity != dravink::check_severity::note)
            s.ini.push_back(f.message);
    return s;
}

struct follow_case {
    const char *name;
    std::function<void(cfg_key_table &)> edit;
    std::string keys;
    std::function<long(const cfg_info &)> field;
    long taken_before, taken_after;  // the field's value with each table
    // The checker's line about the key with each table ("": none), and
    // whether the loader logs it.
    std::string said_before, said_after;
    bool loader_says;
};

void PrintTo(const follow_case &c, std::ostream *os) {
    *os << c.name;
}

class TableEdit : public ::testing::TestWithParam<follow_case> {};

// The must-have of the one table: the same file, read with the table and
// with an edited copy of it. The loader and the checker change together.
TEST_P(TableEdit, LoaderAndCheckerFollow) {
    const follow_case &c = GetParam();
    cfg_key_table edited = dravink::cfg_keys;
    c.edit(edited);
    for (const bool after : {false, true}) {
        SCOPED_TRACE(after ? "edited table" : "table");
        const seen s = load_and_check(c.keys, after ? edited : dravink::cfg_keys);
        EXPECT_EQ(c.field(s.cfg), after ? c.taken_after : c.taken_before);
        const std::string &said = after ? c.said_after : c.said_before;
        const std::vector<std::string> none;
        EXPECT_EQ(s.ini, said.empty() ? none : std::vector<std::string>{said});
        const std::vector<std::string> logged{"[cfg] " + said};
        EXPECT_EQ(s.problems, c.loader_says && !said.empty() ? logged : none);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TableEdit,
    ::testing::Values(
        // A key the loader mends silently: the checker says it.
        follow_case{"QosNarrowed",
                    [](cfg_key_table &table) {
                        table[dravink::CFG_KEY_MQTT_QOS].high = 1;
                        table[dravink::CFG_KEY_MQTT_QOS].fallback = 1;
                    },
                    "mqtt_qos=2", [](const cfg_info &c) { return long{c.mqtt_qos}; }, 2, 1, "",
                    "mqtt_qos=2 is outside 0 to 1: the default 1 is used", false},
        follow_case{
            "IntervalWidened",
            [](cfg_key_table &table) { table[dravink::CFG_KEY_CUST_MSG_PUB_INTVL].low = 5; },
            "cust_msg_pub_intvl3=5", [](const cfg_info &c) { return long{c.cust_msg[2].interval}; },
            1000, 5, "cust_msg_pub_intvl3=5 is outside 10 to 8640000: the default 1000 is used", "",
            false},
        // A key the loader reports: the checker passes its line on.
        follow_case{"TimeoutNarrowed",
                    [](cfg_key_table &table) { table[dravink::CFG_KEY_MB_TIMEOUT].high = 500; },
                    "mb_timeout=600", [](const cfg_info &c) { return long{c.mb_timeout}; }, 600,
                    1000, "", "mb_timeout=600 is outside 1 to 500 ms: the default 1000 ms is used",
                    true},
        follow_case{"SerialPauseNarrowed",
                    [](cfg_key_table &table) { table[dravink::CFG_KEY_SER_PORT_DELAY].high = 100; },
                    "ser_port2_delay=200",
                    [](const cfg_info &c) { return long{c.ser_port[1].delay_ms}; }, 200, 0, "",
                    "ser_port2_delay=200 is outside 0 to 100 ms: the default 0 ms is used", true},
        // A key whose user applies the range: kept as written, the checker
        // says what the engine will wait instead.
        follow_case{
            "StartupDelayNarrowed",
            [](cfg_key_table &table) { table[dravink::CFG_KEY_MB_STARTUP_DELAY].high = 10; },
            "mb_startup_delay=20", [](const cfg_info &c) { return long{c.mb_startup_delay}; }, 20,
            20, "", "mb_startup_delay=20 is outside 0 to 10: the default 5 is used", false}),
    [](const auto &test) { return std::string(test.param.name); });

// Every key of the table just outside its range is said exactly once, by
// the loader or by the checker, and in the checker's findings in either
// case; just inside it, by neither.
TEST(Ranges, EveryKeyOutsideIsSaidOnce) {
    int keys = 0;
    dravink::cfg_keys_each(dravink::cfg_keys, [&](const dravink::cfg_key &row,
                                                  const std::string &name) {
        ++keys;
        SCOPED_TRACE(name);
        // The reader takes -1 for an absent key, and no number above the
        // 32-bit range: the side that it can write.
        const bool above = row.high < 2147483647;
        const long outside = above ? long{row.high} + 1 : long{row.low} - 1;
        const seen out = load_and_check(name + "=" + std::to_string(outside), dravink::cfg_keys);
        ASSERT_EQ(out.ini.size(), 1u);
        EXPECT_EQ(out.ini[0].rfind(name + "=" + std::to_string(outside) + " is outside ", 0), 0u)
            << out.ini[0];
        EXPECT_EQ(out.problems.size(), row.report == dravink::cfg_key_report::loader ? 1u : 0u);
        const long inside = above ? long{row.high} : long{row.low};
        const seen in = load_and_check(name + "=" + std::to_string(inside), dravink::cfg_keys);
        EXPECT_TRUE(in.ini.empty()) << in.ini[0];
        EXPECT_TRUE(in.problems.empty());
    });
    // 15 keys of their own, 3 serial pauses, 10 custom message rules and
    // intervals.
    EXPECT_EQ(keys, 15 + 3 + 2 * 10);
}

}  // namespace
