// The start-up step that loads the table and writes its listings.
#include <unistd.h>

#include "base/log.h"
#include "mapping/mapdata.h"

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
