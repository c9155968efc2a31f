// The whole CSV mapping file: reading it into the table, the bound on the
// table's size, and the listing files written from what was read.
#include <cstddef>
#include <cstdint>

#include "base/log.h"
#include "fuzz/memory_file.h"
#include "mapping/mapdata.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_log.store(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static dravink::fuzz::memory_file file;
    file.set(data, size);
    do_readcsv(file.path());
    mapdata_write_map("/dev/null");
    mapdata_write_ex_map("/dev/null");
    mapdata_free();
    return 0;
}
