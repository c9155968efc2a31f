/*
 * Passes message text to mqtt_send, either made from an entry or given by the caller, once null
 * pointers are ruled out.
 */
#include "publish/publish_message.h"

#include "base/json_owner.h"
#include "mapping/mapdata.h"
#include "mqtt/mqtt_client.h"
#include "publish/message_cache.h"

void publish_entry_message(mapdata_entry *entry) noexcept {
    if (!entry) return;
    // The text lives in a per-thread buffer that the next entry_message_text call reuses, so it is
    // sent at once.
    if (const char *text = entry_message_text(entry)) mqtt_send(entry->topic.c_str(), text);
}

int send_message(const char *topic, const char *payload) noexcept {
    if (!topic || !payload) return 0;
    return mqtt_send(topic, payload);
}
