#include "engine/group_check.h"

#include <mutex>

#include "base/mono_clock.h"
#include "engine/change_rule.h"
#include "engine/mbengine.h"
#include "engine/publish_hooks.h"

namespace {

constexpr std::int64_t CHECK_INTERVAL_US = 1000000;

bool joins(const mapdata_entry &e, const mapdata_entry &first) {
    return e.group == first.group && e.topic.view() == first.topic.view();
}

bool ready(const mapdata_entry &e) {
    return e.group != 0 && e.group_countdown == 0 && e.group_pending;
}

// Counts checks, not elapsed time: a late check still takes off one, so an interval of 5 lasts at
// least 5 seconds.
void count_down() {
    for (mapdata_entry *e = mapdata_head; e; e = e->next)
        if (e->group != 0 && e->group_countdown > 0) --e->group_countdown;
}

// One scan: the first ready entry fixes group number and topic, the ready
// entries with the same ones join its message. Returns whether a ready
// entry of another group or topic was passed over.
bool send_one_group(group_state &group) {
    const mapdata_entry *first = nullptr;
    int count = 0;
    bool passed_over = false;
    for (mapdata_entry *e = mapdata_head; e; e = e->next) {
        if (!ready(*e)) continue;
        if (!first) {
            first = e;
        } else if (!joins(*e, *first)) {
            passed_over = true;
            continue;
        }
        // Clearing the mark takes the entry out of the following scans, which is what ends the
        // loop in group_msg_check, even with an interval of 0.
        e->group_pending = 0;
        e->group_countdown = static_cast<std::uint32_t>(e->group_interval);
        group.members[static_cast<std::size_t>(count++)] = e;
    }
    if (count > 0) {
        if (const mb_group_send_fn send = mb_group_send.load(std::memory_order_relaxed)) {
            send(group.members.data(), count);
            for (int i = 0; i < count; ++i)
                change_rule_published(*group.members[static_cast<std::size_t>(i)]);
        }
    }
    return passed_over;
}

}  // namespace

void group_msg_check(mbengine *eng) noexcept {
    group_state &group = eng->group;
    const std::int64_t now = dravink::mono_now_us();
    if (now < group.next_check_us.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(eng->group_lock);
    // Another poller may have done this second's work meanwhile.
    if (now < group.next_check_us.load(std::memory_order_relaxed)) return;
    group.next_check_us.store(now + CHECK_INTERVAL_US, std::memory_order_relaxed);
    count_down();
    while (send_one_group(group)) {
    }
}
