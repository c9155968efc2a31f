/*
 * Turns one mapping entry into the ordered members of its JSON message. put_entry_members walks
 * the configured fields and hands each name and value to a member_sink, so the order and the
 * choice of fields live in one place while the sink decides how a member is stored. The sink here,
 * fresh_members, adds them to an object the caller supplies. Null arguments end the public
 * functions early, leaving the object untouched or the time text empty.
 */
#include "publish/json_message.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "base/json_owner.h"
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

// An entry with count above 1 goes to the sink undecoded. Otherwise the value is scaled into v,
// whose text may point into v's own buffer, so the sink must use it before the call returns.
void add_value(mapdata_entry *e, member_sink &sink, const char *value_key) {
    if (e->count > 1) {
        sink.array(value_key, e);
        return;
    }
    scaled_value v;
    scale_to(e, &v);
    sink.scaled(value_key, v);
}

// Index i pairs this name with json_msg_custom[i] and ext[i]. If CFG_JSON_CUSTOM_MAX grew without
// new names here, the last elements would be null pointers and the code would still compile.
constexpr const char *custom_default_keys[CFG_JSON_CUSTOM_MAX] = {
    "custom_1_field", "custom_2_field", "custom_3_field", "custom_4_field", "custom_5_field",
    "custom_6_field", "custom_7_field", "custom_8_field", "custom_9_field", "custom_10_field"};

void add_custom_members(const mapdata_entry *e, member_sink &sink) {
    static_assert(CFG_JSON_CUSTOM_MAX == MAPDATA_EXT_COUNT);
    for (int i = 0; i < CFG_JSON_CUSTOM_MAX; ++i) {
        const json_custom_field &field = g_cfg.json_msg_custom[i];
        if (field.enable) sink.entry_text(key(field.key, custom_default_keys[i]), e->ext[i]);
    }
}

// The members into a new object. A member whose value could not be created
// (text that is not UTF-8) is left out. The publisher's other sink updates
// the object of an entry's last message in place (publish/message_cache.cpp);
// both see the same members in the same order. With watch, the value member
// is kept when its form is a number's (publish/value_numbers.h).
class fresh_members final : public member_sink {
  public:
    fresh_members(json_t *object, bool watch) noexcept : object_(object), watch_(watch) {}

    void text(const char *name, const char *value) noexcept override {
        add(name, json_string(value));
    }
    void entry_text(const char *name, const char *value) noexcept override { text(name, value); }
    void integer(const char *name, json_int_t value) noexcept override {
        add(name, json_integer(value));
    }
    void scaled(const char *name, const scaled_value &value) noexcept override {
        json_t *made = scaled_json(value);
        add(name, made);
        // The object took over the reference made by scaled_json, so number_ needs one of its own.
        // Integer values have is_number false and are not kept.
        if (watch_ && made && value.is_number) number_.reset(json_incref(made));
    }
    void array(const char *name, mapdata_entry *e) noexcept override {
        // An earlier member may already hold this key when two configured names are equal.
        // Comparing pointers tells a newly built array from that older value.
        const json_t *before = json_object_get(object_, name);
        build_json_array(e, object_, name, fractional_scaling(*e));
        json_t *made = json_object_get(object_, name);
        if (watch_ && made != before && mapdata_numeric_type(e->mqtt_type))
            number_.reset(json_incref(made));
    }

    dravink::json_ptr take_number() noexcept { return std::move(number_); }

  private:
    // Takes over the reference to value. A repeated key replaces the earlier value instead of
    // adding a second member.
    void add(const char *name, json_t *value) noexcept {
        if (value) json_object_set_new(object_, name, value);
    }

    json_t *object_;
    bool watch_;
    dravink::json_ptr number_;
};

}  // namespace

void format_poll_time(const mapdata_entry *entry, char (&text)[POLL_TIME_TEXT_SIZE]) noexcept {
    text[0] = '\0';
    if (entry) format_local_time(entry->poll_time, text);
}

void format_local_time(const timeval &when, char (&text)[POLL_TIME_TEXT_SIZE]) noexcept {
    // Set first, so that both early returns below leave an empty text.
    text[0] = '\0';
    const std::time_t seconds = when.tv_sec;
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return;
    char date[64];
    if (std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0) return;
    // The division cuts and never rounds up: 999999 microseconds give .999, and 45678 give .045.
    std::snprintf(text, sizeof text, "%s.%03d", date, static_cast<int>(when.tv_usec / 1000));
}

// The name and value members are sent whatever the configuration; the others each depend on an
// enable flag. kept_members counts the entry_text calls to find an entry's kept strings, so their
// order here must match from message to message.
void put_entry_members(mapdata_entry *e, member_sink &sink) noexcept {
    if (!e) return;
    const cfg_info &c = g_cfg;

    char time_text[POLL_TIME_TEXT_SIZE];
    format_poll_time(e, time_text);

    if (c.json_msg_time_enable) sink.text(key(c.json_msg_time, "time"), time_text);
    if (c.json_msg_topic_enable) sink.entry_text(key(c.json_msg_topic, "topic"), e->topic.c_str());
    sink.entry_text(key(c.json_msg_name, "name"), e->name.c_str());
    add_value(e, sink, key(c.json_msg_value, "value"));

    // Serial devices have no address or port of their own.
    const mbdevice &d = e->mbdevice;
    // A serial entry still sends both members, as "" and 0, so the set of keys does not depend on
    // the device type.
    if (c.json_msg_ip_enable) sink.entry_text(key(c.json_msg_ip, "ip"), d.is_tcp ? d.ip : "");
    if (c.json_msg_port_enable)
        sink.integer(key(c.json_msg_port, "port"), d.is_tcp ? d.tcp_port : 0);
    if (c.json_msg_id_enable) sink.integer(key(c.json_msg_id, "id"), d.slave_id);
    if (c.json_msg_fc_enable) sink.integer(key(c.json_msg_fc, "fc"), e->fc);
    if (c.json_msg_addr_enable) sink.integer(key(c.json_msg_addr, "address"), e->address);
    if (c.json_msg_datelen_enable)
        sink.integer(key(c.json_msg_datelen, "data_length"), e->data_length);

    add_custom_members(e, sink);
}

void build_jason_content(mapdata_entry *e, json_t *object) noexcept {
    if (!e || !object) return;
    fresh_members sink(object, false);
    put_entry_members(e, sink);
}

void fill_entry_json(mapdata_entry *entry, json_t *object) noexcept {
    if (entry && object) build_jason_content(entry, object);
}

// The result refers to the same JSON value the object holds, not to a copy. It can be taken only
// after put_entry_members has run, since the sink picks it up on the way.
dravink::json_ptr fill_entry_json_numbers(mapdata_entry *entry, json_t *object) noexcept {
    if (!entry || !object) return nullptr;
    fresh_members sink(object, true);
    put_entry_members(entry, sink);
    return sink.take_number();
}
