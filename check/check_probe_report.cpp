// The --probe part of the report: per device what was read, per entry the
// registers and every decoding, as text for a person or JSON for a program.
#include <jansson.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "check/check.h"

namespace dravink {

namespace {

// Always four digits, so 10 gives "000a"; with the closing null that is five of the eight
// characters.
std::string hex_word(std::uint16_t w) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", w);
    return text;
}

// Most significant word first, whatever order the registers came in: bits 0x12345678 over two
// registers give "1234:5678".
std::string hex_bits(const probe_layout &l, int registers) {
    std::string out;
    for (int i = registers - 1; i >= 0; --i) {
        if (!out.empty()) out += ':';
        out += hex_word(static_cast<std::uint16_t>(l.bits >> (16 * i)));
    }
    return out;
}

// Registers in hexadecimal in the order they were read, bits as 0 or 1. Only one of the two lists
// has items, so the loops do not mix.
std::string items_text(const probe_value &v) {
    std::string out;
    for (const std::uint16_t r : v.registers) out += (out.empty() ? "" : " ") + hex_word(r);
    for (const std::uint8_t b : v.bits) out += (out.empty() ? "" : " ") + std::to_string(b);
    return out;
}

std::string published_text(const json_t *p) {
    if (!p) return "nothing (the message has no value member)";
    // Without JSON_ENCODE_ANY json_dumps would refuse a bare number or string. Strings keep their
    // quotes here, which tells a published "12" from a published 12.
    const json_text_ptr text(json_dumps(p, JSON_ENCODE_ANY));
    return text ? text.get() : "?";
}

// A reading in its column: [ ] around the configured type's, " !" after an
// implausible one.
std::string cell(const probe_number &n, int registers, bool configured) {
    std::string t = probe_number_text(n, registers);
    if (configured) t = "[" + t + "]";
    if (n.flags) t += " !";
    return t;
}

// One row per distinct decoding, with the word orders that lead to it in the last column. The star
// marks the configured row, and the brackets appear in that row only, in the column of the
// configured type. The first column is 19 wide because four words of four digits and three colons
// take just that.
void print_layouts(const mapdata_entry &e, const probe_value &v) {
    const int k = e.data_length;
    const value_kind kind = data_type_kind(e.data_type);
    std::printf("    %-19s %-22s %-22s %-26s %s\n", "  value", "signed", "unsigned", "float",
                "word order");
    for (const probe_layout &l : v.layouts) {
        const bool c = l.configured;
        std::printf("  %s %-19s %-22s %-22s %-26s %s\n", c ? "*" : " ", hex_bits(l, k).c_str(),
                    cell(l.as_signed, k, c && kind == value_kind::signed_int).c_str(),
                    cell(l.as_unsigned, k, c && kind == value_kind::unsigned_int).c_str(),
                    cell(l.as_float, k, c && kind == value_kind::floating).c_str(),
                    probe_order_names(l.orders).c_str());
    }
}

// Texts have no signed, unsigned or float column, so each row is the quoted text and its word
// orders.
void print_texts(const probe_value &v) {
    for (const probe_text &t : v.texts)
        std::printf("  %s %-40s %s%s\n", t.configured ? "*" : " ", probe_quoted(t.bytes).c_str(),
                    probe_order_names(t.orders).c_str(), t.flags ? " !" : "");
}

void print_judgement(const mapdata_entry &e, const probe_value &v) {
    if (v.flags) std::printf("    ! %s\n", probe_flag_text(v.flags).c_str());
    if (!v.plausible.empty()) std::printf("    %s\n", probe_plausible_text(e, v).c_str());
}

// Reads through p.entry, so the mapping entries must still exist when the report is printed.
void print_entry(const probe_entry &p) {
    const mapdata_entry &e = *p.entry;
    const data_type_info *type = data_type_of(e.data_type);
    const data_type_info *mqtt = data_type_of(e.mqtt_type);
    std::printf("probe: line %d \"%s\" on %s unit %u, fc %u", p.line, e.name.c_str(),
                p.device.c_str(), e.mbdevice.slave_id, e.fc);
    // Shown for written entries, where the two codes differ: function 16 is read back with 3.
    if (p.read_fc != 0 && static_cast<std::uint32_t>(p.read_fc) != e.fc)
        std::printf(" (read with fc %d)", p.read_fc);
    std::printf(", address %d: %s", e.address,
                type ? std::string(type->csv_name).c_str() : "Boolean");
    // A Boolean is read as it comes; no word order applies.
    if (data_type_kind(e.data_type) != value_kind::boolean)
        std::printf(" in %s", probe_order_name(e.word_order));
    std::printf(", published as %s", mqtt ? std::string(mqtt->csv_name).c_str() : "Boolean");
    if (e.nibble_swap) std::printf(", nibble swap");
    // An entry that was not read ends on this same line, with the reason and no values.
    if (!p.error.empty()) {
        std::printf(": not read, %s\n", p.error.c_str());
        return;
    }
    std::printf("\n");
    // An entry with a count above 1 is labelled as an array even if it yielded a single value.
    const bool array = p.values.size() > 1 || e.count > 1;
    for (std::size_t i = 0; i < p.values.size(); ++i) {
        const probe_value &v = p.values[i];
        const std::string label = array ? "element " + std::to_string(i) + ": " : "";
        std::printf("  %s%s %s, published %s\n", label.c_str(),
                    v.bits.empty() ? "registers" : "bits", items_text(v).c_str(),
                    published_text(v.published.get()).c_str());
        // Arrays: every decoding of the first element, the others in brief.
        if (i == 0) {
            // At most one of the two has rows, and a Boolean has neither.
            if (!v.layouts.empty()) print_layouts(e, v);
            if (!v.texts.empty()) print_texts(v);
        }
        // Printed for each element, so a flagged one is seen even where its decodings are not
        // listed.
        print_judgement(e, v);
    }
}

json_t *number_json(const probe_number &n) {
    switch (n.kind) {
        case probe_number::form::signed_int:
            return json_integer(n.i);
        case probe_number::form::unsigned_int:
            // JSON integers in jansson are signed 64-bit. Larger values, such as
            // 18446744073709551615, go out as a string to keep all their digits. Only
            // four-register values can be that large, hence the 4 below.
            if (n.u <= static_cast<std::uint64_t>(INT64_MAX))
                return json_integer(static_cast<json_int_t>(n.u));
            return json_string(probe_number_text(n, 4).c_str());
        case probe_number::form::floating:
            // JSON has no infinity or NaN and json_real returns null for them, so they become
            // strings.
            if (std::isfinite(n.f)) return json_real(n.f);
            return json_string(std::isnan(n.f) ? "nan" : n.f > 0 ? "inf" : "-inf");
    }
    return json_null();
}

// One text per set bit, lowest first: flags 5 give the texts for 1 and 4. The loop ends at
// PROBE_CONTROL_TEXT, so a new flag with a higher value would be left out until the limit is
// moved.
json_t *flags_json(unsigned flags) {
    json_t *list = json_array();
    for (unsigned bit = 1; bit <= PROBE_CONTROL_TEXT; bit <<= 1)
        if (flags & bit) json_array_append_new(list, json_string(probe_flag_text(bit).c_str()));
    return list;
}

json_t *orders_json(const std::vector<std::int32_t> &orders) {
    json_t *list = json_array();
    for (const std::int32_t o : orders)
        json_array_append_new(list, json_string(probe_order_name(o)));
    return list;
}

// Returns a new reference. The functions ending in _new take over what they are given, so nothing
// built here is released by hand.
json_t *value_json(const mapdata_entry &e, const probe_value &v) {
    json_t *o = json_object();
    // The member is named "bits" or "registers" by what was read, and a reader of the JSON finds
    // only one of them.
    if (!v.bits.empty()) {
        json_t *bits = json_array();
        for (const std::uint8_t b : v.bits) json_array_append_new(bits, json_integer(b));
        json_object_set_new(o, "bits", bits);
    } else {
        json_t *regs = json_array();
        for (const std::uint16_t r : v.registers)
            json_array_append_new(regs, json_string(hex_word(r).c_str()));
        json_object_set_new(o, "registers", regs);
    }
    // v keeps its own reference, so the object needs one more. A value that was not published is
    // null, not a missing member.
    json_object_set_new(o, "published", v.published ? json_incref(v.published.get()) : json_null());
    json_object_set_new(o, "flags", flags_json(v.flags));
    json_object_set_new(o, "plausible", orders_json(v.plausible));
    // Numbers and texts share this list. Numeric items carry "value", "signed", "unsigned" and
    // "float", text items "text" and "flags".
    json_t *decodings = json_array();
    for (const probe_layout &l : v.layouts) {
        json_t *d = json_object();
        json_object_set_new(d, "word_orders", orders_json(l.orders));
        json_object_set_new(d, "configured", json_boolean(l.configured));
        json_object_set_new(d, "value", json_string(hex_bits(l, e.data_length).c_str()));
        json_object_set_new(d, "signed", number_json(l.as_signed));
        json_object_set_new(d, "unsigned", number_json(l.as_unsigned));
        json_object_set_new(d, "float", number_json(l.as_float));
        json_object_set_new(d, "float_flags", flags_json(l.as_float.flags));
        json_array_append_new(decodings, d);
    }
    for (const probe_text &t : v.texts) {
        json_t *d = json_object();
        json_object_set_new(d, "word_orders", orders_json(t.orders));
        json_object_set_new(d, "configured", json_boolean(t.configured));
        // The length is passed because the bytes may contain a zero. json_stringn returns null for
        // bytes that are not UTF-8, and the quoted form is then used instead.
        json_t *text = json_stringn(t.bytes.data(), t.bytes.size());
        json_object_set_new(d, "text", text ? text : json_string(probe_quoted(t.bytes).c_str()));
        json_object_set_new(d, "flags", flags_json(t.flags));
        json_array_append_new(decodings, d);
    }
    json_object_set_new(o, "decodings", decodings);
    return o;
}

// Null lets a program test for an error without comparing strings.
json_t *text_or_null(const std::string &s) {
    return s.empty() ? json_null() : json_string(s.c_str());
}

}  // namespace

