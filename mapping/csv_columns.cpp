#include "mapping/csv_columns.h"

#include <charconv>

#include "mapping/csv_fields.h"

namespace dravink {

namespace {

using column = csv_column;
using field = std::string_view;

// Columns 16, 17 and 20 to 27 hold the ten extra JSON values, in that order.
int ext_slot(int index) {
    return index == CSV_EXT1 || index == CSV_EXT2 ? index - CSV_EXT1 : index - CSV_EXT3 + 2;
}

// The rule of a number with a range: outside it, the column's fallback.
std::uint32_t ranged(const column &c, field text) {
    return digits_in_range(text, c.low, c.high, c.fallback);
}

bool empty_or_in_range(const column &c, field text) {
    return text.empty() || digits_within(text, c.low, c.high);
}

bool known_flag(const column &, field text) {
    return known_flag_word(text);
}

bool empty_or_deadband(const column &, field text) {
    double value = 0.0;
    return text.empty() || deadband_number(text, &value);
}

bool apply_ext(const column &c, field text, mapdata_entry &e) {
    // Only when the few bytes cannot be had: the line is then dropped rather
    // than kept without its text.
    return e.ext.set(ext_slot(c.index), text);
}

void write_ext(std::FILE *f, const mapdata_entry &e, int index) {
    std::fputs(e.ext[ext_slot(index)], f);
}

template <int Index>
constexpr column ext_column(const char *name) {
    return {.index = Index,
            .name = name,
            .apply = apply_ext,
            .write = [](std::FILE *f, const mapdata_entry &e) { write_ext(f, e, Index); }};
}

const char *length_reason(field text, const mapdata_entry &e) {
    std::int32_t length = 0;
    std::int32_t count = 0;
    const char *why = length_problem(text, e.fc, &length, &count);
    return why ? why : "refused";
}

constexpr const char *flag_reason = "not yes, no, true, false, 1 or 0: no is used";

}  // namespace

constexpr std::array<csv_column, CSV_COLUMNS> csv_columns{{
    {.index = CSV_TOPIC,
     .name = "topic",
     // Like the extra texts: false only when the few bytes cannot be had.
     .apply = [](const column &, field t, mapdata_entry &e) { return e.topic.set(t); },
     .write = [](std::FILE *f, const mapdata_entry &e) { std::fputs(e.topic.c_str(), f); }},
    {.index = CSV_NAME,
     .name = "name",
     .apply = [](const column &, field t, mapdata_entry &e) { return e.name.set(t); },
     .write = [](std::FILE *f, const mapdata_entry &e) { std::fputs(e.name.c_str(), f); }},
    {.index = CSV_DEVICE,
     .name = "device",
     .apply = [](const column &, field t, mapdata_entry &e) { return parse_device(t, e.mbdevice); },
     .reason = "neither a serial port name (Expansion Port1, Expansion Port2, USB Port) nor an "
               "IPv4 address",
     .write =
         [](std::FILE *f, const mapdata_entry &e) {
             if (e.mbdevice.is_tcp)
                 std::fprintf(f, "%s:%d", e.mbdevice.ip, static_cast<int>(e.mbdevice.tcp_port));
             else
                 std::fprintf(f, "%s:%s", e.mbdevice.port_name, mbdevice_framing_name(e.mbdevice));
         }},
    {.index = CSV_PORT,
     .name = "TCP port or serial framing",
     .apply = [](const column &, field t,
                 mapdata_entry &e) { return parse_port_or_framing(t, e.mbdevice); },
     .reason = "TCP port is not a decimal number"},
    {.index = CSV_UNIT,
     .name = "unit address",
     .apply =
         [](const column &, field t, mapdata_entry &e) {
             if (!is_digits(t)) return false;
             e.mbdevice.slave_id = digits_mod_65536(t);
             return true;
         },
     .reason = "unit address is not a decimal number",
     .write =
         [](std::FILE *f, const mapdata_entry &e) {
             std::fprintf(f, "%d", static_cast<int>(e.mbdevice.slave_id));
         }},
    {.index = CSV_FUNCTION,
     .name = "function code",
     .apply = [](const column &, field t,
                 mapdata_entry &e) { return parse_function_code(t, e.fc); },
     .reason = "function code is not 1, 2, 3, 4, 5, 6, 15 or 16",
     .write = [](std::FILE *f,
                 const mapdata_entry &e) { std::fprintf(f, "%d", static_cast<int>(e.fc)); }},
    {.index = CSV_ADDRESS,
     .name = "address",
     .apply =
         [](const column &c, field t, mapdata_entry &e) {
             if (!digits_within(t, c.low, c.high)) return false;
             e.address = static_cast<std::int32_t>(digits_in_range(t, c.low, c.high, 0));
             return true;
         },
     .low = 1,
     .high = 65536,
     .reason = "address is not a number from {low} to {high}",
     .write = [](std::FILE *f, const mapdata_entry &e) { std::fprintf(f, "%d", e.address); }},
    {.index = CSV_LENGTH,
     .name = "length",
     .apply = [](const column &, field t,
                 mapdata_entry &e) { return !length_problem(t, e.fc, &e.data_length, &e.count); },
     .reason_for = length_reason,
     .write =
         [](std::FILE *f, const mapdata_entry &e) {
             if (e.count >= 2)
                 std::fprintf(f, "%d:%d", e.data_length, e.count);
             else
                 std::fprintf(f, "%d", e.data_length);
         }},
    {.index = CSV_MODBUS_TYPE,
     .name = "Modbus data type",
     .apply = [](const column &, field t,
                 mapdata_entry &e) { return mapdata_parse_type(t, &e.data_type); },
     .reason = "unknown Modbus data type",
     .nearest = mapdata_nearest_type,
     .write =
         [](std::FILE *f, const mapdata_entry &e) {
             std::fputs(mapdata_type_listing_name(e.data_type), f);
         }},
    {.index = CSV_WORD_ORDER,
     .name = "word order",
     .apply = [](const column &, field t,
                 mapdata_entry &e) { return mapdata_parse_word_order(t, &e.word_order); },
     .reason = "unknown word order",
     .nearest = mapdata_nearest_word_order,
     .write =
         [](std::FILE *f, const mapdata_entry &e) {
             std::fputs(mapdata_word_order_listing_name(e.word_order), f);
         }},
    {.index = CSV_NIBBLE_SWAP,
     .name = "nibble swap",
     .apply =
         [](const column &, field t, mapdata_entry &e) {
             e.nibble_swap = flag_word(t);
             return true;
         },
     .reason = flag_reason,
     .as_written = known_flag,
     .write = [](std::FILE *f,
                 const mapdata_entry &e) { std::fputs(e.nibble_swap ? "True" : "False", f); }},
    {.index = CSV_MQTT_TYPE,
     .name = "MQTT data type",
     .apply = [](const column &, field t,
                 mapdata_entry &e) { return mapdata_parse_type(t, &e.mqtt_type); },
     .reason = "unknown MQTT data type",
     .nearest = mapdata_nearest_type,
     .write =
         [](std::FILE *f, const mapdata_entry &e) {
             std::fputs(mapdata_type_listing_name(e.mqtt_type), f);
         }},
    {.index = CSV_MULTIPLIER,
     .name = "multiplier",
     .apply =
         [](const column &, field t, mapdata_entry &e) {
             e.multiplier = leading_decimal(t);
             return e.multiplier != 0.0;
         },
     .reason = "multiplier is 0 or not a number",
     .write = [](std::FILE *f, const mapdata_entry &e) { std::fprintf(f, "%f", e.multiplier); }},
    {.index = CSV_OFFSET,
     .name = "offset",
     .apply =
         [](const column &, field t, mapdata_entry &e) {
             e.offset = leading_decimal(t);
             return true;
         },
     .write = [](std::FILE *f, const mapdata_entry &e) { std::fprintf(f, "%f", e.offset); }},
    {.index = CSV_POLL_INTERVAL,
     .name = "poll interval",
     .apply =
         [](const column &c, field t, mapdata_entry &e) {
             e.poll_interval = ranged(c, t);
             return true;
         },
     .low = 1,
     .high = 10000000,
     .fallback = 10000,
     .reason = "poll interval is not {low} to {high} ms: {default} is used",
     .as_written = empty_or_in_range,
     .write = [](std::FILE *f, const mapdata_entry &e) { std::fprintf(f, "%u", e.poll_interval); }},
    {.index = CSV_ON_CHANGE,
     .name = "publish on change",
     .apply =
         [](const column &, field t, mapdata_entry &e) {
             e.publish_on_change = flag_word(t);
             return true;
         },
     .reason = flag_reason,
     .as_written = known_flag,
     .write = [](std::FILE *f,
                 const mapdata_entry &e) { std::fputs(e.publish_on_change ? "Yes" : "No", f); }},
    ext_column<CSV_EXT1>("custom value 1"),
    ext_column<CSV_EXT2>("custom value 2"),
    {.index = CSV_GROUP,
     .name = "group",
     .apply =
         [](const column &c, field t, mapdata_entry &e) {
             e.group = ranged(c, t);
             return true;
         },
     .low = 0,
     .high = 500,
     .fallback = 0,
     .reason = "group is not {low} to {high}: {default} (no group) is used",
     .as_written = empty_or_in_range,
     .write = [](std::FILE *f, const mapdata_entry &e) { std::fprintf(f, "%u", e.group); }},
    {.index = CSV_GROUP_INTERVAL,
     .name = "group interval",
     .apply =
         [](const column &c, field t, mapdata_entry &e) {
             e.group_interval = static_cast<std::int32_t>(ranged(c, t));
             e.group_countdown = 0;
             return true;
         },
     .low = 1,
     .high = 10000,
     .fallback = 1,
     .reason = "group interval is not {low} to {high} s: {default} is used",
     .as_written = empty_or_in_range,
     .write =
         [](std::FILE *f, const mapdata_entry &e) {
             std::fprintf(f, "%u", static_cast<unsigned>(e.group_interval));
         }},
    ext_column<CSV_EXT3>("custom value 3"),
    ext_column<CSV_EXT3 + 1>("custom value 4"),
    ext_column<CSV_EXT3 + 2>("custom value 5"),
    ext_column<CSV_EXT3 + 3>("custom value 6"),
    ext_column<CSV_EXT3 + 4>("custom value 7"),
    ext_column<CSV_EXT3 + 5>("custom value 8"),
    ext_column<CSV_EXT3 + 6>("custom value 9"),
    ext_column<CSV_EXT10>("custom value 10"),
    {.index = CSV_DEADBAND,
     .name = "deadband",
     .apply =
         [](const column &, field t, mapdata_entry &e) {
             e.deadband = deadband_or_zero(t);
             return true;
         },
     .reason = "deadband is not a number of 0 or more: 0 is used (every change is published)",
     .as_written = empty_or_deadband,
     // The shortest form that reads back as the same number ("0.5", "2",
     // "1e-05").
     .write =
         [](std::FILE *f, const mapdata_entry &e) {
             char text[32];
             const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, e.deadband);
             *r.ptr = '\0';
             std::fputs(text, f);
         }},
    {.index = CSV_HEARTBEAT,
     .name = "heartbeat",
     .apply =
         [](const column &c, field t, mapdata_entry &e) {
             e.heartbeat = ranged(c, t);
             return true;
         },
     .low = 0,
     .high = 1000000,
     .fallback = 0,
     .reason = "heartbeat is not {low} to {high} s: {default} is used (no heartbeat)",
     .as_written = empty_or_in_range,
     .write = [](std::FILE *f, const mapdata_entry &e) { std::fprintf(f, "%u", e.heartbeat); }},
}};

// Each row stands at its own column's place. (Whether each row has its
// reader is not asked here: a sanitizer build does not fold a function
// pointer's test into a constant; every row is read by the parser's tests.)
static_assert([] {
    for (std::size_t i = 0; i < csv_columns.size(); ++i)
        if (csv_columns[i].index != static_cast<int>(i)) return false;
    return true;
}());

std::string csv_reason(const csv_column &c, std::string_view text, const mapdata_entry &entry) {
    std::string out = c.reason_for ? c.reason_for(text, entry) : c.reason ? c.reason : "refused";
    const std::pair<std::string_view, std::uint32_t> numbers[] = {
        {"{low}", c.low}, {"{high}", c.high}, {"{default}", c.fallback}};
    for (const auto &[name, value] : numbers)
        for (std::size_t at; (at = out.find(name)) != std::string::npos;)
            out.replace(at, name.size(), std::to_string(value));
    if (c.nearest)
        if (const std::optional<std::string> near = c.nearest(text))
            out += " (did you mean \"" + *near + "\"?)";
    return out;
}

}  // namespace dravink
