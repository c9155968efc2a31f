#include "publish/group_message.h"

#include "base/json_owner.h"
#include "base/log.h"
#include "mapping/mapdata.h"
#include "publish/json_message.h"
#include "publish/publish_message.h"

void publish_group_message(mapdata_entry *const *members, int count) noexcept {
    if (!members || count < 1) return;
    dravink::json_ptr array;
    unsigned objects = 0;
    for (int i = 0; i < count; ++i) {
        dravink::json_ptr object(json_object());
        fill_entry_json(members[i], object.get());
        if (!array) array.reset(json_array());
        if (array && object && json_array_append_new(array.get(), object.release()) == 0) ++objects;
    }
    if (!array) return;
    const mapdata_entry &first = *members[0];
    const dravink::json_text_ptr text(json_dumps(array.get(), 0));
    array.reset();
    if (!text) return;
    DLOG("[mqtt] send(%s): group %u, %u objects", first.topic.c_str(), first.group, objects);
    send_message(first.topic.c_str(), text.get());
}
