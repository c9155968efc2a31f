// The edge node's metric table: one device per engine device, one metric
// per entry name of a device (sparkplug_node.h says the rules).
#include <algorithm>
#include <map>

#include "engine/device_stats.h"
#include "engine/mbdevice.h"
#include "engine/mbengine.h"
#include "mapping/mapdata.h"
#include "sparkplug/sparkplug_node.h"
#include "sparkplug/sparkplug_values.h"
#include "status/device_status.h"

namespace dravink::sparkplug {

namespace {

bool reads(const mapdata_entry &e) {
    return e.fc >= 1 && e.fc <= 4;
}

// The Modbus write codes: 5 and 15 for coils, 6 and 16 for registers. No code is in both sets, so
// an entry either reads or writes, and build skips one that does neither.
bool writes(const mapdata_entry &e) {
    return e.fc == 5 || e.fc == 6 || e.fc == 15 || e.fc == 16;
}

}  // namespace

void edge_node::build(mapdata_entry *head) {
    built_.store(false, std::memory_order_relaxed);
    devices_.clear();
    by_entry_.clear();
    // A device is an address, as the engine's device list and the log name
    // it: the label tells addresses apart.
    std::map<std::string, std::size_t> index;
    for (mapdata_entry *e = head; e; e = e->next) {
        // A negative id cannot index by_entry_; id 0 is valid and gets alias 100.
        if ((!reads(*e) && !writes(*e)) || e->id < 0) continue;
        const std::string label = device_status_label(e->mbdevice);
        auto at = index.find(label);
        if (at == index.end()) {
            device_node d;
            d.first = e;
            d.label = label;
            d.id = sparkplug_id(label);
            // The map keeps positions, not pointers, because devices_ moves its elements as it
            // grows.
            at = index.emplace(label, devices_.size()).first;
            devices_.push_back(std::move(d));
        }
        device_node &d = devices_[at->second];
        const std::string name = std::string(e->topic.view()) + "/" + std::string(e->name.view());
        int found = -1;
        for (std::size_t i = 0; i < d.metrics.size(); ++i)
            if (d.metrics[i].name == name) found = static_cast<int>(i);
        if (found >= 0 && writes(*e) && !d.metrics[found].writer) {
            d.metrics[found].writer = e;
            continue;
        }
        // A name first seen on a write entry gets its reader here. The reader's datatype takes
        // over but the alias stays: writer id 4 and reader id 9 share alias 104.
        if (found >= 0 && reads(*e) && !d.metrics[found].reader) {
            d.metrics[found].reader = e;
            d.metrics[found].datatype = entry_datatype(*e);
        } else if (found < 0 || reads(*e)) {
            device_metric m;
            // A second reader of "plc/temp" with id 7 becomes "plc/temp#7", alias 107, so both
            // values are published under distinct names.
            m.name = found < 0 ? name : name + "#" + std::to_string(e->id);
            m.alias = DEVICE_ALIAS_BASE + static_cast<std::uint64_t>(e->id);
            m.datatype = entry_datatype(*e);
            if (reads(*e))
                m.reader = e;
            else
                m.writer = e;
            d.metrics.push_back(std::move(m));
            found = static_cast<int>(d.metrics.size()) - 1;
        } else {
            continue;  // a second writer of a name: the first one is written
        }
        if (reads(*e)) {
            // Only read entries get a slot; ids skipped in between stay at -1, meaning they
            // publish nowhere.
            if (by_entry_.size() <= static_cast<std::size_t>(e->id))
                by_entry_.resize(static_cast<std::size_t>(e->id) + 1, {-1, -1});
            by_entry_[static_cast<std::size_t>(e->id)] = {static_cast<int>(at->second), found};
        }
    }
    for (device_node &d : devices_) {
        std::int64_t longest_ms = 0;
        for (const device_metric &m : d.metrics)
            if (m.reader) longest_ms = std::max<std::int64_t>(longest_ms, m.reader->poll_interval);
        // Capped at one minute: a 5000 ms interval gives 6000000 us, 59000 ms or more gives
        // 60000000. A device without readers waits one second.
        d.birth_wait_us = (std::min<std::int64_t>(longest_ms, 59000) + 1000) * 1000;
    }
    // Release order makes the finished table visible to a thread that sees the flag with an
    // acquire load.
    built_.store(true, std::memory_order_release);
}

// Looks each device up by its first entry's address, so build must have run. A device not found
// gets null for both dev and stats.
void edge_node::attach(mbdevice *device_head) {
    for (device_node &d : devices_) {
        d.dev = mbdevice_find(device_head, &d.first->mbdevice);
        d.stats = d.dev ? &mbengine_stats(&g_mbengine, *d.dev) : nullptr;
    }
}

bool edge_node::has_device(const std::string &device_id) const {
    for (const device_node &d : devices_)
        if (d.id == device_id) return true;
    return false;
}

const device_metric *edge_node::find_metric(const std::string &device_id, const metric &m) const {
    for (const device_node &d : devices_) {
        if (d.id != device_id) continue;
        for (const device_metric &dm : d.metrics) {
            // The alias counts only when the name is empty; a metric with neither matches nothing.
            // The pointer returned leads into devices_ and is good until the next build.
            if (!m.name.empty() ? dm.name == m.name : (m.alias && *m.alias == dm.alias)) return &dm;
        }
    }
    return nullptr;
}

}  // namespace dravink::sparkplug
