// The CSV line parser: splits one line into columns and applies each column's
// rule to the entry. Any column may drop the line; a line that simply ends
// early is kept with the missing columns left at zero.
#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/paths.h"
#include "base/text_field.h"
#include "mapping/mapdata_internal.h"

namespace {

using dravink::equal_ignoring_case;
using dravink::text_set;

constexpr int csv_columns = 30;  // columns 30 and later are ignored
constexpr std::uint32_t heartbeat_max_s = 1000000;

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The decimal number of a digits text modulo 65536, exact for any length.
std::uint32_t digits_mod_65536(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) value = (value * 10 + static_cast<std::uint32_t>(c - '0')) & 0xFFFFu;
    return value;
}

// The decimal number of a digits text, or limit + 1 for anything above limit,
// so a range check needs no wider type however long the text is.
std::uint64_t digits_capped(std::string_view digits, std::uint64_t limit) {
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit) return limit + 1;
    }
    return value;
}

// A digits text within [low, high], or fallback.
std::uint32_t digits_in_range(std::string_view text, std::uint32_t low, std::uint32_t high,
                              std::uint32_t fallback) {
    if (!is_digits(text)) return fallback;
    const std::uint64_t value = digits_capped(text, high);
    return value >= low && value <= high ? static_cast<std::uint32_t>(value) : fallback;
}

// The leading decimal number of a text, as the C library's atof reads it
// (leading white space, an optional sign, digits with an optional fraction
// and exponent), but without hexadecimal, infinity or NaN forms. A text with
// no such number, or one outside the range of a double, reads as 0.
double leading_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const bool starts_number =
        i < text.size() &&
        ((text[i] >= '0' && text[i] <= '9') ||
         (text[i] == '.' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9'));
    if (!starts_number) return 0.0;
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(
        text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc()) return 0.0;
    return negative ? -value : value;
}

// Column 28: the whole field a decimal number of 0 or more ("0.5", "2",
// "1e-3"). A sign, blanks, text after the number, inf and nan are no
// deadband: a typing slip must not silence an entry.
bool deadband_number(std::string_view text, double *out) {
    if (text.empty() || text.front() == '-') return false;
    double value = 0.0;
    const std::from_chars_result result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
    if (!std::isfinite(value)) return false;
    *out = value;
    return true;
}

double deadband_or_zero(std::string_view text) {
    double value = 0.0;
    return deadband_number(text, &value) ? value : 0.0;
}

// Yes/true/1 give 1; every other text (no/false/0 included) leaves 0.
std::uint8_t flag_word(std::string_view text) {
    return equal_ignoring_case(text, "yes") || equal_ignoring_case(text, "true") || text == "1";
}

struct serial_port {
    std::string_view name;
    const char *device;
};

constexpr serial_port serial_ports[] = {
    {"Expansion Port1", dravink::paths::tty_port1},
    {"Expansion Port2", dravink::paths::tty_port2},
    {"USB Port", dravink::paths::tty_usb},
};

// Column 2: a serial port name or an IPv4 address in dotted-decimal form
// (inet_pton refuses leading zeros, which other resolvers would read as
// octal, so the address polled is the address written).
bool parse_device(std::string_view text, mbdevice &dev) {
    dev.is_tcp = 1;
    for (std::int32_t index = 0; index < 3; ++index) {
        if (equal_ignoring_case(text, serial_ports[index].name)) {
            dev.serial_index = index;
            text_set(dev.device, serial_ports[index].device);
            text_set(dev.port_name, text);
            dev.is_tcp = 0;
            return true;
        }
    }
    char address[16] = {};
    if (text.size() >= sizeof address) return false;
    text_set(address, text);
    in_addr parsed{};
    if (inet_pton(AF_INET, address, &parsed) != 1) return false;
    text_set(dev.ip, text);
    return true;
}

// Column 3: the TCP port, or the serial framing.
bool parse_port_or_framing(std::string_view text, mbdevice &dev) {
    if (!dev.is_tcp) {
        dev.rtu = equal_ignoring_case(text, "ASCII") ? 0 : 1;
        return true;
    }
    if (!is_digits(text)) return false;
    dev.tcp_port = digits_mod_65536(text);
    return true;
}

bool parse_function_code(std::string_view text, std::uint32_t &fc) {
    if (!is_digits(text)) return false;
    fc = digits_mod_65536(text);
    switch (fc) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 15:
        case 16:
            return true;
        default:
            return false;
    }
}

