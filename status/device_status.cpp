/*
 * Turns one device's connection and counters into its status message. A caller first takes a key
 * with device_status_now, compares it with the key it last published, and passes the same key to
 * device_status_json, so the message shows the state that was compared. The counts and the last
 * answered read are loaded later, while the message is built, and do not take part in that
 * comparison.
 */
#include "status/device_status.h"

#include <sys/time.h>

#include "engine/device_error.h"
#include "engine/mbdevice.h"
#include "publish/json_message.h"

namespace {

// Each load is atomic but not ordered with the others, so the counts in one message may come from
// slightly different moments.
constexpr auto relaxed = std::memory_order_relaxed;

json_t *counter(const std::atomic<std::uint64_t> &c) {
    return json_integer(static_cast<json_int_t>(c.load(relaxed)));
}

json_t *error_json(std::int32_t err) {
    if (err == 0) return json_null();
    const mb_error_info info = mb_error_describe(err);
    json_t *o = json_object();
    json_object_set_new(o, "kind", json_string(info.kind));
    json_object_set_new(o, "code", json_integer(info.code));
    // Texts come from fixed tables and strerror: valid UTF-8.
    json_object_set_new(o, "text", json_string(info.text));
    return o;
}

// 0 means no read was answered yet and becomes null.
json_t *last_ok_json(std::int64_t last_ok_us, std::int64_t now_mono_us, const timeval &now_wall) {
    if (last_ok_us == 0) return json_null();
    // Takes the age of the read off the wall clock. With the wall clock at 1000.2 s, now_mono_us
    // at 50 s and the read at 48.5 s, the age is 1.5 s and the result 998.7 s, split below into
    // 998 s and 700000 us.
    const std::int64_t wall_us = static_cast<std::int64_t>(now_wall.tv_sec) * 1000000 +
                                 now_wall.tv_usec - (now_mono_us - last_ok_us);
    const timeval when{static_cast<time_t>(wall_us / 1000000),
                       static_cast<suseconds_t>(wall_us % 1000000)};
    char text[POLL_TIME_TEXT_SIZE];
    format_local_time(when, text);
    return json_string(text);
}

// The silent units as an array, or null when every unit answers: the
// message is then the one of a device without silent units.
json_t *silent_units_json(const device_status_key &key) {
    json_t *units = nullptr;
    for (std::uint32_t unit = 0; unit < 256; ++unit) {
        // Four words of 64 bits cover addresses 0 to 255: unit 70 is bit 6 of word 1.
        if (!(key.silent_units[unit / 64] >> (unit % 64) & 1)) continue;
        if (!units) units = json_array();
        json_array_append_new(units, json_integer(unit));
    }
    return units;
}

}  // namespace

std::string device_status_label(const mbdevice &dev) {
    if (!dev.is_tcp) return dev.port_name;
    return std::string(dev.ip) + ":" + std::to_string(dev.tcp_port);
}

std::string device_status_topic(const char *status_topic, const mbdevice &dev) {
    return std::string(status_topic) + "/devices/" + device_status_label(dev);
}

device_status_key device_status_now(const mbdevice &dev, const mbdevice_stats &stats) noexcept {
    device_status_key key{mbdevice_connected(dev), stats.last_error.load(relaxed), {}};
    for (std::size_t i = 0; i < key.silent_units.size(); ++i)
        key.silent_units[i] = stats.silent_units[i].load(relaxed);
    return key;
}

dravink::json_ptr device_status_json(const device_status_key &key, const mbdevice_stats &stats,
                                     std::int64_t now_mono_us, const timeval &now_wall) {
    dravink::json_ptr o(json_object());
    if (!o) return o;
    json_object_set_new(o.get(), "connected", json_boolean(key.connected));
    json_object_set_new(o.get(), "last_error", error_json(key.last_error));
    json_object_set_new(o.get(), "reads_ok", counter(stats.reads_ok));
    json_object_set_new(o.get(), "reads_failed", counter(stats.reads_failed));
    json_object_set_new(o.get(), "writes_ok", counter(stats.writes_ok));
    json_object_set_new(o.get(), "writes_failed", counter(stats.writes_failed));
    json_object_set_new(o.get(), "last_ok",
                        last_ok_json(stats.last_ok_us.load(relaxed), now_mono_us, now_wall));
    if (json_t *silent = silent_units_json(key))
        json_object_set_new(o.get(), "silent_units", silent);
    return o;
}

// Adds to the caller's object, which the caller goes on owning.
void device_status_add_buffer(json_t *o, const dravink::hold_counts &counts) {
    json_object_set_new(o, "buffered", json_integer(static_cast<json_int_t>(counts.buffered)));
    json_object_set_new(o, "dropped", json_integer(static_cast<json_int_t>(counts.dropped)));
}
