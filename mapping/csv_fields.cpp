// Readers of one field of the mapping file, each the rule of a column or a
// piece of one (mapping/csv_columns.h holds which column applies which).
#include "mapping/csv_fields.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/paths.h"
#include "base/text_field.h"
#include "mapping/mapdata_internal.h"

namespace dravink {

namespace {

// The decimal number of a digits text, or limit + 1 for anything above limit,
// so a range check needs no wider type however long the text is.
std::uint64_t digits_capped(std::string_view digits, std::uint64_t limit) {
    // Stops at the first prefix above limit: "1968" with limit 123 goes 1, 19, 196 and returns
    // 124. The limits passed here fit in 32 bits, so limit + 1 cannot wrap.
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit) return limit + 1;
    }
    return value;
}

struct serial_port {
    std::string_view name;
    const char *device;
};

// The row number becomes dev.serial_index in parse_device, so reordering the rows changes the
// index a port name gets; the loop bound there must match the number of rows.
constexpr serial_port serial_ports[] = {
    {"Expansion Port1", dravink::paths::tty_port1},
    {"Expansion Port2", dravink::paths::tty_port2},
    {"USB Port", dravink::paths::tty_usb},
};

}  // namespace

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Masking after each digit leaves the remainder unchanged and keeps value * 10 + 9 within 32 bits:
// "70000" reaches 7000, then 70000 & 0xFFFF = 4464. An empty text gives 0.
std::uint32_t digits_mod_65536(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) value = (value * 10 + static_cast<std::uint32_t>(c - '0')) & 0xFFFFu;
    return value;
}

bool digits_within(std::string_view text, std::uint32_t low, std::uint32_t high) {
    if (!is_digits(text)) return false;
    // Any number above high comes back as high + 1 and so fails the test below.
    const std::uint64_t value = digits_capped(text, high);
    return value >= low && value <= high;
}

std::uint32_t digits_in_range(std::string_view text, std::uint32_t low, std::uint32_t high,
                              std::uint32_t fallback) {
    return digits_within(text, low, high) ? static_cast<std::uint32_t>(digits_capped(text, high))
                                          : fallback;
}

double leading_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // from_chars would also take inf, nan or a second minus sign, so a digit, or a point and a
    // digit, must come first: "-.5" gives -0.5, "-inf" and "+-5" give 0.
    const bool starts_number =
        i < text.size() &&
        ((text[i] >= '0' && text[i] <= '9') ||
         (text[i] == '.' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9'));
    if (!starts_number) return 0.0;
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(
        text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    // "1e999" ends here as out of range; text after the number is no error, so "2.5x" gives 2.5.
    if (result.ec != std::errc()) return 0.0;
    return negative ? -value : value;
}

bool deadband_number(std::string_view text, double *out) {
    // from_chars accepts a minus sign, so even "-0" has to be refused here; it refuses a plus sign
    // or leading blank itself.
    if (text.empty() || text.front() == '-') return false;
    double value = 0.0;
    const std::from_chars_result result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
    // from_chars reads "inf" and "nan" as complete numbers without an error, so the test above
    // lets them through.
    if (!std::isfinite(value)) return false;
    *out = value;
    return true;
}

double deadband_or_zero(std::string_view text) {
    double value = 0.0;
    return deadband_number(text, &value) ? value : 0.0;
}

std::uint8_t flag_word(std::string_view text) {
    return equal_ignoring_case(text, "yes") || equal_ignoring_case(text, "true") || text == "1";
}

bool parse_device(std::string_view text, mbdevice &dev) {
    // inet_pton refuses leading zeros, which other resolvers would read as
    // octal, so the address polled is the address written.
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

bool parse_port_or_framing(std::string_view text, mbdevice &dev) {
    // is_tcp must already be set by parse_device for the same entry. The serial branch never
    // fails: every text but "ASCII", the empty one included, sets rtu to 1.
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

const char *length_problem(std::string_view text, std::uint32_t fc, std::int32_t *length_out,
                           std::int32_t *count_out) {
    // Numbers too large for the 32-bit fields drop the line rather than wrap.
    constexpr std::uint64_t field_max = INT32_MAX;
    constexpr const char *not_digits = "not L or L#N with decimal digits";
    const std::size_t hash = text.find('#');
    if (text.empty() || hash == 0) return not_digits;
    const std::string_view length_text = text.substr(0, hash);
    const std::string_view count_text =
        hash == std::string_view::npos ? std::string_view() : text.substr(hash + 1);
    if (!is_digits(length_text) || (!count_text.empty() && !is_digits(count_text)))
        return not_digits;
    const std::uint64_t length = digits_capped(length_text, field_max);
    std::uint64_t count = count_text.empty() ? 0 : digits_capped(count_text, field_max);
    if (fc == 15 && count > 1968) return "more than 1968 values with function code 15";
    if (fc == 16 && count > 123) return "more than 123 values with function code 16";
    // A missing, empty or zero count ("3", "3#", "3#0") means one value. Function codes 5 and 6
    // ignore the count, and since this runs before the field_max test, even "1#9999999999" is
    // taken with them.
    if (count < 1 || fc == 5 || fc == 6) count = 1;
    if (length == 4 && fc != 3 && fc != 4 && fc != 6 && fc != 16)
        return "length 4 is taken only with function codes 3, 4, 6 and 16";
    if (length > 32 && fc == 16) return "length above 32 with function code 16";
    // digits_capped returns field_max + 1 for anything larger, so this catches every overflow and
    // the casts below fit. A refusal leaves both outputs untouched.
    if (length > field_max || count > field_max) return "number too large";
    *length_out = static_cast<std::int32_t>(length);
    *count_out = static_cast<std::int32_t>(count);
    return nullptr;
}

// flag_word reads a misspelt "ture" as 0, just like "no"; this tells the two apart.
bool known_flag_word(std::string_view text) {
    return text.empty() || equal_ignoring_case(text, "yes") || equal_ignoring_case(text, "true") ||
           text == "1" || equal_ignoring_case(text, "no") || equal_ignoring_case(text, "false") ||
           text == "0";
}

}  // namespace dravink
