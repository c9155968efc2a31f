#include "write/number_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace dravink {

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Skips white space and a sign; returns the first character after them.
const char *skip_sign(const char *p, bool *negative) {
    while (is_space(*p)) ++p;
    *negative = false;
    if (*p == '+' || *p == '-') {
        *negative = *p == '-';
        ++p;
    }
    return p;
}

// The magnitude of a leading run of decimal digits. A run too long for 64
// bits is still consumed; *overflow then tells the caller to saturate.
struct magnitude {
    bool found = false;
    bool overflow = false;
    std::uint64_t value = 0;
};

magnitude read_magnitude(const char *p) {
    magnitude m;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (; is_digit(*p); ++p) {
        m.found = true;
        const auto d = static_cast<std::uint64_t>(*p - '0');
        if (m.overflow || m.value > (max - d) / 10) {
            m.overflow = true;
            continue;
        }
        m.value = m.value * 10 + d;
    }
    return m;
}

std::uint64_t width_max(int bits) {
    return bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
}

// A decimal text that from_chars found out of range: strtod tells overflow
// (an infinity) from underflow (a tiny value or 0) without a scan of our own.
double out_of_range(const char *begin, const char *end) {
    const std::string digits(begin, end);
    const double v = std::strtod(digits.c_str(), nullptr);
    return std::isinf(v) ? DBL_MAX : v;
}

}  // namespace

std::optional<leading_whole> read_leading_whole(const char *text) noexcept {
    if (!text) return std::nullopt;
    leading_whole w;
    const magnitude m = read_magnitude(skip_sign(text, &w.negative));
    if (!m.found) return std::nullopt;
    w.overflow = m.overflow;
    w.magnitude = m.overflow ? 0 : m.value;
    return w;
}

std::optional<std::int64_t> read_leading_signed(const char *text, int bits) noexcept {
    const std::optional<leading_whole> w = read_leading_whole(text);
    if (!w) return std::nullopt;
    const std::uint64_t top = width_max(bits - 1);  // the largest positive value
    if (w->negative) {
        if (w->overflow || w->magnitude > top) return -static_cast<std::int64_t>(top) - 1;
        return -static_cast<std::int64_t>(w->magnitude);
    }
    if (w->overflow || w->magnitude > top) return static_cast<std::int64_t>(top);
    return static_cast<std::int64_t>(w->magnitude);
}

std::optional<std::uint64_t> read_leading_unsigned(const char *text, int bits) noexcept {
    const std::optional<leading_whole> w = read_leading_whole(text);
    if (!w) return std::nullopt;
    const std::uint64_t max = width_max(bits);
    if (w->overflow || w->magnitude > max) return max;
    return w->negative ? (std::uint64_t{0} - w->magnitude) & max : w->magnitude;
}

std::optional<double> read_leading_real(const char *text) noexcept {
    if (!text) return std::nullopt;
    bool negative;
    const char *p = skip_sign(text, &negative);
    // Only a digit, or a point followed by one, starts a number: this keeps
    // the infinity and NaN spellings out, which from_chars would accept.
    if (!is_digit(*p) && !(*p == '.' && is_digit(p[1]))) return std::nullopt;
    const char *end = p + std::strlen(p);
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        try {
            value = out_of_range(p, r.ptr);
        } catch (...) {
            return std::nullopt;  // no memory for the copy
        }
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace dravink
