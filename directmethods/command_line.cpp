/*
 * Builds the line that direct_methods_exec passes to script_run, with the payload quoted so that
 * sh sees one word.
 */
#include "directmethods/command_line.h"

#include <new>

#include "base/paths.h"

namespace dravink {

void shell_quote_append(std::string &out, std::string_view text) {
    out += '\'';
    for (const char c : text) {
        if (c == '\'') {
            // For example, it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
}

bool direct_methods_command(std::uint32_t slot, std::string_view payload,
                            std::string &out) noexcept {
    try {
        out.clear();
        // The 24 spare characters cover the number, suffix, blank and outer quotes; quotes inside
        // the payload may still make the string grow.
        out.reserve(paths::script_file_prefix.size() + payload.size() + 24);
        out += paths::script_file_prefix.c_str();
        out += std::to_string(slot + 1);
        out += paths::script_file_suffix;
        out += ' ';
        shell_quote_append(out, payload);
        return true;
    } catch (const std::bad_alloc &) {
        out.clear();
        return false;
    }
}

}  // namespace dravink
