#include "publish/publish_message.h"

#include "base/json_owner.h"
#include "mapping/mapdata.h"
#include "mqtt/mqtt_client.h"
#include "publish/json_message.h"

void publish_entry_message(mapdata_entry *entry) noexcept {
    if (!entry) return;
    dravink::json_text_ptr text;
    {
        dravink::json_ptr object(json_object());
        if (!object) return;
        fill_entry_json(entry, object.get());
        text.reset(json_dumps(object.get(), 0));
    }
    if (text) mqtt_send(entry->topic, text.get());
}

int send_message(const char *topic, const char *payload) noexcept {
    if (!topic || !payload) return 0;
    return mqtt_send(topic, payload);
}
