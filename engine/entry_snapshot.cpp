/*
 * Moves read data into and out of an entry, holding its data lock just for the copy or comparison.
 * Each store locks separately, so a reader that comes between the data store and the poll time
 * store gets the new data with the earlier time. The stale flag bypasses the lock as a relaxed
 * atomic and gives no ordering with the data.
 */
#include "engine/entry_snapshot.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace dravink {

namespace {

// The bytes the entry holds, then zeros: the reader's copy is never longer
// than what one read of the entry returns. Caller holds the data lock.
void copy_raw_array(const mapdata_entry &entry, std::uint8_t (&out)[MAPDATA_RAW_ARRAY_SIZE]) {
    // The cap keeps sizeof out - n from wrapping below zero; with 20 bytes held, 20 are copied and
    // the rest is cleared.
    const std::size_t n = std::min(entry.raw_array.size(), sizeof out);
    std::memcpy(out, entry.raw_array.data(), n);
    std::memset(out + n, 0, sizeof out - n);
}

}  // namespace

void entry_snapshot(const mapdata_entry &entry, entry_snapshot_data *out) noexcept {
    if (!out) return;
    std::lock_guard lock(entry.data_lock.mutex);
    std::memcpy(out->raw, entry.raw, sizeof out->raw);
    copy_raw_array(entry, out->raw_array);
    out->poll_time = entry.poll_time;
}

void entry_snapshot_raw(const mapdata_entry &entry,
                        std::uint8_t (&raw)[MAPDATA_VALUE_SIZE + 2]) noexcept {
    std::lock_guard lock(entry.data_lock.mutex);
    std::memcpy(raw, entry.raw, sizeof raw);
}

void entry_snapshot_raw_array(const mapdata_entry &entry,
                              std::uint8_t (&raw_array)[MAPDATA_RAW_ARRAY_SIZE]) noexcept {
    std::lock_guard lock(entry.data_lock.mutex);
    copy_raw_array(entry, raw_array);
}

bool entry_stale(const mapdata_entry &entry) noexcept {
    // atomic_ref needs a non-const object, hence the cast; the flag is only loaded here.
    return std::atomic_ref(const_cast<std::uint8_t &>(entry.read_failed))
               .load(std::memory_order_relaxed) != 0;
}

void entry_set_stale(mapdata_entry &entry, bool stale) noexcept {
    std::atomic_ref(entry.read_failed).store(stale ? 1 : 0, std::memory_order_relaxed);
}

bool entry_ever_read(const mapdata_entry &entry) noexcept {
    std::lock_guard lock(entry.data_lock.mutex);
    // Both fields zero stands for no read yet, so a stored time of exactly zero would count as
    // unread too.
    return entry.poll_time.tv_sec != 0 || entry.poll_time.tv_usec != 0;
}

void entry_store_raw(mapdata_entry &entry, const void *data, std::size_t size) noexcept {
    size = std::min(size, MAPDATA_VALUE_SIZE);
    std::lock_guard lock(entry.data_lock.mutex);
    std::memcpy(entry.raw, data, size);
}

void entry_store_raw_array(mapdata_entry &entry, const void *data, std::size_t size) noexcept {
    std::lock_guard lock(entry.data_lock.mutex);
    // Capped to the size of a reader's buffer, so copy_raw_array never has to cut what was stored
    // here.
    entry.raw_array.store(data, std::min(size, MAPDATA_RAW_ARRAY_SIZE));
}

void entry_store_poll_time(mapdata_entry &entry, const timeval &when) noexcept {
    std::lock_guard lock(entry.data_lock.mutex);
    entry.poll_time = when;
}

}  // namespace dravink
