/*
 * Translates between the gateway's payload and metric structs and the protobuf-c records that
 * stand for them on the wire. Encoding goes through to_pb, which lends pointers into the caller's
 * strings, so p must stay unchanged until the pack call has run. Decoding goes through from_pb,
 * which copies every text, so the result outlives the unpacked tree. Optional fields keep the
 * difference between absent and zero in both directions.
 */
#include "sparkplug/sparkplug_payload.h"

#include <memory>
#include <new>

#include "sparkplug_b.pb-c.h"

namespace dravink::sparkplug {

namespace {

using pb_payload = DravinkSparkplug__Payload;
using pb_metric = DravinkSparkplug__Payload__Metric;

// Frees the whole unpacked tree on every way out of payload_decode, exceptions included. The null
// allocator must match the one given to unpack.
struct unpacked_del {
    void operator()(pb_payload *p) const noexcept {
        dravink_sparkplug__payload__free_unpacked(p, nullptr);
    }
};

// The protobuf-c record of m; its texts point into m, which outlives it.
void to_pb(const metric &m, pb_metric &out) {
    // Init clears every has_ flag and the value case, so a field not set below stays off the wire.
    dravink_sparkplug__payload__metric__init(&out);
    // protobuf-c declares its texts as non-const char *; packing only reads them, so the cast
    // changes nothing in m.
    if (!m.name.empty()) out.name = const_cast<char *>(m.name.c_str());
    if (m.alias) {
        out.has_alias = 1;
        out.alias = *m.alias;
    }
    if (m.timestamp) {
        out.has_timestamp = 1;
        out.timestamp = *m.timestamp;
    }
    if (m.datatype != 0) {
        out.has_datatype = 1;
        out.datatype = m.datatype;
    }
    if (m.is_historical) {
        out.has_is_historical = 1;
        out.is_historical = 1;
    }
    // A null metric leaves before the switch, so it carries no value even if m.kind is still set.
    if (m.is_null) {
        out.has_is_null = 1;
        out.is_null = 1;
        return;
    }
    switch (m.kind) {
        case value_kind::none:
            break;
        case value_kind::int_value:
            out.value_case = DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_INT_VALUE;
            // Keeps the low 32 bits: -5 held as a 64-bit pattern goes out as 4294967291.
            out.int_value = static_cast<std::uint32_t>(m.integer);
            break;
        case value_kind::long_value:
            out.value_case = DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_LONG_VALUE;
            out.long_value = m.integer;
            break;
        case value_kind::float_value:
            out.value_case = DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_FLOAT_VALUE;
            out.float_value = static_cast<float>(m.real);
            break;
        case value_kind::double_value:
            out.value_case = DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE;
            out.double_value = m.real;
            break;
        case value_kind::boolean:
            out.value_case = DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
            out.boolean_value = m.flag ? 1 : 0;
            break;
        case value_kind::text:
            out.value_case = DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_STRING_VALUE;
            out.string_value = const_cast<char *>(m.bytes.c_str());
            break;
        case value_kind::bytes:
            out.value_case = DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_BYTES_VALUE;
            // The explicit length lets zero bytes inside a packed array survive; a text, passed as
            // a C string, ends at its first zero.
            out.bytes_value.len = m.bytes.size();
            out.bytes_value.data =
                reinterpret_cast<std::uint8_t *>(const_cast<char *>(m.bytes.data()));
            break;
    }
}

metric from_pb(const pb_metric &in) {
    metric m;
    if (in.name) m.name = in.name;
    if (in.has_alias) m.alias = in.alias;
    if (in.has_timestamp) m.timestamp = in.timestamp;
    if (in.has_datatype) m.datatype = in.datatype;
    m.is_historical = in.has_is_historical && in.is_historical;
    m.is_null = in.has_is_null && in.is_null;
    switch (in.value_case) {
        case DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_INT_VALUE:
            m.kind = value_kind::int_value;
            // Widened without a sign: 4294967291 stays that number, and only the datatype can tell
            // a reader that it means -5.
            m.integer = in.int_value;
            break;
        case DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_LONG_VALUE:
            m.kind = value_kind::long_value;
            m.integer = in.long_value;
            break;
        case DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_FLOAT_VALUE:
            m.kind = value_kind::float_value;
            m.real = in.float_value;
            break;
        case DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE:
            m.kind = value_kind::double_value;
            m.real = in.double_value;
            break;
        case DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE:
            m.kind = value_kind::boolean;
            m.flag = in.boolean_value != 0;
            break;
        case DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_STRING_VALUE:
            m.kind = value_kind::text;
            if (in.string_value) m.bytes = in.string_value;
            break;
        case DRAVINK_SPARKPLUG__PAYLOAD__METRIC__VALUE_BYTES_VALUE:
            m.kind = value_kind::bytes;
            if (in.bytes_value.data)
                m.bytes.assign(reinterpret_cast<const char *>(in.bytes_value.data),
                               in.bytes_value.len);
            break;
        default:
            break;
    }
    return m;
}

}  // namespace

bool payload_encode(const payload &p, std::vector<std::uint8_t> &out) noexcept {
    out.clear();
    try {
        // Both vectors get their full size before the loop, because pointers holds addresses of
        // records; growing records later would leave them dangling.
        std::vector<pb_metric> records(p.metrics.size());
        std::vector<pb_metric *> pointers(p.metrics.size());
        for (std::size_t i = 0; i < p.metrics.size(); ++i) {
            to_pb(p.metrics[i], records[i]);
            pointers[i] = &records[i];
        }
        pb_payload pb;
        dravink_sparkplug__payload__init(&pb);
        if (p.timestamp) {
            pb.has_timestamp = 1;
            pb.timestamp = *p.timestamp;
        }
        if (p.seq) {
            pb.has_seq = 1;
            pb.seq = *p.seq;
        }
        pb.n_metrics = pointers.size();
        pb.metrics = pointers.empty() ? nullptr : pointers.data();
        // Pack writes without knowing the buffer's size, so out must first have exactly the
        // measured length. With no timestamp, seq or metrics that length is 0, and the result is
        // true with an empty out.
        out.resize(dravink_sparkplug__payload__get_packed_size(&pb));
        if (!out.empty()) dravink_sparkplug__payload__pack(&pb, out.data());
        return true;
    } catch (const std::bad_alloc &) {
        out.clear();
        return false;
    }
}

bool payload_decode(const std::uint8_t *data, std::size_t len, payload &out,
                    std::string &why) noexcept {
    // Reset before the first check, so a refused payload leaves out empty rather than holding an
    // earlier message.
    out = payload{};
    try {
        // Checked before unpacking, so an oversized message costs no parsing or allocation.
        // Exactly 262144 bytes still pass.
        if (len > INBOUND_PAYLOAD_MAX) {
            why = "larger than " + std::to_string(INBOUND_PAYLOAD_MAX) + " bytes";
            return false;
        }
        // Gives unpack a valid address when there is no data. sparkplug_inbound passes len 0 with
        // a null payload, and zero bytes decode as a payload with nothing set.
        static const std::uint8_t empty = 0;
        const std::unique_ptr<pb_payload, unpacked_del> pb(
            dravink_sparkplug__payload__unpack(nullptr, len, data ? data : &empty));
        if (!pb) {
            why = "not a Sparkplug B payload";
            return false;
        }
        // The count is known only after unpacking; 1000 metrics pass, 1001 are refused before any
        // is copied.
        if (pb->n_metrics > INBOUND_METRICS_MAX) {
            why = "more than " + std::to_string(INBOUND_METRICS_MAX) + " metrics";
            return false;
        }
        if (pb->has_timestamp) out.timestamp = pb->timestamp;
        if (pb->has_seq) out.seq = pb->seq;
        out.metrics.reserve(pb->n_metrics);
        for (std::size_t i = 0; i < pb->n_metrics; ++i) {
            if (pb->metrics[i]) out.metrics.push_back(from_pb(*pb->metrics[i]));
        }
        return true;
    } catch (const std::bad_alloc &) {
        // Memory may run out halfway through the metrics, so the partial result is dropped.
        out = payload{};
        why = "no memory";
        return false;
    }
}

}  // namespace dravink::sparkplug
