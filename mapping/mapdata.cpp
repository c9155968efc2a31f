// The table itself: the list globals, appending and freeing.
#include "mapping/mapdata.h"

#include "mapping/mapdata_internal.h"

mapdata_entry *mapdata_head = nullptr;
mapdata_entry *mapdata_tail = nullptr;
std::int32_t mapdata_count = 0;

bool mapdata_append(mapdata_entry *entry) {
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

bool mapdata_is_empty() {
    return mapdata_head == nullptr;
}

void mapdata_free() {
    while (mapdata_head) {
        mapdata_entry *entry = mapdata_head;
        mapdata_head = entry->next;
        if (!mapdata_head) mapdata_tail = nullptr;
        if (mapdata_count > 0) --mapdata_count;
        delete entry;
    }
    mapdata_tail = nullptr;
    mapdata_count = 0;
}
