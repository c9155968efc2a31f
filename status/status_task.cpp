#include "status/status_task.h"

#include <sys/time.h>

#include <vector>

#include "base/flag_task.h"
#include "base/flag_watch.h"
#include "base/flags.h"
#include "base/json_owner.h"
#include "base/log.h"
#include "base/mono_clock.h"
#include "engine/mbengine.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_delivery.h"
#include "status/device_status.h"

namespace {

// How often the task looks at the devices: a change is published at most
// this long after it happened. A new broker connection wakes it at once.
constexpr std::int64_t LOOK_PERIOD_US = 250000;
// A device whose link fails and recovers in every cycle changes all the
// time: its changes go out at most once a second.
constexpr std::int64_t CHANGE_SPACING_US = 1000000;

struct device_slot {
    mbdevice *dev;
    mbdevice_stats *stats;
    std::string topic;
    device_status_key published;
    std::int64_t published_us = 0;  // monotonic; 0: never
};

dravink::flag_task task;

void publish(device_slot &slot, const device_status_key &key, std::int64_t now_us) {
    timeval wall;
    gettimeofday(&wall, nullptr);
    const dravink::json_ptr o = device_status_json(key, *slot.stats, now_us, wall);
    if (!o) return;
    if (const auto counts = mqtt_delivery_counts()) device_status_add_buffer(o.get(), *counts);
    const dravink::json_text_ptr text(json_dumps(o.get(), 0));
    if (!text) return;
    mqtt_send_retained(slot.topic.c_str(), text.get());
    slot.published = key;
    slot.published_us = now_us;
}

void run(std::vector<device_slot> slots, std::int64_t interval_us) {
    bool was_connected = false;
    for (;;) {
        // Taken before the flags are read: a change during the pass (a new
        // connection, the stop) ends the wait after it at once.
        const std::uint64_t seen = dravink::flag_changes();
        if (task.stop_requested()) return;
        // A status sent while no broker takes it would only be logged as a
        // failed send; the next connection sends them all.
        const bool connected = g_mqtt_connected.load(std::memory_order_relaxed) != 0;
        const bool reconnected = connected && !was_connected;
        was_connected = connected;
        if (connected) {
            const std::int64_t now = dravink::mono_now_us();
            for (device_slot &slot : slots) {
                const device_status_key key = device_status_now(*slot.dev, *slot.stats);
                const std::int64_t since = now - slot.published_us;
                const bool changed = !(key == slot.published) && since >= CHANGE_SPACING_US;
                if (reconnected || slot.published_us == 0 || changed || since >= interval_us)
                    publish(slot, key, now);
            }
        }
        dravink::flag_wait(seen, LOOK_PERIOD_US);
    }
}

}  // namespace

void status_task_start(const cfg_info &cfg) {
    if (!cfg_given(cfg.status_topic) || task.running()) return;
    std::vector<device_slot> slots;
    mbengine *eng = &g_mbengine;
    for (mbdevice *dev = eng->device_head; dev; dev = dev->next_device)
        slots.push_back({dev,
                         &mbengine_stats(eng, *dev),
                         device_status_topic(cfg.status_topic->c_str(), *dev),
                         {},
                         0});
    if (!task.start(run, std::move(slots),
                    static_cast<std::int64_t>(cfg.status_interval) * 1000000))
        DLOG_ERROR("[mqtt] status task not started: no thread");
}

void status_task_stop() {
    task.stop();
}
