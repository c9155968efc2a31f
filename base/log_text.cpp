/*
 * Cuts overlong log text and escapes control bytes. The log limits a message first and escapes it
 * afterwards, so the escaped text can be longer than the limit.
 */
#include "base/log_text.h"

#include <algorithm>
#include <cstdio>

namespace dravink {

namespace {

// Takes an unsigned char because UTF-8 bytes in a signed char are negative and would pass as below
// 0x20.
bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

void append_length_note(std::size_t len, char *out, std::size_t size) {
    std::snprintf(out, size, "... (%zu bytes)", len);
}

}  // namespace

bool log_needs_escape(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

void log_escape(std::string_view text, std::string &out) {
    static constexpr char hex[] = "0123456789abcdef";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!is_control(c)) {
            out.push_back(ch);
            continue;
        }
        out.push_back('\\');
        switch (c) {
            case '\n':
                out.push_back('n');
                break;
            case '\r':
                out.push_back('r');
                break;
            case '\t':
                out.push_back('t');
                break;
            default:
                out.push_back('x');
                // High half first: 0x1B becomes \x1b.
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0x0F]);
                break;
        }
    }
}

void log_limit_message(std::string_view text, std::string &out) {
    if (text.size() <= LOG_MESSAGE_MAX) {
        out.append(text);
        return;
    }
    // With a 20-digit length the note takes 33 bytes including its terminator, so it fits.
    char note[40];
    append_length_note(text.size(), note, sizeof note);
    out.append(text.substr(0, LOG_MESSAGE_MAX));
    out.append(note);
}

log_cut::log_cut(std::size_t len, std::size_t max) noexcept : shown(0), note{} {
    const std::size_t n = std::min(len, max);
    // A printf precision is an int, and a negative one would count as none, so the value is capped
    // at the largest 32-bit int.
    shown = static_cast<int>(std::min<std::size_t>(n, 0x7FFFFFFF));
    // For len 3000 and max 1024, shown is 1024 and the note reads "... (3000 bytes)".
    if (len > max) append_length_note(len, note, sizeof note);
}

}  // namespace dravink
