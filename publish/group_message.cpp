#include "publish/group_message.h"

#include <new>
#include <vector>

#include "base/json_owner.h"
#include "base/log.h"
#include "config/config.h"
#include "mapping/mapdata.h"
#include "publish/json_message.h"
#include "publish/publish_message.h"
#include "publish/value_numbers.h"

bool group_message_text(mapdata_entry *const *members, int count, std::string &text,
                        unsigned *objects) noexcept {
    if (!members || count < 1) return false;
    const bool numbers = g_cfg.json_msg_value_number != 0;
    try {
        std::vector<dravink::number_member> values;
        if (numbers) values.reserve(static_cast<std::size_t>(count));
        dravink::json_ptr array;
        unsigned appended = 0;
        for (int i = 0; i < count; ++i) {
            dravink::json_ptr object(json_object());
            dravink::json_ptr value;
            if (numbers)
                value = fill_entry_json_numbers(members[i], object.get());
            else
                fill_entry_json(members[i], object.get());
            if (!array) array.reset(json_array());
            json_t *kept = object.get();
            if (array && object && json_array_append_new(array.get(), object.release()) == 0) {
                ++appended;
                if (numbers) values.push_back({kept, std::move(value)});
            }
        }
        if (!array) return false;
        if (objects) *objects = appended;
        // With numbers, each object with its value member, in array order.
        if (numbers) return dravink::dump_with_numbers(array.get(), values, text);
        const dravink::json_text_ptr dumped(json_dumps(array.get(), 0));
        if (!dumped) return false;
        text.assign(dumped.get());
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void publish_group_message(mapdata_entry *const *members, int count) noexcept {
    std::string text;
    unsigned objects = 0;
    if (!group_message_text(members, count, text, &objects)) return;
    const mapdata_entry &first = *members[0];
    DLOG("[mqtt] send(%s): group %u, %u objects", first.topic.c_str(), first.group, objects);
    send_message(first.topic.c_str(), text.c_str());
}
