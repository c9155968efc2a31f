// The start-up step that loads the table and writes its listings.
#include "base/log.h"
#include "base/notice.h"
#include "mapping/mapdata.h"
#include "mapping/mapdata_internal.h"

void mapdata_init(const char *csv_path, const char *map_path, const char *ex_map_path) {
    if (!csv_path) {
        log_notice("[csv] csv_file is not set: no mapping table, nothing is polled");
        // Listings of an earlier run must not suggest a table that is not loaded.
        if (map_path) dravink::listing_remove(map_path);
        if (ex_map_path) dravink::listing_remove(ex_map_path);
        return;
    }
    DLOG("[csv] parser %s", csv_path);
    do_readcsv(csv_path);
    mapdata_print();
    // A listing is a report about the table; without a path for it the table
    // is still read and used, only that listing is not written.
    if (map_path) {
        mapdata_write_map(map_path);
        if (mapdata_is_empty()) dravink::listing_remove(map_path);
    } else {
        log_notice("[csv] map_file is not set: the map listing is not written");
    }
    if (ex_map_path) {
        mapdata_write_ex_map(ex_map_path);
    } else {
        log_notice("[csv] ex_map_file is not set: the extended map listing is not written");
    }
}
