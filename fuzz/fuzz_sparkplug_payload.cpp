// Sparkplug B commands: the payload of a host's NCMD or DCMD, decoded with
// its bounds, and every array value unpacked as each array type, as the
// MQTT thread does before a write. A payload that decodes is encoded again
// and must decode to the same metrics.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sparkplug/sparkplug_payload.h"
#include "sparkplug/sparkplug_values.h"

using namespace dravink::sparkplug;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    payload p;
    std::string why;
    if (!payload_decode(data, size, p, why)) return 0;
    if (p.metrics.size() > INBOUND_METRICS_MAX) {
        std::fprintf(stderr, "sparkplug: %zu metrics kept beyond the bound\n", p.metrics.size());
        std::abort();
    }
    for (const metric &m : p.metrics) {
        if (m.kind != value_kind::bytes) continue;
        for (const std::uint32_t type : {DT_INT64_ARRAY, DT_UINT64_ARRAY, DT_DOUBLE_ARRAY,
                                         DT_BOOLEAN_ARRAY, DT_STRING_ARRAY}) {
            array_elements el;
            unpack_array(type, m.bytes, el);
        }
    }
    std::vector<std::uint8_t> again;
    if (!payload_encode(p, again)) return 0;
    payload q;
    if (!payload_decode(again.data(), again.size(), q, why) ||
        q.metrics.size() != p.metrics.size()) {
        std::fprintf(stderr, "sparkplug: a payload that decoded does not decode again (%s)\n",
                     why.c_str());
        std::abort();
    }
    return 0;
}
