// Loading the configuration record from the [CFG_INFO] section of the daemon's INI
// file: every key read with its default kept when missing, and the numbers
// with a range (config/config_keys.h) given their row's default when out of it.
#include "config/config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "config/base64.h"
#include "config/ini.h"
#include "config/input_file.h"
#include "config/nearest_name.h"
#include "config/tls_mode.h"

cfg_info g_cfg;

namespace {

using dravink::cfg_key;

// The file being read, the table of ranged keys, and every key the loader
// asks the file for: what the file holds beyond those is reported as unknown.
struct key_source {
    const char *path;
    const dravink::cfg_key_table &ranged;
    std::vector<std::string> asked;
    std::vector<std::string> problems;

    const char *ask(const std::string &key) {
        asked.push_back(key);
        return asked.back().c_str();
    }
};

// Key names of numbered elements: numbered("ser_port", 2, "_parity") is "ser_port2_parity".
std::string numbered(const char *prefix, int n, const char *suffix = "") {
    return prefix + std::to_string(n) + suffix;
}

// Stores a present number as it is written.
template <class T>
void take_number(key_source &keys, const std::string &key, T *field) {
    std::int32_t v = 0;
    if (ini_get_number(keys.ask(key), &v, keys.path)) *field = static_cast<T>(v);
}

// A present number of a ranged key (element n of a numbered one): stored when
// its row takes it, otherwise the row's default, with the row's line when the
// loader is the one to say it. A key whose user applies the range stores
// every value as it is written.
template <class T>
void take_ranged(key_source &keys, dravink::cfg_key_index index, T *field, int n = 0) {
    const cfg_key &row = keys.ranged[index];
    const std::string key = dravink::cfg_key_name(row, n);
    std::int32_t v = 0;
    if (!ini_get_number(keys.ask(key), &v, keys.path)) return;
    if (row.report == dravink::cfg_key_report::user || dravink::cfg_key_takes(row, v)) {
        *field = static_cast<T>(v);
        return;
    }
    *field = static_cast<T>(row.fallback);
    if (row.report == dravink::cfg_key_report::loader)
        keys.problems.push_back("[cfg] " + dravink::cfg_key_line(row, key, v));
}

void take_flag(key_source &keys, const std::string &key, std::uint8_t *flag) {
    ini_get_bool(keys.ask(key), flag, keys.path);
}

cfg_text take_text(key_source &keys, const std::string &key) {
    return ini_get_string(keys.ask(key), keys.path);
}

// A text stored base64-encoded in the file; the record holds it decoded.
cfg_text take_encoded(key_source &keys, const std::string &key) {
    const cfg_text raw = ini_get_string(keys.ask(key), keys.path);
    return raw ? base64_decode(raw->c_str()) : std::nullopt;
}

std::string format_problem(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format_problem(const char *fmt, ...) {
    char buf[512];
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The MQTT library refuses a keep-alive below 5 seconds or above 65535, and
// the client would then never connect: the nearest value it takes is used.
void load_keepalive(cfg_info *cfg, key_source &keys) {
    std::int32_t v = 0;
    if (!ini_get_number(keys.ask("mqtt_keepalive"), &v, keys.path) || v <= 0) return;
    if (v < CFG_KEEPALIVE_MIN) {
        keys.problems.push_back(format_problem(
            "[cfg] mqtt_keepalive=%d is below the MQTT library's minimum: %d seconds are used", v,
            CFG_KEEPALIVE_MIN));
        v = CFG_KEEPALIVE_MIN;
    } else if (v > CFG_KEEPALIVE_MAX) {
        keys.problems.push_back(format_problem(
            "[cfg] mqtt_keepalive=%d is above the MQTT library's maximum of %d: the default %d "
            "seconds are used",
            v, CFG_KEEPALIVE_MAX, cfg->mqtt_keepalive));
        return;
    }
    cfg->mqtt_keepalive = v;
}

// A TLS mode that is none of the known ones is kept as written instead of
// falling back to no TLS: the client then refuses to connect and says why.
// Read as the whole text, so that "-1" and "ERROR" count as unknown too.
void load_ssltls(cfg_info *cfg, key_source &keys) {
    const cfg_text raw =
        ini_read_value(INI_SECTION, keys.ask("mqtt_ssltls"), keys.path, INI_LINE_MAX);
    if (!raw) return;
    if (const std::optional<int> mode = dravink::tls_mode_parse(*raw))
        cfg->mqtt_ssltls = *mode;
    else
        cfg->mqtt_ssltls_unknown = raw;
}

// An unknown level is said and info (every line, as without the key) is
// used; an empty value is the key left out.
void load_log_level(cfg_info *cfg, key_source &keys) {
    const cfg_text raw = take_text(keys, "log_level");
    if (!raw || raw->empty()) return;
    if (const std::optional<dravink::log_level> level = dravink::log_level_parse(*raw)) {
        cfg->log_level = static_cast<std::int32_t>(*level);
        return;
    }
    // The line names the value, not a megabyte of it.
    constexpr std::size_t shown = 64;
    const std::string value = raw->size() > shown ? raw->substr(0, shown) + "..." : *raw;
    keys.problems.push_back("[cfg] log_level=" + value +
                            " is not info, warn or error: info is used");
}

void load_files(cfg_info *cfg, key_source &keys) {
    cfg->csv_file = take_text(keys, "csv_file");
    cfg->map_file = take_text(keys, "map_file");
    cfg->ex_map_file = take_text(keys, "ex_map_file");
}

void load_mqtt(cfg_info *cfg, key_source &keys) {
    cfg->mqtt_host = take_text(keys, "mqtt_host");
    take_ranged(keys, dravink::CFG_KEY_MQTT_PORT, &cfg->mqtt_port);
    load_keepalive(cfg, keys);
    take_ranged(keys, dravink::CFG_KEY_MQTT_QOS, &cfg->mqtt_qos);
    take_flag(keys, "mqtt_retain", &cfg->mqtt_retain);
    cfg->mqtt_clientid = take_text(keys, "mqtt_clientid");
    take_flag(keys, "mqtt_anonymous", &cfg->mqtt_anonymous);
    cfg->mqtt_username = take_text(keys, "mqtt_username");
    cfg->mqtt_password = take_text(keys, "mqtt_password");
    load_ssltls(cfg, keys);
    cfg->mqtt_cafile = take_text(keys, "mqtt_cafile");
    cfg->mqtt_localcert = take_text(keys, "mqtt_localcert");
    cfg->mqtt_localkey = take_text(keys, "mqtt_localkey");
    take_ranged(keys, dravink::CFG_KEY_MQTT_QUEUE_MAX, &cfg->mqtt_queue_max);
    take_ranged(keys, dravink::CFG_KEY_MQTT_RECONNECT_MAX, &cfg->mqtt_reconnect_max);
}

void load_modbus(cfg_info *cfg, key_source &keys) {
    take_ranged(keys, dravink::CFG_KEY_MB_TIMEOUT, &cfg->mb_timeout);
    take_ranged(keys, dravink::CFG_KEY_MB_STARTUP_DELAY, &cfg->mb_startup_delay);
    take_ranged(keys, dravink::CFG_KEY_MB_PARALLEL, &cfg->mb_parallel);
    take_ranged(keys, dravink::CFG_KEY_MB_MERGE_GAP, &cfg->mb_merge_gap);
    take_ranged(keys, dravink::CFG_KEY_MB_MERGE_MAX, &cfg->mb_merge_max);
    for (int n = 1; n <= CFG_SER_PORT_MAX; ++n)
        take_ranged(keys, dravink::CFG_KEY_SER_PORT_DELAY, &cfg->ser_port[n - 1].delay_ms, n);
    take_ranged(keys, dravink::CFG_KEY_MB_TCP_DELAY, &cfg->mb_tcp_delay);
    take_ranged(keys, dravink::CFG_KEY_MB_CONNECT_DELAY, &cfg->mb_connect_delay);
}

void load_json_keys(cfg_info *cfg, key_source &keys) {
    take_flag(keys, "json_msg_topic_enable", &cfg->json_msg_topic_enable);
    take_flag(keys, "json_msg_time_enable", &cfg->json_msg_time_enable);
    take_flag(keys, "json_msg_ip_enable", &cfg->json_msg_ip_enable);
    take_flag(keys, "json_msg_port_enable", &cfg->json_msg_port_enable);
    take_flag(keys, "json_msg_id_enable", &cfg->json_msg_id_enable);
    take_flag(keys, "json_msg_fc_enable", &cfg->json_msg_fc_enable);
    take_flag(keys, "json_msg_addr_enable", &cfg->json_msg_addr_enable);
    take_flag(keys, "json_msg_datelen_enable", &cfg->json_msg_datelen_enable);
    take_flag(keys, "json_msg_value_number", &cfg->json_msg_value_number);
    cfg->json_msg_topic = take_text(keys, "json_msg_topic");
    cfg->json_msg_name = take_text(keys, "json_msg_name");
    cfg->json_msg_value = take_text(keys, "json_msg_value");
    cfg->json_msg_time = take_text(keys, "json_msg_time");
    cfg->json_msg_ip = take_text(keys, "json_msg_ip");
    cfg->json_msg_port = take_text(keys, "json_msg_port");
    cfg->json_msg_id = take_text(keys, "json_msg_id");
    cfg->json_msg_fc = take_text(keys, "json_msg_fc");
    cfg->json_msg_addr = take_text(keys, "json_msg_addr");
    cfg->json_msg_datelen = take_text(keys, "json_msg_datelen");
    for (int n = 1; n <= CFG_JSON_CUSTOM_MAX; ++n) {
        json_custom_field &f = cfg->json_msg_custom[n - 1];
        // The first custom key carries no number in its name.
        const std::string base = n == 1 ? "json_msg_custom" : numbered("json_msg_custom", n);
        take_flag(keys, (base + "_enable").c_str(), &f.enable);
        f.key = take_text(keys, base);
    }
}

void load_custom_messages(cfg_info *cfg, key_source &keys) {
    take_flag(keys, "cust_msg_enable", &cfg->cust_msg_enable);
    for (int n = 1; n <= CFG_CUST_MSG_MAX; ++n) {
        cust_msg_cfg &m = cfg->cust_msg[n - 1];
        m.name = take_text(keys, numbered("cust_msg_name", n));
        take_ranged(keys, dravink::CFG_KEY_CUST_MSG_RULE, &m.rule, n);
        take_ranged(keys, dravink::CFG_KEY_CUST_MSG_PUB_INTVL, &m.interval, n);
        m.topic = take_text(keys, numbered("cust_msg_topic", n));
        m.content = take_encoded(keys, numbered("cust_msg_content", n));
    }
}

void load_serial_ports(cfg_info *cfg, key_source &keys) {
    for (int n = 1; n <= CFG_SER_PORT_MAX; ++n) {
        serial_port_cfg &p = cfg->ser_port[n - 1];
        take_number(keys, numbered("ser_port", n, "_baudrate"), &p.baudrate);
        take_number(keys, numbered("ser_port", n, "_databits"), &p.databits);
        // The field holds one parity letter ("Even" stores "E").
        if (const cfg_text parity = take_text(keys, numbered("ser_port", n, "_parity"))) {
            p.parity[0] = parity->empty() ? '\0' : parity->front();
            p.parity[1] = '\0';
        }
        take_number(keys, numbered("ser_port", n, "_stopbits"), &p.stopbits);
    }
}

void load_direct_methods(cfg_info *cfg, key_source &keys) {
    take_flag(keys, "direct_method_enable", &cfg->direct_method_enable);
    for (int n = 1; n <= CFG_DIRECT_METHOD_MAX; ++n) {
        direct_method_cfg &d = cfg->direct_method[n - 1];
        d.topic = take_text(keys, numbered("direct_method_topic", n));
        d.resp_ok = take_encoded(keys, numbered("direct_method_resp_ok", n));
        d.resp_fail = take_encoded(keys, numbered("direct_method_resp_fail", n));
    }
    take_ranged(keys, dravink::CFG_KEY_DIRECT_METHOD_TIMEOUT, &cfg->direct_method_timeout);
}

void load_write_queue(cfg_info *cfg, key_source &keys) {
    take_ranged(keys, dravink::CFG_KEY_MB_WRITE_QUEUE_MAX, &cfg->mb_write_queue_max);
    take_ranged(keys, dravink::CFG_KEY_MB_WRITE_MAX_AGE, &cfg->mb_write_max_age);
}

void load_status(cfg_info *cfg, key_source &keys) {
    cfg->status_topic = take_text(keys, "status_topic");
    take_ranged(keys, dravink::CFG_KEY_STATUS_INTERVAL, &cfg->status_interval);
    cfg->write_ack_topic = take_text(keys, "write_ack_topic");
    cfg->write_ack_key = take_text(keys, "write_ack_key");
}

void load_buffer(cfg_info *cfg, key_source &keys) {
    take_ranged(keys, dravink::CFG_KEY_BUFFER_MESSAGES, &cfg->buffer_messages);
    cfg->buffer_dir = take_text(keys, "buffer_dir");
    take_flag(keys, "buffer_sync", &cfg->buffer_sync);
}

void load_sparkplug(cfg_info *cfg, key_source &keys) {
    cfg->sparkplug_group_id = take_text(keys, "sparkplug_group_id");
    cfg->sparkplug_edge_node_id = take_text(keys, "sparkplug_edge_node_id");
    cfg->sparkplug_primary_host = take_text(keys, "sparkplug_primary_host");
}

// Calls f on every text the record owns.
template <class F>
void for_each_text(cfg_info *cfg, F f) {
    for (cfg_text *t :
         {&cfg->csv_file,       &cfg->map_file,        &cfg->ex_map_file,    &cfg->mqtt_host,
          &cfg->mqtt_clientid,  &cfg->mqtt_username,   &cfg->mqtt_password,  &cfg->mqtt_cafile,
          &cfg->mqtt_localcert, &cfg->mqtt_localkey,   &cfg->json_msg_topic, &cfg->json_msg_name,
          &cfg->json_msg_value, &cfg->json_msg_time,   &cfg->json_msg_ip,    &cfg->json_msg_port,
          &cfg->json_msg_id,    &cfg->json_msg_fc,     &cfg->json_msg_addr,  &cfg->json_msg_datelen,
          &cfg->status_topic,   &cfg->write_ack_topic, &cfg->write_ack_key,  &cfg->buffer_dir})
        f(*t);
    for (cfg_text *t :
         {&cfg->sparkplug_group_id, &cfg->sparkplug_edge_node_id, &cfg->sparkplug_primary_host})
        f(*t);
    f(cfg->mqtt_ssltls_unknown);
    for (json_custom_field &c : cfg->json_msg_custom) f(c.key);
    for (cust_msg_cfg &m : cfg->cust_msg) {
        f(m.name);
        f(m.topic);
        f(m.content);
    }
    for (direct_method_cfg &d : cfg->direct_method) {
        f(d.topic);
        f(d.resp_ok);
        f(d.resp_fail);
    }
}

// dravink-init writes this key for tools of the router; the daemon does not
// need it, but it is no mistake either.
constexpr const char *quiet_keys[] = {"mb_interval"};

// Mistakes the edit distance would answer less well: the first custom JSON
// key carries no number, so "1" is as near to it as to element 10.
constexpr std::pair<const char *, const char *> known_mistakes[] = {
    {"json_msg_custom1", "json_msg_custom"},
    {"json_msg_custom1_enable", "json_msg_custom_enable"},
};

bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && dravink::common_prefix(a, b) == a.size();
}

// Every key of the section that the loader never asked for, once each, with
// the known key it most likely meant.
void report_unknown_keys(key_source &keys) {
    std::vector<std::string> known = keys.asked;
    known.insert(known.end(), std::begin(quiet_keys), std::end(quiet_keys));
    std::vector<std::string> reported;
    for (const std::string &key : ini_list_keys(INI_SECTION, keys.path)) {
        const auto matches = [&](const std::string &k) { return same_key(k, key); };
        if (std::any_of(known.begin(), known.end(), matches)) continue;
        if (std::any_of(reported.begin(), reported.end(), matches)) continue;
        reported.push_back(key);
        std::optional<std::string> near;
        for (const auto &[wrong, right] : known_mistakes)
            if (same_key(key, wrong)) near = right;
        if (!near) near = dravink::nearest_name(key, keys.asked);
        if (near) {
            keys.problems.push_back("[cfg] unknown key \"" + key +
                                    "\" is ignored; did you mean \"" + *near + "\"?");
        } else {
            keys.problems.push_back("[cfg] unknown key \"" + key + "\" is ignored");
        }
    }
}

}  // namespace

std::optional<std::string> cfg_file_problem(const char *path) {
    if (!path) return "no file name";
    // Opened without blocking, so that a FIFO cannot hold the start-up; only
    // a regular text file of bounded size is a configuration.
    const input_status st = input_check(path);
    switch (st.problem) {
        case input_problem::none:
            return std::nullopt;
        case input_problem::cannot_open:
            return std::string(std::strerror(st.err));
        default:
            return input_describe(st);
    }
}

void cfg_load(cfg_info *cfg, const char *path, std::vector<std::string> *problems,
              const dravink::cfg_key_table &ranged) {
    if (!cfg || !path) return;
    *cfg = cfg_info{};
    key_source keys{path, ranged, {}, {}};
    load_files(cfg, keys);
    load_mqtt(cfg, keys);
    load_modbus(cfg, keys);
    load_json_keys(cfg, keys);
    std::uint8_t log_flag = 0;
    take_flag(keys, "log", &log_flag);
    cfg->log = log_flag;
    load_log_level(cfg, keys);
    load_custom_messages(cfg, keys);
    load_serial_ports(cfg, keys);
    load_direct_methods(cfg, keys);
    load_write_queue(cfg, keys);
    load_status(cfg, keys);
    load_buffer(cfg, keys);
    load_sparkplug(cfg, keys);
    if (!problems) return;
    try {
        report_unknown_keys(keys);
    } catch (const std::bad_alloc &) {
        // The check is advice; the configuration itself is loaded.
    }
    *problems = std::move(keys.problems);
}

void cfg_free(cfg_info *cfg) {
    if (!cfg) return;
    for_each_text(cfg, [](cfg_text &t) { t.reset(); });
}