void probe_print_text(const probe_report &r) {
    std::printf(
        "probe: each device at most %g s; * the configured word order, [ ] the configured "
        "type, ! implausible\n",
        r.time_limit_s);
    // The devices come first, so a connection that failed is seen before the entries that were not
    // read because of it.
    for (const probe_device &d : r.devices) {
        std::printf("probe: device %s: %d of %d entries read in %.2f s", d.label.c_str(), d.read,
                    d.entries, d.seconds);
        if (!d.error.empty()) std::printf(" (%s)", d.error.c_str());
        std::printf("\n");
    }
    for (const probe_entry &p : r.entries) print_entry(p);
}

// Returns a new reference that the caller has to release or hand on.
json_t *probe_json(const probe_report &r) {
    json_t *o = json_object();
    json_object_set_new(o, "time_limit_s", json_real(r.time_limit_s));
    json_t *devices = json_array();
    for (const probe_device &d : r.devices) {
        json_t *j = json_object();
        json_object_set_new(j, "device", json_string(d.label.c_str()));
        json_object_set_new(j, "entries", json_integer(d.entries));
        json_object_set_new(j, "read", json_integer(d.read));
        json_object_set_new(j, "seconds", json_real(d.seconds));
        json_object_set_new(j, "error", text_or_null(d.error));
        json_array_append_new(devices, j);
    }
    json_object_set_new(o, "devices", devices);
    json_t *entries = json_array();
    for (const probe_entry &p : r.entries) {
        const mapdata_entry &e = *p.entry;
        json_t *j = json_object();
        json_object_set_new(j, "line", json_integer(p.line));
        // json_string returns null for a name that is not UTF-8. An empty name is written then, so
        // that the member is still there.
        json_t *name = json_string(e.name.c_str());
        json_object_set_new(j, "name", name ? name : json_string(""));
        json_object_set_new(j, "device", json_string(p.device.c_str()));
        json_object_set_new(j, "unit", json_integer(e.mbdevice.slave_id));
        json_object_set_new(j, "fc", json_integer(e.fc));
        json_object_set_new(j, "read_fc", json_integer(p.read_fc));
        json_object_set_new(j, "address", json_integer(e.address));
        const data_type_info *type = data_type_of(e.data_type);
        const data_type_info *mqtt = data_type_of(e.mqtt_type);
        // A type that data_type_of does not find is written as Boolean, as in the text report.
        json_object_set_new(j, "modbus_type",
                            json_string(type ? std::string(type->csv_name).c_str() : "Boolean"));
        json_object_set_new(j, "word_order", json_string(probe_order_name(e.word_order)));
        json_object_set_new(j, "mqtt_type",
                            json_string(mqtt ? std::string(mqtt->csv_name).c_str() : "Boolean"));
        json_object_set_new(j, "error", text_or_null(p.error));
        json_t *values = json_array();
        // Unlike the text report, this gives the decodings of each element and not only of the
        // first. An entry that was not read has an empty list.
        for (const probe_value &v : p.values) json_array_append_new(values, value_json(e, v));
        json_object_set_new(j, "values", values);
        json_array_append_new(entries, j);
    }
    json_object_set_new(o, "entries", entries);
    return o;
}

}  // namespace dravink
