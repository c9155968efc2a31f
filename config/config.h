// The daemon's configuration record, read once at start from the [CFG_INFO]
// section of an INI file and read-only afterwards (shared without locks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config_keys.h"

// A configuration text: absent when its key was missing, otherwise the value
// (possibly empty).
using cfg_text = std::optional<std::string>;

// The text as a C string, or null when absent.
inline const char *cfg_cstr(const cfg_text &t) {
    return t ? t->c_str() : nullptr;
}
// A file or name setting "counts as given" when it is present and non-empty.
inline bool cfg_given(const cfg_text &t) {
    return t && !t->empty();
}

// What the MQTT library accepts as a keep-alive, in seconds.
inline constexpr std::int32_t CFG_KEEPALIVE_MIN = 5;
inline constexpr std::int32_t CFG_KEEPALIVE_MAX = 65535;

// The default of a number taken only inside a range, for the record below:
// the ranges and defaults of those keys are the rows of config/config_keys.h.
constexpr std::int32_t cfg_default(dravink::cfg_key_index key) {
    return dravink::cfg_keys[key].fallback;
}

struct json_custom_field {
    std::uint8_t enable = 1;
    cfg_text key;
};

struct cust_msg_cfg {
    cfg_text name;
    std::uint32_t rule = cfg_default(dravink::CFG_KEY_CUST_MSG_RULE);
    std::uint32_t interval = cfg_default(dravink::CFG_KEY_CUST_MSG_PUB_INTVL);  // milliseconds
    cfg_text topic;
    cfg_text content;  // decoded from base64
};

struct serial_port_cfg {
    std::uint32_t baudrate = 9600;
    std::uint32_t databits = 8;
    char parity[4] = "N";  // only the first character of the value
    std::uint32_t stopbits = 1;
    // Milliseconds of silence between the end of an answer and the next
    // request on this line ("ser_portN_delay"); not listed by cfg_dump.
    std::int32_t delay_ms = cfg_default(dravink::CFG_KEY_SER_PORT_DELAY);
};

struct direct_method_cfg {
    cfg_text topic;
    cfg_text resp_ok;    // decoded from base64
    cfg_text resp_fail;  // decoded from base64
};

