// JSON write requests: a received message on a write topic, read, encoded
// and queued for the write thread, as the MQTT thread does it. The queue is
// emptied after each message, as the write thread would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/mbengine.h"
#include "fuzz/fixture_table.h"
#include "mapping/mapdata.h"
#include "write/dispatch.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    dravink::fuzz::load_fixture_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    static const char *const kTopics[] = {"f/w", "f/w/sub", "f/x", "f/r", "f"};
    const char *topic = kTopics[data[0] % 5];
    // The payload as the MQTT library delivers it: its length, and a zero
    // byte after it.
    const std::string payload(reinterpret_cast<const char *>(data + 1), size - 1);
    write2mb(topic, payload.c_str(), static_cast<int>(payload.size()));
    // Every queued request names a writable entry of the table.
    while (std::unique_ptr<mbwrite_req> req = g_mbengine.queue.pop()) {
        const mapdata_entry *e = mapdata_head;
        while (e && e->id != req->id) e = e->next;
        if (!e || (e->fc != 5 && e->fc != 6 && e->fc != 15 && e->fc != 16)) {
            std::fprintf(stderr, "write: request for entry %d, which is not writable\n", req->id);
            std::abort();
        }
    }
    return 0;
}
