// Outbound custom messages: a template expanded with the entries' current
// values and the time. The input gives the read data the entries hold (its
// first 64 bytes: any register contents a device may return) and the
// template (the rest).
#include <sys/time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "custom/customize_send.h"
#include "fuzz/fixture_table.h"
#include "mapping/mapdata.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    dravink::fuzz::load_fixture_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    constexpr std::size_t kRaw = MAPDATA_VALUE_SIZE;
    const std::size_t raw = std::min(size, kRaw);
    for (mapdata_entry *e = mapdata_head; e; e = e->next) {
        std::memset(e->raw, 0, sizeof e->raw);
        std::memcpy(e->raw, data, raw);
        std::uint8_t *bytes = e->raw_array.writable();
        for (std::size_t at = 0; at < e->raw_array.size(); at += kRaw)
            std::memcpy(bytes + at, data, std::min(raw, e->raw_array.size() - at));
    }
    const std::string content(reinterpret_cast<const char *>(data + raw), size - raw);
    const timeval when{1700000000, 123456};
    static_cast<void>(customize_msg_expand("c/out", content.c_str(), &when));
    return 0;
}
