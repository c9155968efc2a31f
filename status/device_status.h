// The status message of one device: retained JSON on
// "<status_topic>/devices/<label>" with its connection, its latest failure
// and its counters.
//
// Called by the status task (status/status_task.h) on its own thread; reads
// the engine's device list (read-only while the engine runs) and counters.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/json_owner.h"
#include "engine/device_stats.h"
#include "hold/holder.h"
#include "mapping/mapdata.h"

// What decides whether a device's status changed: the two fields a
// subscriber waits for.
struct device_status_key {
    bool connected = false;
    std::int32_t last_error = 0;
    // The units of the device that do not answer (engine/unit_watch.h), one
    // bit per unit address.
    std::array<std::uint64_t, 4> silent_units{};
    bool operator==(const device_status_key &) const = default;
};

// The device's label in its topic and log lines: "<ip>:<port>" for a TCP
// device, the port name for a serial one.
std::string device_status_label(const mbdevice &dev);

// The topic of a device's status under the status topic.
std::string device_status_topic(const char *status_topic, const mbdevice &dev);

device_status_key device_status_now(const mbdevice &dev, const mbdevice_stats &stats) noexcept;

// The message: {"connected": bool, "last_error": null or {"kind", "code",
// "text"} (engine/device_error.h), "reads_ok", "reads_failed", "writes_ok",
// "writes_failed": counts (of requests), "last_ok": the time of the latest
// answered read as the published messages show times, or null, and while
// units of the device do not answer, "silent_units": their addresses in
// ascending order}. now_mono_us and now_wall
// turn the monotonic time of the counters into wall-clock time. Null only
// when memory runs out.
dravink::json_ptr device_status_json(const device_status_key &key, const mbdevice_stats &stats,
                                     std::int64_t now_mono_us, const timeval &now_wall);

// With the store-and-forward buffer on, the gateway's buffer in every device
// message: "buffered" (messages held now) and "dropped" (oldest dropped from
// a full buffer since the start).
void device_status_add_buffer(json_t *o, const dravink::hold_counts &counts);
