// The daemon's whole configuration load: every key read into the record,
// ranges mended, templates and answers decoded from base64, unknown keys
// reported, and the record released again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/config.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_log.store(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static dravink::fuzz::memory_file file;
    file.set(data, size);
    cfg_info cfg;
    std::vector<std::string> problems;
    cfg_load(&cfg, file.path(), &problems);
    cfg_free(&cfg);
    return 0;
}
