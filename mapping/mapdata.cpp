// The table itself: the list globals, appending and freeing.
#include "mapping/mapdata.h"

#include <algorithm>

#include "mapping/mapdata_internal.h"

// Head and tail are both null or both set; mapdata_append relies on this to choose between linking
// after the tail and starting the list.
mapdata_entry *mapdata_head = nullptr;
mapdata_entry *mapdata_tail = nullptr;
std::int32_t mapdata_count = 0;

bool mapdata_append(mapdata_entry *entry) {
    // A refused entry is left untouched and unlinked, so the table does not own it.
    if (mapdata_count >= MAPDATA_MAX_ENTRIES) return false;
    entry->next = nullptr;
    entry->id = mapdata_count;
    if (mapdata_tail)
        mapdata_tail->next = entry;
    else
        mapdata_head = entry;
    mapdata_tail = entry;
    ++mapdata_count;
    return true;
}

std::int64_t mapdata_read_items(const mapdata_entry &entry) noexcept {
    // Widened before multiplying, as two large 32-bit columns could overflow. For registers, 2 *
    // 100 = 200 is cut to 125.
    const std::int64_t asked = std::int64_t{entry.data_length} * entry.count;
    if (asked <= 0) return 0;
    const bool bits = entry.fc == 1 || entry.fc == 2;
    return std::min<std::int64_t>(asked, bits ? 2000 : 125);
}

bool mapdata_size_storage(mapdata_entry &entry) noexcept {
    if (entry.count <= 1) return entry.raw_array.resize(0);
    const bool bits = entry.fc == 1 || entry.fc == 2;
    const std::int64_t items = mapdata_read_items(entry);
    // Function codes 1 and 2 take one byte per item, others two: 40 registers need 80 bytes.
    return entry.raw_array.resize(static_cast<std::size_t>(bits ? items : 2 * items));
}

bool mapdata_is_empty() {
    return mapdata_head == nullptr;
}

void mapdata_free() {
    while (mapdata_head) {
        mapdata_entry *entry = mapdata_head;
        // The link must be read before the entry is deleted.
        mapdata_head = entry->next;
        if (!mapdata_head) mapdata_tail = nullptr;
        if (mapdata_count > 0) --mapdata_count;
        delete entry;
    }
    mapdata_tail = nullptr;
    mapdata_count = 0;
}
