// The numbers of the [CFG_INFO] section that are taken only inside a range,
// one row each: the key's name, its range, its default, the line that says
// what a value outside the range gets, and who says it. The loader
// (config/config.cpp) takes every one of them through its row and the
// record's defaults (config/config.h) are the rows'; the engine takes the
// start-up delay's range from its row (engine/mbpoll.cpp); dravink-check
// (check/check_ini.cpp) says the lines the loader leaves unsaid. None of
// them spells a range, a default or such a line itself.
//
// Also the number of elements of the section's numbered keys (name1 to
// nameN), which the table's numbered rows and the record share.
//
// A constant table; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

inline constexpr int CFG_JSON_CUSTOM_MAX = 10;
inline constexpr int CFG_CUST_MSG_MAX = 10;
inline constexpr int CFG_SER_PORT_MAX = 3;
inline constexpr int CFG_DIRECT_METHOD_MAX = 10;

// mb_merge_gap when the key is absent or outside its range: every entry is
// read alone.
inline constexpr std::int32_t CFG_MERGE_OFF = -1;

namespace dravink {

// The rows, in the order of the table.
enum cfg_key_index : int {
    CFG_KEY_MQTT_PORT,
    CFG_KEY_MQTT_QOS,
    CFG_KEY_MQTT_QUEUE_MAX,
    CFG_KEY_MQTT_RECONNECT_MAX,
    CFG_KEY_MB_TIMEOUT,
    CFG_KEY_MB_STARTUP_DELAY,
    CFG_KEY_MB_PARALLEL,
    CFG_KEY_MB_MERGE_GAP,
    CFG_KEY_MB_MERGE_MAX,
    CFG_KEY_SER_PORT_DELAY,
    CFG_KEY_MB_TCP_DELAY,
    CFG_KEY_MB_CONNECT_DELAY,
    CFG_KEY_MB_WRITE_QUEUE_MAX,
    CFG_KEY_MB_WRITE_MAX_AGE,
    CFG_KEY_CUST_MSG_RULE,
    CFG_KEY_CUST_MSG_PUB_INTVL,
    CFG_KEY_STATUS_INTERVAL,
    CFG_KEY_BUFFER_MESSAGES,
    CFG_KEY_DIRECT_METHOD_TIMEOUT,
    CFG_KEYS
};

// Who says that a value is outside its key's range.
enum class cfg_key_report {
    // The loader logs the line (tag "[cfg] ") and takes the default.
    loader,
    // The loader takes the default without a word; dravink-check says the line.
    checker,
    // The loader keeps the value as written (the start-up listing shows it)
    // and its user takes the default in its place; dravink-check says the line.
    user,
};

struct cfg_key {
    cfg_key_index index;
    // The key's name; for a numbered key the text before the number.
    const char *name;
    // A numbered key: its elements, 1 to count, and the text after the
    // number. 0 for a key of its own.
    int count = 0;
    const char *suffix = "";
    std::int32_t low = 0;
    std::int32_t high = 0;
    std::int32_t fallback = 0;
    // The line for a value outside the range, without the tag; "{key}",
    // "{value}", "{low}", "{high}" and "{default}" stand for the key's name,
    // the value written and the numbers above.
    const char *line = nullptr;
    cfg_key_report report = cfg_key_report::checker;
};

using cfg_key_table = std::array<cfg_key, CFG_KEYS>;

namespace cfg_key_lines {
inline constexpr const char *plain =
    "{key}={value} is outside {low} to {high}: the default {default} is used";
inline constexpr const char *ms =
    "{key}={value} is outside {low} to {high} ms: the default {default} ms is used";
}  // namespace cfg_key_lines

// The table, by row. A test may build another and hand it to the loader and
// the checker in its place.
inline constexpr cfg_key_table cfg_keys = {{
    {.index = CFG_KEY_MQTT_PORT,
     .name = "mqtt_port",
     .low = 1,
     .high = 2147483647,
     .fallback = 1883,
     .line = cfg_key_lines::plain},
    {.index = CFG_KEY_MQTT_QOS,
     .name = "mqtt_qos",
     .low = 0,
     .high = 2,
     .fallback = 0,
     .line = cfg_key_lines::plain},
    // QoS 1 and 2 messages held for an absent broker.
    {.index = CFG_KEY_MQTT_QUEUE_MAX,
     .name = "mqtt_queue_max",
     .low = 0,
     .high = 1000000,
     .fallback = 10000,
     .line = cfg_key_lines::plain},
    // Seconds; 0: the key is absent (the fixed pause of 10 s).
    {.index = CFG_KEY_MQTT_RECONNECT_MAX,
     .name = "mqtt_reconnect_max",
     .low = 1,
     .high = 3600,
     .fallback = 0,
     .line = "{key}={value} is outside {low} to {high} s: the key is ignored (a fixed 10 s "
             "between attempts)",
     .report = cfg_key_report::loader},
    // A time-out beyond a minute, or a negative one, would hold the bus for
    // every other device.
    {.index = CFG_KEY_MB_TIMEOUT,
     .name = "mb_timeout",
     .low = 1,
     .high = 60000,
     .fallback = 1000,
     .line = cfg_key_lines::ms,
     .report = cfg_key_report::loader},
    // Seconds; the engine waits the default for a value outside the range.
    {.index = CFG_KEY_MB_STARTUP_DELAY,
     .name = "mb_startup_delay",
     .low = 0,
     .high = 60,
     .fallback = 5,
     .line = cfg_key_lines::plain,
     .report = cfg_key_report::user},
    {.index = CFG_KEY_MB_PARALLEL,
     .name = "mb_parallel",
     .low = 0,
     .high = 1,
     .fallback = 0,
     .line = cfg_key_lines::plain,
     .report = cfg_key_report::loader},
    // Unused registers a merged read may span; a request reads 125 at most.
    {.index = CFG_KEY_MB_MERGE_GAP,
     .name = "mb_merge_gap",
     .low = 0,
     .high = 125,
     .fallback = CFG_MERGE_OFF,
     .line = "{key}={value} is outside {low} to {high} registers: entries are read one by one",
     .report = cfg_key_report::loader},
    {.index = CFG_KEY_MB_MERGE_MAX,
     .name = "mb_merge_max",
     .low = 1,
     .high = 125,
     .fallback = 125,
     .line = "{key}={value} is outside {low} to {high} registers: the default {default} "
             "registers are used",
     .report = cfg_key_report::loader},
    // The pauses of a line or connection, in milliseconds.
    {.index = CFG_KEY_SER_PORT_DELAY,
     .name = "ser_port",
     .count = CFG_SER_PORT_MAX,
     .suffix = "_delay",
     .low = 0,
     .high = 10000,
     .fallback = 0,
     .line = cfg_key_lines::ms,
     .report = cfg_key_report::loader},
    {.index = CFG_KEY_MB_TCP_DELAY,
     .name = "mb_tcp_delay",
     .low = 0,
     .high = 10000,
     .fallback = 0,
     .line = cfg_key_lines::ms,
     .report = cfg_key_report::loader},
    {.index = CFG_KEY_MB_CONNECT_DELAY,
     .name = "mb_connect_delay",
     .low = 0,
     .high = 10000,
     .fallback = 0,
     .line = cfg_key_lines::ms,
     .report = cfg_key_report::loader},
    // A queued write holds about 2 KB: the longest queue stays near 200 MB.
    {.index = CFG_KEY_MB_WRITE_QUEUE_MAX,
     .name = "mb_write_queue_max",
     .low = 1,
     .high = 100000,
     .fallback = 1000,
     .line = cfg_key_lines::plain},
    // Milliseconds, one day at most; 0: as long as it takes.
    {.index = CFG_KEY_MB_WRITE_MAX_AGE,
     .name = "mb_write_max_age",
     .low = 0,
     .high = 86400000,
     .fallback = 0,
     .line = cfg_key_lines::plain},
    {.index = CFG_KEY_CUST_MSG_RULE,
     .name = "cust_msg_rule",
     .count = CFG_CUST_MSG_MAX,
     .low = 0,
     .high = 3,
     .fallback = 0,
     .line = cfg_key_lines::plain},
    // The period of rule 2, in milliseconds.
    {.index = CFG_KEY_CUST_MSG_PUB_INTVL,
     .name = "cust_msg_pub_intvl",
     .count = CFG_CUST_MSG_MAX,
     .low = 10,
     .high = 8640000,
     .fallback = 1000,
     .line = cfg_key_lines::plain},
    {.index = CFG_KEY_STATUS_INTERVAL,
     .name = "status_interval",
     .low = 1,
     .high = 86400,
     .fallback = 60,
     .line = "{key}={value} is outside {low} to {high} s: the default {default} s is used",
     .report = cfg_key_report::loader},
    // 0: the key is absent (store-and-forward then takes mqtt_queue_max).
    {.index = CFG_KEY_BUFFER_MESSAGES,
     .name = "buffer_messages",
     .low = 1,
     .high = 10000000,
     .fallback = 0,
     .line = "{key}={value} is outside {low} to {high}: the key is ignored",
     .report = cfg_key_report::loader},
    // Seconds a direct-method script may run; 0: no limit.
    {.index = CFG_KEY_DIRECT_METHOD_TIMEOUT,
     .name = "direct_method_timeout",
     .low = 0,
     .high = 86400,
     .fallback = 300,
     .line = "{key}={value} is outside {low} to {high} s: the default {default} s is used",
     .report = cfg_key_report::loader},
}};

// Every row stands at its index.
constexpr bool cfg_keys_in_place(const cfg_key_table &table) noexcept {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].index != static_cast<cfg_key_index>(i)) return false;
    return true;
}
static_assert(cfg_keys_in_place(cfg_keys));

