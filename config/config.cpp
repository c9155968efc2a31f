// Loading the configuration record from the [CFG_INFO] section of the daemon's INI
// file: every key read with its default kept when missing or out of range.
#include "config/config.h"

#include <string>

#include "config/base64.h"
#include "config/ini.h"

cfg_info g_cfg;

namespace {

// Key names of numbered elements: numbered("ser_port", 2, "_parity") is "ser_port2_parity".
std::string numbered(const char *prefix, int n, const char *suffix = "") {
    return prefix + std::to_string(n) + suffix;
}

// Stores a present number when accept says it is in the field's range;
// otherwise the field keeps its default.
template <class T, class Accept>
void take_number(const std::string &key, T *field, const char *path, Accept accept) {
    std::int32_t v = 0;
    if (ini_get_number(key.c_str(), &v, path) && accept(v)) *field = static_cast<T>(v);
}

bool any_value(std::int32_t) {
    return true;
}

cfg_text take_text(const std::string &key, const char *path) {
    return ini_get_string(key.c_str(), path);
}

// A text stored base64-encoded in the file; the record holds it decoded.
cfg_text take_encoded(const std::string &key, const char *path) {
    const cfg_text raw = ini_get_string(key.c_str(), path);
    return raw ? base64_decode(raw->c_str()) : std::nullopt;
}

void load_files(cfg_info *cfg, const char *path) {
    cfg->csv_file = take_text("csv_file", path);
    cfg->map_file = take_text("map_file", path);
    cfg->ex_map_file = take_text("ex_map_file", path);
}

void load_mqtt(cfg_info *cfg, const char *path) {
    cfg->mqtt_host = take_text("mqtt_host", path);
    take_number("mqtt_port", &cfg->mqtt_port, path, [](std::int32_t v) { return v > 0; });
    take_number("mqtt_keepalive", &cfg->mqtt_keepalive, path, [](std::int32_t v) { return v > 0; });
    take_number("mqtt_qos", &cfg->mqtt_qos, path, [](std::int32_t v) { return v >= 0 && v <= 2; });
    ini_get_bool("mqtt_retain", &cfg->mqtt_retain, path);
    cfg->mqtt_clientid = take_text("mqtt_clientid", path);
    ini_get_bool("mqtt_anonymous", &cfg->mqtt_anonymous, path);
    cfg->mqtt_username = take_text("mqtt_username", path);
    cfg->mqtt_password = take_text("mqtt_password", path);
    take_number("mqtt_ssltls", &cfg->mqtt_ssltls, path,
                [](std::int32_t v) { return v >= 0 && v <= 2; });
    cfg->mqtt_cafile = take_text("mqtt_cafile", path);
    cfg->mqtt_localcert = take_text("mqtt_localcert", path);
    cfg->mqtt_localkey = take_text("mqtt_localkey", path);
}

void load_modbus(cfg_info *cfg, const char *path) {
    take_number("mb_timeout", &cfg->mb_timeout, path, [](std::int32_t v) { return v != 0; });
    take_number("mb_startup_delay", &cfg->mb_startup_delay, path, any_value);
}

void load_json_keys(cfg_info *cfg, const char *path) {
    ini_get_bool("json_msg_topic_enable", &cfg->json_msg_topic_enable, path);
    ini_get_bool("json_msg_time_enable", &cfg->json_msg_time_enable, path);
    ini_get_bool("json_msg_ip_enable", &cfg->json_msg_ip_enable, path);
    ini_get_bool("json_msg_port_enable", &cfg->json_msg_port_enable, path);
    ini_get_bool("json_msg_id_enable", &cfg->json_msg_id_enable, path);
    ini_get_bool("json_msg_fc_enable", &cfg->json_msg_fc_enable, path);
    ini_get_bool("json_msg_addr_enable", &cfg->json_msg_addr_enable, path);
    ini_get_bool("json_msg_datelen_enable", &cfg->json_msg_datelen_enable, path);
    cfg->json_msg_topic = take_text("json_msg_topic", path);
    cfg->json_msg_name = take_text("json_msg_name", path);
    cfg->json_msg_value = take_text("json_msg_value", path);
    cfg->json_msg_time = take_text("json_msg_time", path);
    cfg->json_msg_ip = take_text("json_msg_ip", path);
    cfg->json_msg_port = take_text("json_msg_port", path);
    cfg->json_msg_id = take_text("json_msg_id", path);
    cfg->json_msg_fc = take_text("json_msg_fc", path);
    cfg->json_msg_addr = take_text("json_msg_addr", path);
    cfg->json_msg_datelen = take_text("json_msg_datelen", path);
    for (int n = 1; n <= CFG_JSON_CUSTOM_MAX; ++n) {
        json_custom_field &f = cfg->json_msg_custom[n - 1];
        // The first custom key carries no number in its name.
        const std::string base = n == 1 ? "json_msg_custom" : numbered("json_msg_custom", n);
        ini_get_bool((base + "_enable").c_str(), &f.enable, path);
        f.key = take_text(base, path);
    }
}

void load_custom_messages(cfg_info *cfg, const char *path) {
    ini_get_bool("cust_msg_enable", &cfg->cust_msg_enable, path);
    for (int n = 1; n <= CFG_CUST_MSG_MAX; ++n) {
        cust_msg_cfg &m = cfg->cust_msg[n - 1];
        m.name = take_text(numbered("cust_msg_name", n), path);
        take_number(numbered("cust_msg_rule", n), &m.rule, path,
                    [](std::int32_t v) { return v >= 0 && v <= 3; });
        take_number(numbered("cust_msg_pub_intvl", n), &m.interval, path,
                    [](std::int32_t v) { return v >= 10 && v <= 8640000; });
        m.topic = take_text(numbered("cust_msg_topic", n), path);
        m.content = take_encoded(numbered("cust_msg_content", n), path);
    }
}

void load_serial_ports(cfg_info *cfg, const char *path) {
    for (int n = 1; n <= CFG_SER_PORT_MAX; ++n) {
        serial_port_cfg &p = cfg->ser_port[n - 1];
        take_number(numbered("ser_port", n, "_baudrate"), &p.baudrate, path, any_value);
        take_number(numbered("ser_port", n, "_databits"), &p.databits, path, any_value);
        // The field holds one parity letter ("Even" stores "E").
        if (const cfg_text parity = take_text(numbered("ser_port", n, "_parity"), path)) {
            p.parity[0] = parity->empty() ? '\0' : parity->front();
            p.parity[1] = '\0';
        }
        take_number(numbered("ser_port", n, "_stopbits"), &p.stopbits, path, any_value);
    }
}

void load_direct_methods(cfg_info *cfg, const char *path) {
    ini_get_bool("direct_method_enable", &cfg->direct_method_enable, path);
    for (int n = 1; n <= CFG_DIRECT_METHOD_MAX; ++n) {
        direct_method_cfg &d = cfg->direct_method[n - 1];
        d.topic = take_text(numbered("direct_method_topic", n), path);
        d.resp_ok = take_encoded(numbered("direct_method_resp_ok", n), path);
        d.resp_fail = take_encoded(numbered("direct_method_resp_fail", n), path);
    }
}

// Calls f on every text the record owns.
template <class F>
void for_each_text(cfg_info *cfg, F f) {
    for (cfg_text *t :
         {&cfg->csv_file,       &cfg->map_file,      &cfg->ex_map_file,    &cfg->mqtt_host,
          &cfg->mqtt_clientid,  &cfg->mqtt_username, &cfg->mqtt_password,  &cfg->mqtt_cafile,
          &cfg->mqtt_localcert, &cfg->mqtt_localkey, &cfg->json_msg_topic, &cfg->json_msg_name,
          &cfg->json_msg_value, &cfg->json_msg_time, &cfg->json_msg_ip,    &cfg->json_msg_port,
          &cfg->json_msg_id,    &cfg->json_msg_fc,   &cfg->json_msg_addr,  &cfg->json_msg_datelen})
        f(*t);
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

}  // namespace

void cfg_load(cfg_info *cfg, const char *path) {
    if (!cfg || !path) return;
    *cfg = cfg_info{};
    load_files(cfg, path);
    load_mqtt(cfg, path);
    load_modbus(cfg, path);
    load_json_keys(cfg, path);
    std::uint8_t log_flag = 0;
    ini_get_bool("log", &log_flag, path);
    cfg->log = log_flag;
    load_custom_messages(cfg, path);
    load_serial_ports(cfg, path);
    load_direct_methods(cfg, path);
}

void cfg_free(cfg_info *cfg) {
    if (!cfg) return;
    for_each_text(cfg, [](cfg_text &t) { t.reset(); });
}
