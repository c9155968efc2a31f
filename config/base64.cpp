/*
 * Looks each character up in a table built at compile time, collects four 6-bit values into 24
 * bits and emits three bytes per full group. The text variant runs the byte decoder, cuts its
 * result and turns a failed allocation into an empty optional.
 */
#include "config/base64.h"

#include <array>
#include <cstdint>
#include <new>

namespace {

constexpr std::int8_t NOT_BASE64 = -1;

constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    // Zero is the value of "A", so skipped characters need their own mark.
    for (auto &v : table) v = NOT_BASE64;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    table['-'] = 62;
    return table;
}

constexpr std::array<std::int8_t, 256> decode_table = make_decode_table();

}  // namespace

std::string base64_decode_bytes(std::string_view text) {
    std::string out;
    // Seven characters reserve 5 bytes: three for the full group, two for the tail.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;  // the 6-bit values of the current group, packed
    int count = 0;
    for (char c : text) {
        const std::int8_t v = decode_table[static_cast<unsigned char>(c)];
        if (v == NOT_BASE64) continue;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            // Each cast keeps only the low 8 bits of the shifted group.
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        // Of 12 bits the low 4 are dropped: "QQ" packs to 1040, giving 65.
        out.push_back(static_cast<char>(group >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
    }
    return out;
}

std::optional<std::string> base64_decode(const char *text) {
    if (!text) return std::nullopt;
    try {
        std::string bytes = base64_decode_bytes(text);
        // The decoded data is used as text: it ends at its first zero byte.
        const std::size_t end = bytes.find('\0');
        if (end != std::string::npos) bytes.resize(end);
        return bytes;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}
