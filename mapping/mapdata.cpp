// The table itself: the list globals, appending, freeing, and the start-up
// step that loads the table and writes its listings.
#include "mapping/mapdata.h"

#include <unistd.h>

#include "base/log.h"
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

void mapdata_init(const char *csv_path, const char *map_path, const char *ex_map_path) {
    if (!map_path || !ex_map_path) return;
    if (!csv_path) {
        // No mapping file configured: listings of an earlier run must not
        // suggest a table that is not loaded.
        unlink(map_path);
        unlink(ex_map_path);
        return;
    }
    DLOG("[csv] parser %s", csv_path);
    do_readcsv(csv_path);
    mapdata_print();
    mapdata_write_map(map_path);
    mapdata_write_ex_map(ex_map_path);
    if (mapdata_is_empty()) unlink(map_path);
}