bool parse_address(std::string_view text, std::int32_t &address) {
    if (!is_digits(text)) return false;
    const std::uint64_t value = digits_capped(text, 65536);
    if (value < 1 || value > 65536) return false;
    address = static_cast<std::int32_t>(value);
    return true;
}

// Column 7, "L" or "L#N": registers (or bits) per value and number of values,
// checked against the function code of column 5. Numbers too large for the
// 32-bit fields drop the line rather than wrap.
bool parse_length_count(std::string_view text, mapdata_entry &entry) {
    constexpr std::uint64_t field_max = INT32_MAX;
    const std::size_t hash = text.find('#');
    if (text.empty() || hash == 0) return false;
    const std::string_view length_text = text.substr(0, hash);
    const std::string_view count_text =
        hash == std::string_view::npos ? std::string_view() : text.substr(hash + 1);
    if (!is_digits(length_text) || (!count_text.empty() && !is_digits(count_text))) return false;

    const std::uint64_t length = digits_capped(length_text, field_max);
    std::uint64_t count = count_text.empty() ? 0 : digits_capped(count_text, field_max);
    const std::uint32_t fc = entry.fc;
    if (count >= 1) {
        if ((fc == 15 && count > 1968) || (fc == 16 && count > 123)) return false;
        if (fc == 5 || fc == 6) count = 1;
    } else {
        count = 1;
    }
    if (length == 4 && fc != 3 && fc != 4 && fc != 6 && fc != 16) return false;
    if (length > 32 && fc == 16) return false;
    if (length > field_max || count > field_max) return false;
    entry.data_length = static_cast<std::int32_t>(length);
    entry.count = static_cast<std::int32_t>(count);
    return true;
}

// Columns 16, 17 and 20 to 27 hold the ten extra JSON values, in that order.
int ext_index(int column) {
    if (column == 16 || column == 17) return column - 16;
    return column - 18;
}

// Applies the rule of one column; false drops the line.
bool parse_column(int column, std::string_view text, mapdata_entry &entry) {
    switch (column) {
        case 0:
            // Like the extension texts below: false only when the few bytes
            // cannot be had.
            return entry.topic.set(text);
        case 1:
            return entry.name.set(text);
        case 2:
            return parse_device(text, entry.mbdevice);
        case 3:
            return parse_port_or_framing(text, entry.mbdevice);
        case 4:
            if (!is_digits(text)) return false;
            entry.mbdevice.slave_id = digits_mod_65536(text);
            return true;
        case 5:
            return parse_function_code(text, entry.fc);
        case 6:
            return parse_address(text, entry.address);
        case 7:
            return parse_length_count(text, entry);
        case 8:
            return mapdata_parse_type(text, &entry.data_type);
        case 9:
            return mapdata_parse_word_order(text, &entry.word_order);
        case 10:
            entry.nibble_swap = flag_word(text);
            return true;
        case 11:
            return mapdata_parse_type(text, &entry.mqtt_type);
        case 12:
            entry.multiplier = leading_decimal(text);
            return entry.multiplier != 0.0;
        case 13:
            entry.offset = leading_decimal(text);
            return true;
        case 14:
            entry.poll_interval = digits_in_range(text, 1, 10000000, 10000);
            return true;
        case 15:
            entry.publish_on_change = flag_word(text);
            return true;
        case 18:
            entry.group = digits_in_range(text, 0, 500, 0);
            return true;
        case 19:
            entry.group_interval = static_cast<std::int32_t>(digits_in_range(text, 1, 10000, 1));
            entry.group_countdown = 0;
            return true;
        case 28:
            entry.deadband = deadband_or_zero(text);
            return true;
        case 29:
            entry.heartbeat = digits_in_range(text, 0, heartbeat_max_s, 0);
            return true;
        default:
            // Only when the few bytes cannot be had: the line is then
            // dropped rather than kept without its text.
            return entry.ext.set(ext_index(column), text);
    }
}

// A field loses a line end (CR, LF or both) among its last two characters.
std::string_view without_line_end(std::string_view field) {
    for (int i = 0; i < 2 && !field.empty() && (field.back() == '\r' || field.back() == '\n'); ++i)
        field.remove_suffix(1);
    return field;
}

