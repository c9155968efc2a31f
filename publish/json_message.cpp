#include "publish/json_message.h"

#include <cstdio>
#include <ctime>

#include "codec/scaling.h"
#include "config/config.h"
#include "mapping/mapdata.h"
#include "publish/array_values.h"
#include "publish/scale.h"

namespace {

// The configured key name when it is set and not empty, else the default.
const char *key(const cfg_text &configured, const char *fallback) {
    return cfg_given(configured) ? configured->c_str() : fallback;
}

// Adds one member; a value that could not be created leaves the member out.
void add(json_t *object, const char *name, json_t *value) {
    if (value) json_object_set_new(object, name, value);
}

void add_value(mapdata_entry *e, json_t *object, const char *value_key) {
    if (e->count > 1) {
        build_json_array(e, object, value_key, fractional_scaling(*e));
        return;
    }
    add(object, value_key, scale_value(e));
}

constexpr const char *custom_default_keys[CFG_JSON_CUSTOM_MAX] = {
    "custom_1_field", "custom_2_field", "custom_3_field", "custom_4_field", "custom_5_field",
    "custom_6_field", "custom_7_field", "custom_8_field", "custom_9_field", "custom_10_field"};

void add_custom_members(const mapdata_entry *e, json_t *object) {
    static_assert(CFG_JSON_CUSTOM_MAX == MAPDATA_EXT_COUNT);
    for (int i = 0; i < CFG_JSON_CUSTOM_MAX; ++i) {
        const json_custom_field &field = g_cfg.json_msg_custom[i];
        if (field.enable)
            add(object, key(field.key, custom_default_keys[i]), json_string(e->ext[i]));
    }
}

}  // namespace

void format_poll_time(const mapdata_entry *entry, char (&text)[POLL_TIME_TEXT_SIZE]) noexcept {
    text[0] = '\0';
    if (entry) format_local_time(entry->poll_time, text);
}

void format_local_time(const timeval &when, char (&text)[POLL_TIME_TEXT_SIZE]) noexcept {
    text[0] = '\0';
    const std::time_t seconds = when.tv_sec;
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return;
    char date[64];
    if (std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0) return;
    std::snprintf(text, sizeof text, "%s.%03d", date, static_cast<int>(when.tv_usec / 1000));
}

void build_jason_content(mapdata_entry *e, json_t *object) noexcept {
    if (!e || !object) return;
    const cfg_info &c = g_cfg;

    char time_text[POLL_TIME_TEXT_SIZE];
    format_poll_time(e, time_text);

    if (c.json_msg_time_enable) add(object, key(c.json_msg_time, "time"), json_string(time_text));
    if (c.json_msg_topic_enable) add(object, key(c.json_msg_topic, "topic"), json_string(e->topic));
    add(object, key(c.json_msg_name, "name"), json_string(e->name));
    add_value(e, object, key(c.json_msg_value, "value"));

    // Serial devices have no address or port of their own.
    const mbdevice &d = e->mbdevice;
    if (c.json_msg_ip_enable)
        add(object, key(c.json_msg_ip, "ip"), json_string(d.is_tcp ? d.ip : ""));
    if (c.json_msg_port_enable)
        add(object, key(c.json_msg_port, "port"), json_integer(d.is_tcp ? d.tcp_port : 0));
    if (c.json_msg_id_enable) add(object, key(c.json_msg_id, "id"), json_integer(d.slave_id));
    if (c.json_msg_fc_enable) add(object, key(c.json_msg_fc, "fc"), json_integer(e->fc));
    if (c.json_msg_addr_enable)
        add(object, key(c.json_msg_addr, "address"), json_integer(e->address));
    if (c.json_msg_datelen_enable)
        add(object, key(c.json_msg_datelen, "data_length"), json_integer(e->data_length));

    add_custom_members(e, object);
}

void fill_entry_json(mapdata_entry *entry, json_t *object) noexcept {
    if (entry && object) build_jason_content(entry, object);
}
