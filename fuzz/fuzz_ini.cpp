// The INI reader: sections, keys, quoting and comments, long lines and odd
// bytes, through the lookups the configuration load makes (strings, numbers,
// flags, the list of keys). The whole load is fuzz_config_load, which is far
// slower: every lookup there reads the file again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/ini.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_log.store(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static dravink::fuzz::memory_file file;
    file.set(data, size);
    const char *path = file.path();
    static_cast<void>(ini_get_string("mqtt_host", path));
    static_cast<void>(ini_read_value(INI_SECTION, "mqtt_clientid", path, 8));
    std::int32_t number = 0;
    static_cast<void>(ini_get_number("mqtt_port", &number, path));
    std::uint8_t flag = 0;
    static_cast<void>(ini_get_bool("log", &flag, path));
    static_cast<void>(ini_get_long("other", "key", 7, path));
    static_cast<void>(ini_list_keys(INI_SECTION, path));
    return 0;
}
