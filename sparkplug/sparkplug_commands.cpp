/*
 * Turns received command and host state bytes into calls on the edge node and the write functions.
 * Both command handlers decode the whole payload before acting on any metric, so a malformed one
 * has no partial effect. A device metric then passes through write_metric, which looks it up,
 * checks its type, converts it to JSON and hands it to the scalar or the array write. Rebirth
 * requests and host states only change the node's state here; the births themselves follow from
 * its step.
 */
#include "sparkplug/sparkplug_commands.h"

#include <jansson.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "base/json_owner.h"
#include "base/log.h"
#include "mapping/mapdata.h"
#include "sparkplug/sparkplug_node.h"
#include "sparkplug/sparkplug_values.h"
#include "write/array_write.h"
#include "write/single_write.h"
#include "write/write_ack.h"

namespace dravink::sparkplug {

namespace {

// A name for log lines and acknowledgements when the metric may carry only an alias: alias 12
// without a name reads "alias 12".
std::string metric_label(const metric &m) {
    if (!m.name.empty()) return m.name;
    return m.alias ? "alias " + std::to_string(*m.alias) : std::string("(no name)");
}

bool is_integer(std::uint32_t t) {
    return t == DT_INT32 || t == DT_UINT32 || t == DT_INT64 || t == DT_UINT64;
}

bool is_signed(std::uint32_t t) {
    return t == DT_INT32 || t == DT_INT64;
}

// Whether the metric's value field fits the data type.
bool kind_fits(std::uint32_t type, value_kind k) {
    if (is_integer(type)) return k == value_kind::int_value || k == value_kind::long_value;
    // A float is accepted for a double, since the conversion to JSON reads m.real for either.
    if (type == DT_DOUBLE) return k == value_kind::double_value || k == value_kind::float_value;
    if (type == DT_BOOLEAN) return k == value_kind::boolean;
    if (type == DT_STRING) return k == value_kind::text;
    // The types left over are the arrays, whose elements arrive packed in one byte string.
    return k == value_kind::bytes;
}

// Makes the sign or width right before the value becomes JSON. A signed type sent in the 32-bit
// field is cut to 32 bits and sign-extended: 4294967295 becomes -1. The same bits in the 64-bit
// field stay 4294967295.
json_t *integer_json(std::uint32_t type, value_kind k, std::uint64_t v) {
    if (is_signed(type)) {
        const std::int64_t s = k == value_kind::int_value
                                   ? static_cast<std::int32_t>(static_cast<std::uint32_t>(v))
                                   : static_cast<std::int64_t>(v);
        return json_integer(s);
    }
    if (k == value_kind::int_value) v = static_cast<std::uint32_t>(v);
    // JSON integers are signed here, so an unsigned value above LLONG_MAX would turn negative. It
    // goes on as decimal text instead: 18446744073709551615 becomes a string of 20 digits, which
    // fits the buffer with its terminator.
    if (v <= static_cast<std::uint64_t>(LLONG_MAX)) return json_integer(static_cast<json_int_t>(v));
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
    return json_string(text);
}

// The command's value as the JSON write path takes it; null when the bytes
// of an array do not form its elements (or a text is not UTF-8).
json_t *value_json(std::uint32_t type, const metric &m) {
    if (is_integer(type)) return integer_json(type, m.kind, m.integer);
    if (type == DT_DOUBLE) return json_real(m.real);
    if (type == DT_BOOLEAN) return json_boolean(m.flag);
    if (type == DT_STRING) return json_string(m.bytes.c_str());
    array_elements el;
    // Only the list that matches the element type is expected to be filled, so the loops below
    // need no further switch on the type.
    if (!unpack_array(type, m.bytes, el)) return nullptr;
    json_t *a = json_array();
    if (!a) return nullptr;
    for (const std::int64_t v : el.sint) json_array_append_new(a, json_integer(v));
    for (const std::uint64_t v : el.uint)
        json_array_append_new(a, integer_json(DT_UINT64, value_kind::long_value, v));
    for (const double v : el.real) json_array_append_new(a, json_real(v));
    for (const bool v : el.flags) json_array_append_new(a, json_boolean(v));
    for (const std::string &v : el.texts) json_array_append_new(a, json_string(v.c_str()));
    return a;
}

// Checks run from cheap to costly, and each refusal is both logged and acknowledged with its own
// reason. Nothing reaches a write function until the metric is known, has a writer, fits by type
// and has been converted.
void write_metric(const edge_node &node, const std::string &device, const metric &m) {
    write_ack_scope ack;
    const std::string label = metric_label(m);
    // Set before the lookup so that a refusal for an unknown metric can still name what was asked
    // for; the table's own name replaces it once found.
    ack.set_name(label.c_str());
    const device_metric *dm = node.find_metric(device, m);
    if (!dm) {
        DLOG_WARN("[sparkplug] DCMD %s: unknown metric '%s': refused", device.c_str(),
                  label.c_str());
        return write_ack_refuse(write_refusal::unknown_name);
    }
    ack.set_name(dm->name.c_str());
    if (!dm->writer) {
        DLOG_WARN("[sparkplug] DCMD %s: metric '%s' is read-only: refused", device.c_str(),
                  dm->name.c_str());
        return write_ack_refuse(write_refusal::not_writable);
    }
    // A data type of 0 passes as not given, and then the value field alone must fit. A null is
    // refused because there is nothing to write.
    if ((m.datatype != 0 && m.datatype != dm->datatype) || !kind_fits(dm->datatype, m.kind) ||
        m.is_null) {
        DLOG_WARN("[sparkplug] DCMD %s: metric '%s' takes data type %u, not data type %u: refused",
                  device.c_str(), dm->name.c_str(), dm->datatype, m.datatype);
        return write_ack_refuse(write_refusal::type_mismatch);
    }
    const json_ptr value(value_json(dm->datatype, m));
    if (!value) {
        DLOG_WARN(
            "[sparkplug] DCMD %s: metric '%s': the value does not read as data type %u: refused",
            device.c_str(), dm->name.c_str(), dm->datatype);
        return write_ack_refuse(write_refusal::type_mismatch);
    }
    ack.set_value(value.get());
    DLOG("[sparkplug] DCMD %s: write %s", device.c_str(), dm->name.c_str());
    // The writer's count picks the path: an entry of one value takes the scalar write, a longer
    // one the array write.
    if (dm->writer->count > 1)
        writeArray2mb(dm->writer, value.get());
    else
        writeValue2mb(dm->writer, value.get());
}

}  // namespace

void node_command(edge_node &node, const std::uint8_t *data, std::size_t len) noexcept {
    try {
        payload p;
        std::string why;
        if (!payload_decode(data, len, p, why)) {
            DLOG_WARN("[sparkplug] NCMD refused: %s", why.c_str());
            return;
        }
        for (const metric &m : p.metrics) {
            // The alias counts only when the name is empty; a metric with a different name is not
            // a rebirth even if it carries that alias.
            const bool rebirth = m.name == REBIRTH_METRIC ||
                                 (m.name.empty() && m.alias && *m.alias == REBIRTH_ALIAS);
            if (rebirth && m.kind == value_kind::boolean && m.flag) {
                DLOG_WARN("[sparkplug] NCMD: rebirth requested");
                // This sets a flag, so several requests arriving before the next step lead to one
                // round of births.
                node.rebirth();
            } else {
                DLOG_WARN("[sparkplug] NCMD metric '%s' is not a command of this node: ignored",
                          metric_label(m).c_str());
            }
        }
    } catch (const std::exception &) {
    }
}

void device_command(edge_node &node, const std::string &device, const std::uint8_t *data,
                    std::size_t len) noexcept {
    try {
        payload p;
        std::string why;
        if (!payload_decode(data, len, p, why)) {
            DLOG_WARN("[sparkplug] DCMD %s refused: %s", device.c_str(), why.c_str());
            return;
        }
        if (!node.has_device(device)) {
            DLOG_WARN("[sparkplug] DCMD for unknown device '%s': refused", device.c_str());
            return;
        }
        // Each metric is judged by itself: one that is refused does not stop those after it.
        for (const metric &m : p.metrics) write_metric(node, device, m);
    } catch (const std::exception &) {
    }
}

void host_state_message(edge_node &node, const char *text, std::size_t len) noexcept {
    if (!text) return;
    const std::string_view t(text, len);
    // The plain texts carry no time, so they pass 0, which host_state does not compare with
    // earlier stamps.
    if (t == "ONLINE" || t == "OFFLINE") {
        node.host_state(t == "ONLINE", 0);
        return;
    }
    json_error_t error;
    const json_ptr root(json_loadb(text, len, 0, &error));
    // Text that is not JSON leaves root null; the lookup then yields null too, and the boolean
    // test below refuses both cases together.
    const json_t *online = json_object_get(root.get(), "online");
    if (!json_is_boolean(online)) {
        DLOG_WARN("[sparkplug] STATE without an \"online\" member: ignored");
        return;
    }
    const json_t *ts = json_object_get(root.get(), "timestamp");
    // A timestamp that is absent, not an integer, zero or negative becomes 0, the value for a
    // state without a time.
    const std::uint64_t stamp = json_is_integer(ts) && json_integer_value(ts) > 0
                                    ? static_cast<std::uint64_t>(json_integer_value(ts))
                                    : 0;
    if (!node.host_state(json_is_true(online), stamp)) {
        DLOG_WARN("[sparkplug] STATE older than the latest (timestamp %llu): ignored",
                  static_cast<unsigned long long>(stamp));
        return;
    }
    DLOG_WARN("[sparkplug] primary host %s", json_is_true(online) ? "online" : "offline");
}

}  // namespace dravink::sparkplug
