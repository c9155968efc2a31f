#include "init/settings.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/tls_mode.h"

namespace dravink {

namespace {

// Collects the keys of the record with where each value goes, looks them all
// up at once, then stores the values.
class key_table {
  public:
    void text(std::string key, std::string_view *dest, settings_rule rule = settings_rule::line) {
        queries_.push_back({std::move(key), rule, {}, false});
        dests_.push_back({dest, nullptr});
    }
    void number(std::string key, std::uint32_t *dest) {
        queries_.push_back({std::move(key), settings_rule::line, {}, false});
        dests_.push_back({nullptr, dest});
    }
    void json_key(std::string_view name, json_key_setting *dest) {
        number("DRAVINK_" + std::string(name) + "_EN", &dest->enable);
        text("DRAVINK_" + std::string(name) + "_VALUE", &dest->value);
    }
    void fill(const settings_file &file, std::vector<settings_dropped_line> *dropped) {
        settings_lookup(file, queries_, dropped);
        for (std::size_t i = 0; i < queries_.size(); ++i) {
            if (dests_[i].number)
                *dests_[i].number = settings_uint(queries_[i].value);
            else
                *dests_[i].text = queries_[i].value;
        }
    }

  private:
    // One of the two pointers is set and the other is null.
    struct target {
        std::string_view *text;
        std::uint32_t *number;
    };
    // Parallel vectors: each registration must push to both, or later values land in the wrong
    // fields.
    std::vector<settings_query> queries_;
    std::vector<target> dests_;
};

std::string numbered(std::string_view head, int n, std::string_view tail = {}) {
    return std::string(head) + std::to_string(n) + std::string(tail);
}

}  // namespace

bool settings_tls_known(std::string_view text) {
    if (text.empty()) return true;
    const std::string value(text);
    unsigned int mode = 0;
    int used = 0;
    if (std::sscanf(value.c_str(), "%u%n", &mode, &used) != 1) return false;
    return static_cast<std::size_t>(used) == value.size() && tls_mode_known(mode);
}

settings settings_read(const settings_file &file) {
    settings s;
    key_table t;
    constexpr settings_rule long_text = settings_rule::text;
    t.number("DRAVINK_ENABLE", &s.enable);
    t.number("DRAVINK_LOG_EN", &s.log_en);
    t.text("DRAVINK_MQTT_ADDR", &s.mqtt_addr);
    t.number("DRAVINK_MQTT_PORT", &s.mqtt_port);
    t.number("DRAVINK_MQTT_KEEPALIVE", &s.mqtt_keepalive);
    t.number("DRAVINK_MQTT_QOS", &s.mqtt_qos);
    t.number("DRAVINK_MQTT_RETAIN", &s.mqtt_retain);
    t.text("DRAVINK_CLIENT_ID", &s.client_id);
    t.number("DRAVINK_MQTT_ANONY", &s.mqtt_anony);
    t.number("DRAVINK_MQTT_SASGEN", &s.mqtt_sasgen);
    t.text("DRAVINK_MQTT_USR", &s.mqtt_usr);
    t.text("DRAVINK_MQTT_PWD", &s.mqtt_pwd);
    t.number("DRAVINK_MQTT_TLS", &s.mqtt_tls);
    t.text("DRAVINK_MQTT_TLS", &s.mqtt_tls_text);
    t.number("DRAVINK_MB_TIMEOUT", &s.mb_timeout);
    t.number("DRAVINK_MB_POLL", &s.mb_poll);
    t.text("DRAVINK_MQTT_PUB_TOPIC", &s.mqtt_pub_topic);
    t.text("DRAVINK_MQTT_SUB_TOPIC", &s.mqtt_sub_topic);
    t.text("DRAVINK_CSV", &s.csv, long_text);
    t.text("DRAVINK_CA", &s.ca);
    t.text("DRAVINK_LOCALCERT", &s.localcert);
    t.text("DRAVINK_LOCALKEY", &s.localkey);

    t.json_key("TOPIC", &s.topic);
    t.json_key("NAME", &s.name);
    t.json_key("VALUE", &s.value);
    t.json_key("TIME", &s.time);
    t.json_key("IP", &s.ip);
    t.json_key("PORT", &s.port);
    t.json_key("ID", &s.id);
    t.json_key("FC", &s.fc);
    t.json_key("ADDRESS", &s.address);
    t.json_key("DATA_LEN", &s.data_len);
    t.json_key("CUSTOM", &s.custom[0]);
    for (int n = 2; n <= SETTINGS_JSON_CUSTOM; ++n)
        t.json_key(numbered("CUSTOM", n), &s.custom[n - 1]);

    t.number("DRAVINK_MSG_EN", &s.msg_en);
    for (int n = 1; n <= SETTINGS_CUST_MSG; ++n) {
        cust_msg_setting &m = s.msg[n - 1];
        t.text(numbered("DRAVINK_MSG_NAME", n), &m.name);
        t.number(numbered("DRAVINK_MSG_RULE", n), &m.rule);
        t.number(numbered("DRAVINK_MSG_PUB_INTVL", n), &m.pub_intvl);
        t.text(numbered("DRAVINK_MSG_TOPIC", n), &m.topic, long_text);
        t.text(numbered("DRAVINK_MSG_CONTENT", n), &m.content, long_text);
    }

    for (int n = 1; n <= SETTINGS_SERIAL_PORTS; ++n) {
        serial_port_setting &p = s.ports[n - 1];
        const std::string head =
            n < SETTINGS_SERIAL_PORTS ? numbered("DRAVINK_PORT", n) : "DRAVINK_UPORT";
        t.number(head + "_BAUDRATE", &p.baudrate);
        t.number(head + "_DATABITS", &p.databits);
        t.text(head + "_PARITY", &p.parity);
        t.number(head + "_STOPBITS", &p.stopbits);
    }

    t.number("DRAVINK_DIRECTMETHOD_EN", &s.directmethod_en);
    for (int n = 1; n <= SETTINGS_DIRECT_METHODS; ++n) {
        direct_method_setting &d = s.direct_method[n - 1];
        t.text(numbered("DRAVINK_DIRECTMETHOD_TOPIC", n), &d.topic, long_text);
        t.text(numbered("DRAVINK_DIRECTMETHOD_RESP_OK", n), &d.resp_ok, long_text);
        t.text(numbered("DRAVINK_DIRECTMETHOD_RESP_FAIL", n), &d.resp_fail, long_text);
        t.text(numbered("DRAVINK_DIRECTMETHOD_SCRIPT", n), &d.script, long_text);
    }

    t.fill(file, &s.dropped);
    return s;
}

}  // namespace dravink