struct cfg_info {
    cfg_text csv_file;
    cfg_text map_file;
    cfg_text ex_map_file;
    cfg_text mqtt_host;
    std::int32_t mqtt_port = cfg_default(dravink::CFG_KEY_MQTT_PORT);
    std::int32_t mqtt_keepalive = 60;
    std::int32_t mqtt_qos = cfg_default(dravink::CFG_KEY_MQTT_QOS);
    std::uint8_t mqtt_retain = 0;
    cfg_text mqtt_clientid;
    std::uint8_t mqtt_anonymous = 1;
    cfg_text mqtt_username;
    cfg_text mqtt_password;
    std::int32_t mqtt_ssltls = 0;
    // "mqtt_ssltls" as written when it names no known mode (config/tls_mode.h):
    // mqtt_ssltls then keeps 0, but the client never connects. Absent when
    // the value was known or the key missing.
    cfg_text mqtt_ssltls_unknown;
    cfg_text mqtt_cafile;
    cfg_text mqtt_localcert;
    cfg_text mqtt_localkey;
    std::int32_t mb_timeout = cfg_default(dravink::CFG_KEY_MB_TIMEOUT);              // ms
    std::int32_t mb_startup_delay = cfg_default(dravink::CFG_KEY_MB_STARTUP_DELAY);  // s
    // How the devices are polled; none of these keys is listed by cfg_dump.
    // Each device (a TCP endpoint, a serial port) has a poll worker of its
    // own when mb_parallel is 1. Entries of one device, unit and read
    // function whose registers lie within mb_merge_gap unused registers of
    // each other are read in one request of at most mb_merge_max registers
    // (16 times that in bits); CFG_MERGE_OFF: the key is absent and every
    // entry is read alone.
    std::uint8_t mb_parallel = cfg_default(dravink::CFG_KEY_MB_PARALLEL);
    std::int32_t mb_merge_gap = cfg_default(dravink::CFG_KEY_MB_MERGE_GAP);
    std::int32_t mb_merge_max = cfg_default(dravink::CFG_KEY_MB_MERGE_MAX);
    // Silence between an answer and the next request on a TCP connection, and
    // between a new TCP connection and its first request (ms).
    std::int32_t mb_tcp_delay = cfg_default(dravink::CFG_KEY_MB_TCP_DELAY);
    std::int32_t mb_connect_delay = cfg_default(dravink::CFG_KEY_MB_CONNECT_DELAY);
    std::uint8_t json_msg_topic_enable = 1;
    std::uint8_t json_msg_time_enable = 1;
    std::uint8_t json_msg_ip_enable = 1;
    std::uint8_t json_msg_port_enable = 1;
    std::uint8_t json_msg_id_enable = 1;
    std::uint8_t json_msg_fc_enable = 1;
    std::uint8_t json_msg_addr_enable = 1;
    std::uint8_t json_msg_datelen_enable = 1;
    // Unsigned and Float values (and their arrays) as JSON numbers with the
    // digits of their text, not as strings (publish/value_numbers.h).
    std::uint8_t json_msg_value_number = 0;
    cfg_text json_msg_topic;
    cfg_text json_msg_name;
    cfg_text json_msg_value;
    cfg_text json_msg_time;
    cfg_text json_msg_ip;
    cfg_text json_msg_port;
    cfg_text json_msg_id;
    cfg_text json_msg_fc;
    cfg_text json_msg_addr;
    cfg_text json_msg_datelen;
    json_custom_field json_msg_custom[CFG_JSON_CUSTOM_MAX];
    std::int32_t log = 0;
    // The least level of the lines written (a dravink::log_level, base/log.h):
    // 0 info, 1 warn, 2 error; from "log_level". Not listed by cfg_dump.
    std::int32_t log_level = 0;
    std::uint8_t cust_msg_enable = 0;
    cust_msg_cfg cust_msg[CFG_CUST_MSG_MAX];
    serial_port_cfg ser_port[CFG_SER_PORT_MAX];
    std::uint8_t direct_method_enable = 0;
    direct_method_cfg direct_method[CFG_DIRECT_METHOD_MAX];
    // Seconds a direct-method script may run before its process group is
    // ended; 0: no limit. Not listed by cfg_dump.
    std::int32_t direct_method_timeout = cfg_default(dravink::CFG_KEY_DIRECT_METHOD_TIMEOUT);
    // QoS 1/2 messages held while the broker cannot take them, oldest
    // dropped first (0: none held); not listed by cfg_dump.
    std::int32_t mqtt_queue_max = cfg_default(dravink::CFG_KEY_MQTT_QUEUE_MAX);
    // The longest pause in seconds between the broker reconnection attempts,
    // which then back off with jitter (mqtt/reconnect_backoff.h); 0: the key
    // is absent and every pause is the fixed 10 s. Not listed by cfg_dump.
    std::int32_t mqtt_reconnect_max = cfg_default(dravink::CFG_KEY_MQTT_RECONNECT_MAX);
    // The engine's write queue: at most this many writes wait (one more is
    // refused), each at most mb_write_max_age ms (0: as long as it takes).
    // Outside their ranges the keys keep these defaults.
    std::int32_t mb_write_queue_max = cfg_default(dravink::CFG_KEY_MB_WRITE_QUEUE_MAX);
    std::int32_t mb_write_max_age = cfg_default(dravink::CFG_KEY_MB_WRITE_MAX_AGE);
    // The gateway's and its devices' status, retained under this topic
    // (absent or empty: none), each device's at least every status_interval
    // seconds. Not listed by cfg_dump.
    cfg_text status_topic;
    std::int32_t status_interval = cfg_default(dravink::CFG_KEY_STATUS_INTERVAL);
    // Every write request is answered on this topic (absent or empty: none),
    // echoing the request's member named write_ack_key ("id" when absent or
    // empty).
    cfg_text write_ack_topic;
    cfg_text write_ack_key;
    // Store-and-forward: every message published while the broker is away is
    // kept, up to buffer_messages (0: the key is absent) and, with buffer_dir,
    // in files there. Either key turns it on; without buffer_messages the
    // bound is mqtt_queue_max. Not listed by cfg_dump.
    std::int32_t buffer_messages = cfg_default(dravink::CFG_KEY_BUFFER_MESSAGES);
    cfg_text buffer_dir;
    // buffer_dir's files flushed to the medium (fsync) after each batch,
    // before the cursor moves, for routers whose power can fail. Off by
    // default; not listed by cfg_dump.
    std::uint8_t buffer_sync = 0;
    // Sparkplug B (sparkplug/): a group id turns it on; the edge node id
    // defaults to the MQTT client id; with a primary host the births wait for
    // its STATE. Not listed by cfg_dump.
    cfg_text sparkplug_group_id;
    cfg_text sparkplug_edge_node_id;
    cfg_text sparkplug_primary_host;
};

// Whether Sparkplug B replaces the JSON messages.
inline bool cfg_sparkplug_enabled(const cfg_info &cfg) {
    return cfg_given(cfg.sparkplug_group_id);
}

// Whether the store-and-forward buffer is on, and its bound of messages.
inline bool cfg_buffer_enabled(const cfg_info &cfg) {
    return cfg.buffer_messages > 0 || cfg_given(cfg.buffer_dir);
}
inline std::int32_t cfg_buffer_bound(const cfg_info &cfg) {
    return cfg.buffer_messages > 0 ? cfg.buffer_messages : cfg.mqtt_queue_max;
}

// The one instance, filled by main before any other thread starts.
extern cfg_info g_cfg;

// Resets the record to its defaults, then reads every key from the section
// "CFG_INFO" of the file at path; a number with a range takes it, and the
// default, from its row of ranged (a test may hand in a table of its own;
// the record's own defaults stay those of cfg_keys). A null path or record
// does nothing; an unreadable file leaves the defaults. Called once, on the
// main thread.
//
// When problems is given it receives one log line (tag included) for each
// thing the file gets wrong that the record mends or ignores: a keep-alive
// the MQTT library refuses, a number outside its range whose row the loader
// reports (config/config_keys.h), a key the daemon does not know (with the
// known key it most likely meant). The caller reports them once logging is
// set up.
void cfg_load(cfg_info *cfg, const char *path, std::vector<std::string> *problems = nullptr,
              const dravink::cfg_key_table &ranged = dravink::cfg_keys);

// Why the file at path cannot be the configuration (it cannot be opened: the
// system's text for the error; it is not a regular file, is too large or is
// UTF-16 text: what input_describe says), or nothing when it can. Opens
// without blocking, so a FIFO or a device cannot hold the caller.
std::optional<std::string> cfg_file_problem(const char *path);

// Prints the record to standard output and flushes it. The password is
// shown only as a fixed mask.
void cfg_dump(const cfg_info *cfg);

// Releases every text the record owns (they read as absent afterwards).
void cfg_free(cfg_info *cfg);
