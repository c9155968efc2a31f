#include "engine/group_check.h"

#include <cstring>

#include "base/json_owner.h"
#include "base/log.h"
#include "base/mono_clock.h"
#include "mapping/mapdata.h"
#include "publish/json_message.h"
#include "publish/publish_message.h"

namespace {

constexpr std::int64_t CHECK_INTERVAL_US = 1000000;

// Monotonic time of the next check; 0 lets the first one run at once.
std::int64_t next_check_us = 0;

bool joins(const mapdata_entry &e, const mapdata_entry &first) {
    return e.group == first.group && std::strcmp(e.topic, first.topic) == 0;
}

bool ready(const mapdata_entry &e) {
    return e.group != 0 && e.group_countdown == 0 && e.group_pending;
}

void count_down() {
    for (mapdata_entry *e = mapdata_head; e; e = e->next)
        if (e->group != 0 && e->group_countdown > 0) --e->group_countdown;
}

void send_group(const mapdata_entry &first, json_t *array, unsigned objects) {
    dravink::json_text_ptr text(json_dumps(array, 0));
    if (!text) return;
    DLOG("[mqtt] send(%s): group %u, %u objects", first.topic, first.group, objects);
    send_message(first.topic, text.get());
}

// One scan: the first ready entry fixes group number and topic, the ready
// entries with the same ones join its message. Returns whether a ready
// entry of another group or topic was passed over.
bool send_one_group() {
    const mapdata_entry *first = nullptr;
    dravink::json_ptr array;
    unsigned objects = 0;
    bool passed_over = false;
    for (mapdata_entry *e = mapdata_head; e; e = e->next) {
        if (!ready(*e)) continue;
        if (!first) {
            first = e;
        } else if (!joins(*e, *first)) {
            passed_over = true;
            continue;
        }
        e->group_pending = 0;
        e->group_countdown = static_cast<std::uint32_t>(e->group_interval);
        dravink::json_ptr object(json_object());
        fill_entry_json(e, object.get());
        if (!array) array.reset(json_array());
        if (array && object && json_array_append_new(array.get(), object.release()) == 0) ++objects;
    }
    if (first && array) send_group(*first, array.get(), objects);
    return passed_over;
}

}  // namespace

void group_msg_reset() noexcept {
    next_check_us = 0;
}

std::int64_t group_msg_next_us() noexcept {
    return next_check_us;
}

void group_msg_check() noexcept {
    const std::int64_t now = dravink::mono_now_us();
    if (now < next_check_us) return;
    next_check_us = now + CHECK_INTERVAL_US;
    count_down();
    while (send_one_group()) {
    }
}