// Whether the key takes value.
constexpr bool cfg_key_takes(const cfg_key &key, std::int32_t value) noexcept {
    return value >= key.low && value <= key.high;
}

// What a value of the key gives: itself inside the range, the default outside.
constexpr std::int32_t cfg_key_use(const cfg_key &key, std::int32_t value) noexcept {
    return cfg_key_takes(key, value) ? value : key.fallback;
}

// The name of element n (from 1) of a numbered key, or of a key of its own
// (n is then not looked at): "ser_port2_delay", "mqtt_qos".
std::string cfg_key_name(const cfg_key &key, int n = 0);

// The line for value outside the key's range, with the key's name and
// numbers put in, without the tag: "mqtt_qos=3 is outside 0 to 2: the default 0 is used".
std::string cfg_key_line(const cfg_key &key, const std::string &name, std::int32_t value);

// Calls f(row, name) for every key of the table in its order; the rows of
// numbered keys that stand together (cust_msg_ruleN, cust_msg_pub_intvlN)
// element by element, as a file lists them: cust_msg_rule1,
// cust_msg_pub_intvl1, cust_msg_rule2 ...
template <class F>
void cfg_keys_each(const cfg_key_table &table, F f) {
    for (std::size_t i = 0; i < table.size();) {
        std::size_t end = i + 1;
        while (table[i].count > 0 && end < table.size() && table[end].count == table[i].count)
            ++end;
        if (table[i].count == 0) {
            f(table[i], cfg_key_name(table[i]));
        } else {
            for (int n = 1; n <= table[i].count; ++n)
                for (std::size_t r = i; r < end; ++r) f(table[r], cfg_key_name(table[r], n));
        }
        i = end;
    }
}

}  // namespace dravink
