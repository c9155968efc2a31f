// The settings record: every DRAVINK_* key dravink-init reads, with the reader
// each one takes. Numbers are read as "%u" (0 when missing), texts are empty
// when missing.
//
// Built once by settings_read on dravink-init's only thread. The texts are
// views into the contents of the settings file they were read from (a value
// is always one stretch of it), so a 5 MB CSV value is never copied: the
// record is valid only while that settings_file lives.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "init/settings_file.h"

namespace dravink {

inline constexpr int SETTINGS_JSON_CUSTOM = 10;
inline constexpr int SETTINGS_CUST_MSG = 10;
inline constexpr int SETTINGS_SERIAL_PORTS = 3;
inline constexpr int SETTINGS_DIRECT_METHODS = 10;

// A JSON member of the published messages: its switch and its key name.
struct json_key_setting {
    std::uint32_t enable = 0;
    std::string_view value;
};

struct cust_msg_setting {
    std::string_view name;
    std::uint32_t rule = 0;
    std::uint32_t pub_intvl = 0;
    std::string_view topic;    // long text
    std::string_view content;  // long text, base64, passed on undecoded
};

struct serial_port_setting {
    std::uint32_t baudrate = 0;
    std::uint32_t databits = 0;
    std::string_view parity;
    std::uint32_t stopbits = 0;
};

struct direct_method_setting {
    std::string_view topic;      // long text
    std::string_view resp_ok;    // long text, base64, passed on undecoded
    std::string_view resp_fail;  // long text, base64, passed on undecoded
    std::string_view script;     // long text, base64, decoded into script-n.sh
};

struct settings {
    std::uint32_t enable = 0;
    std::uint32_t log_en = 0;
    std::string_view mqtt_addr;
    std::uint32_t mqtt_port = 0;
    std::uint32_t mqtt_keepalive = 0;
    std::uint32_t mqtt_qos = 0;
    std::uint32_t mqtt_retain = 0;
    std::string_view client_id;
    std::uint32_t mqtt_anony = 0;
    std::uint32_t mqtt_sasgen = 0;
    std::string_view mqtt_usr;
    std::string_view mqtt_pwd;
    std::uint32_t mqtt_tls = 0;
    std::string_view mqtt_tls_text;  // DRAVINK_MQTT_TLS as written, for settings_tls_known
    std::uint32_t mb_timeout = 0;
    std::uint32_t mb_poll = 0;
    std::string_view mqtt_pub_topic;  // read, not used
    std::string_view mqtt_sub_topic;  // read, not used
    std::string_view csv;             // long text, base64
    std::string_view ca;              // base64
    std::string_view localcert;       // base64
    std::string_view localkey;        // base64
    json_key_setting topic, name, value, time, ip, port, id, fc, address, data_len;
    std::array<json_key_setting, SETTINGS_JSON_CUSTOM> custom;  // element 1 first
    std::uint32_t msg_en = 0;
    std::array<cust_msg_setting, SETTINGS_CUST_MSG> msg;
    std::array<serial_port_setting, SETTINGS_SERIAL_PORTS> ports;  // ports 1, 2, then the USB port
    std::uint32_t directmethod_en = 0;
    std::array<direct_method_setting, SETTINGS_DIRECT_METHODS> direct_method;
    // Lines that held a key of the record but were too long to be read.
    std::vector<settings_dropped_line> dropped;
};

// True when DRAVINK_MQTT_TLS as written names a known TLS mode
// (config/tls_mode.h): missing or empty (no TLS), or wholly a "%u" number
// of 0, 1 or 2. A word, -1 (read as 4294967295) or "1x" is none.
bool settings_tls_known(std::string_view text);

// Every key of the record looked up in file (one pass over it per reader);
// the texts point into file.
settings settings_read(const settings_file &file);

}  // namespace dravink
