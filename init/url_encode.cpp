/*
 * Percent-encodes a text byte by byte: is_unreserved picks the bytes that pass unchanged, and
 * url_encode writes the others as three characters.
 */
#include "init/url_encode.h"

namespace dravink {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string url_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a byte above 0x7F would otherwise be negative and index outside
        // hex.
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            // High four bits first: "/" is 0x2F, so the digits are hex[2] and hex[15], giving
            // "%2F".
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace dravink
