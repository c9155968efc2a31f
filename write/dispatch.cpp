#include "write/dispatch.h"

#include <jansson.h>

#include "base/json_owner.h"
#include "base/log.h"
#include "base/log_text.h"
#include "config/config.h"
#include "mapping/mapdata.h"
#include "mqtt/inbound_topic.h"
#include "write/array_write.h"
#include "write/single_write.h"
#include "write/write_ack.h"

namespace {

void log_arrival(const mqtt_inbound &msg) {
    if (!g_log.load(std::memory_order_relaxed)) return;
    // The library gives a null payload for an empty message.
    const char *payload = msg.payload ? msg.payload : "";
    const int len = msg.payload && msg.payloadlen > 0 ? msg.payloadlen : 0;
    // A long payload shows its beginning and its length.
    const dravink::log_cut cut(static_cast<std::size_t>(len));
    if (msg.listed) {
        DLOG("[mqtt] got message '%.*s'%s for topic '%s'", cut.shown, payload, cut.note, msg.topic);
    } else {
        DLOG("[mqtt] (Other) got message '%.*s'%s for topic '%s'", cut.shown, payload, cut.note,
             msg.topic);
    }
}

// A key setting counts when it is present and not empty.
const char *key_or(const cfg_text &setting, const char *fallback) {
    return cfg_given(setting) ? setting->c_str() : fallback;
}

bool writable(std::uint32_t fc) {
    return fc == 5 || fc == 6 || fc == 15 || fc == 16;
}

}  // namespace

void write_received(const mqtt_inbound &msg) noexcept {
    log_arrival(msg);
    write2mb(msg.topic, msg.payload, msg.payloadlen);
}

const mapdata_entry *write_entry_find(const char *topic, const char *name) noexcept {
    if (!topic || !name) return nullptr;
    for (const mapdata_entry *e = mapdata_head; e; e = e->next) {
        if (inbound_topic_matches(e->topic.c_str(), topic) && e->name.view() == name) return e;
    }
    return nullptr;
}

void write2mb(const char *topic, const char *payload, int payloadlen) noexcept {
    using dravink::write_refusal;
    if (payloadlen < 0) return;
    const char *name_key = key_or(g_cfg.json_msg_name, "name");
    json_error_t error;
    // The library gives a null payload for an empty message: nothing to read.
    const dravink::json_ptr root(
        payload ? json_loadb(payload, static_cast<std::size_t>(payloadlen), 0, &error) : nullptr);
    // Answers the request when it closes, unless the write took it along.
    dravink::write_ack_scope ack(root.get());
    const json_t *value = json_object_get(root.get(), key_or(g_cfg.json_msg_value, "value"));
    ack.set_value(value);
    if (!root) return dravink::write_ack_refuse(write_refusal::bad_request);
    // A top level other than an object has no members: json_object_get says null.
    const json_t *name = json_object_get(root.get(), name_key);
    if (!json_is_string(name) || !topic)
        return dravink::write_ack_refuse(write_refusal::bad_request);
    ack.set_name(json_string_value(name));
    const mapdata_entry *entry = write_entry_find(topic, json_string_value(name));
    if (!entry) return dravink::write_ack_refuse(write_refusal::unknown_name);
    if (!writable(entry->fc)) return dravink::write_ack_refuse(write_refusal::not_writable);
    if (!value) return dravink::write_ack_refuse(write_refusal::bad_request);
    if (entry->count > 1)
        writeArray2mb(entry, value);
    else
        writeValue2mb(entry, value);
}
