// The daemon's configuration record, read once at start from the [CFG_INFO]
// section of an INI file and read-only afterwards (shared without locks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

inline constexpr int CFG_JSON_CUSTOM_MAX = 10;
inline constexpr int CFG_CUST_MSG_MAX = 10;
inline constexpr int CFG_SER_PORT_MAX = 3;
inline constexpr int CFG_DIRECT_METHOD_MAX = 10;

struct json_custom_field {
    std::uint8_t enable = 1;
    cfg_text key;
};

struct cust_msg_cfg {
    cfg_text name;
    std::uint32_t rule = 0;
    std::uint32_t interval = 1000;  // milliseconds
    cfg_text topic;
    cfg_text content;  // decoded from base64
};

struct serial_port_cfg {
    std::uint32_t baudrate = 9600;
    std::uint32_t databits = 8;
    char parity[4] = "N";  // only the first character of the value
    std::uint32_t stopbits = 1;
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
    std::int32_t mqtt_port = 1883;
    std::int32_t mqtt_keepalive = 60;
    std::int32_t mqtt_qos = 0;
    std::uint8_t mqtt_retain = 0;
    cfg_text mqtt_clientid;
    std::uint8_t mqtt_anonymous = 1;
    cfg_text mqtt_username;
    cfg_text mqtt_password;
    std::int32_t mqtt_ssltls = 0;
    cfg_text mqtt_cafile;
    cfg_text mqtt_localcert;
    cfg_text mqtt_localkey;
    std::int32_t mb_timeout = 1000;     // milliseconds
    std::int32_t mb_startup_delay = 5;  // seconds
    std::uint8_t json_msg_topic_enable = 1;
    std::uint8_t json_msg_time_enable = 1;
    std::uint8_t json_msg_ip_enable = 1;
    std::uint8_t json_msg_port_enable = 1;
    std::uint8_t json_msg_id_enable = 1;
    std::uint8_t json_msg_fc_enable = 1;
    std::uint8_t json_msg_addr_enable = 1;
    std::uint8_t json_msg_datelen_enable = 1;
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
    std::uint8_t cust_msg_enable = 0;
    cust_msg_cfg cust_msg[CFG_CUST_MSG_MAX];
    serial_port_cfg ser_port[CFG_SER_PORT_MAX];
    std::uint8_t direct_method_enable = 0;
    direct_method_cfg direct_method[CFG_DIRECT_METHOD_MAX];
};

// The one instance, filled by main before any other thread starts.
extern cfg_info g_cfg;

// Resets the record to its defaults, then reads every key from the section
// "CFG_INFO" of the file at path. A null path or record does nothing; an
// unreadable file leaves the defaults.
void cfg_load(cfg_info *cfg, const char *path);

// Prints the record to standard output and flushes it. The password is
// shown only as a fixed mask.
void cfg_dump(const cfg_info *cfg);

// Releases every text the record owns (they read as absent afterwards).
void cfg_free(cfg_info *cfg);