// Why parse_column refused text in column; only asked after it did.
const char *length_reason(std::string_view text, std::uint32_t fc) {
    const std::size_t hash = text.find('#');
    if (text.empty() || hash == 0) return "not L or L#N with decimal digits";
    const std::string_view length_text = text.substr(0, hash);
    const std::string_view count_text =
        hash == std::string_view::npos ? std::string_view() : text.substr(hash + 1);
    if (!is_digits(length_text) || (!count_text.empty() && !is_digits(count_text)))
        return "not L or L#N with decimal digits";
    const std::uint64_t length = digits_capped(length_text, INT32_MAX);
    const std::uint64_t count = count_text.empty() ? 0 : digits_capped(count_text, INT32_MAX);
    if (fc == 15 && count > 1968) return "more than 1968 values with function code 15";
    if (fc == 16 && count > 123) return "more than 123 values with function code 16";
    if (length == 4) return "length 4 is taken only with function codes 3, 4, 6 and 16";
    if (length > 32 && fc == 16) return "length above 32 with function code 16";
    return "number too large";
}

const char *drop_reason(int column, std::string_view text, const mapdata_entry &entry) {
    switch (column) {
        case 2:
            return "neither a serial port name (Expansion Port1, Expansion Port2, USB Port) nor "
                   "an IPv4 address";
        case 3:
            return "TCP port is not a decimal number";
        case 4:
            return "unit address is not a decimal number";
        case 5:
            return "function code is not 1, 2, 3, 4, 5, 6, 15 or 16";
        case 6:
            return "address is not a number from 1 to 65536";
        case 7:
            return length_reason(text, entry.fc);
        case 8:
            return "unknown Modbus data type";
        case 9:
            return "unknown word order";
        case 11:
            return "unknown MQTT data type";
        case 12:
            return "multiplier is 0 or not a number";
        default:
            return "refused";
    }
}

bool known_flag_word(std::string_view text) {
    return text.empty() || equal_ignoring_case(text, "yes") || equal_ignoring_case(text, "true") ||
           text == "1" || equal_ignoring_case(text, "no") || equal_ignoring_case(text, "false") ||
           text == "0";
}

// Why a value the line keeps was replaced by its default; null when it was not.
const char *default_reason(int column, std::string_view text) {
    switch (column) {
        case 10:
        case 15:
            return known_flag_word(text) ? nullptr : "not yes, no, true, false, 1 or 0: no is used";
        case 14:
            return text.empty() || digits_in_range(text, 1, 10000000, 0) != 0
                       ? nullptr
                       : "poll interval is not 1 to 10000000 ms: 10000 is used";
        case 18:
            return text.empty() || digits_in_range(text, 0, 500, 501) != 501
                       ? nullptr
                       : "group is not 0 to 500: 0 (no group) is used";
        case 19:
            return text.empty() || digits_in_range(text, 1, 10000, 0) != 0
                       ? nullptr
                       : "group interval is not 1 to 10000 s: 1 is used";
        case 28: {
            double value = 0.0;
            return text.empty() || deadband_number(text, &value)
                       ? nullptr
                       : "deadband is not a number of 0 or more: 0 is used (every change is "
                         "published)";
        }
        case 29:
            return text.empty() || digits_in_range(text, 0, heartbeat_max_s, heartbeat_max_s + 1) <=
                                       heartbeat_max_s
                       ? nullptr
                       : "heartbeat is not 0 to 1000000 s: 0 is used (no heartbeat)";
        default:
            return nullptr;
    }
}

}  // namespace

bool mapdata_parse_line(const char *line, mapdata_entry *entry) {
    return mapdata_check_line(line, entry, nullptr);
}

bool mapdata_check_line(const char *line, mapdata_entry *entry, mapdata_line_report *report) {
    const char *p = line;
    for (int column = 0; column < csv_columns; ++column) {
        // A comma inside double quotes does not end the field; the quotes
        // stay part of it.
        const char *start = p;
        bool quoted = false;
        while (*p != '\0' && (quoted || *p != ',')) {
            if (*p == '"') quoted = !quoted;
            ++p;
        }
        const std::string_view field =
            without_line_end(std::string_view(start, static_cast<std::size_t>(p - start)));
        if (!parse_column(column, field, *entry)) {
            if (report)
                report->drop = {column, std::string(field), drop_reason(column, field, *entry)};
            return false;
        }
        if (report) {
            if (const char *why = default_reason(column, field))
                report->defaults.push_back({column, std::string(field), why});
        }
        if (*p != ',') return true;
        ++p;
    }
    return true;
}
