#include "directmethods/command_line.h"

#include <unistd.h>

#include <cstring>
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

std::size_t direct_methods_command_size(std::uint32_t slot, std::string_view payload) noexcept {
    std::size_t quotes = 0;
    for (const char c : payload) quotes += c == '\'' ? 1 : 0;
    // The script's path, a blank, the word's two quotes, and three more
    // bytes for every quote written as '\''.
    return paths::script_file_prefix.size() + std::to_string(slot + 1).size() +
           std::strlen(paths::script_file_suffix) + 1 + 2 + payload.size() + 3 * quotes;
}

std::size_t direct_methods_argument_max() noexcept {
    const long page = ::sysconf(_SC_PAGESIZE);
    return 32 * static_cast<std::size_t>(page > 0 ? page : 4096);
}

std::size_t direct_methods_payload_max() noexcept {
    return direct_methods_argument_max() - 1 - direct_methods_command_size(0, {});
}

}  // namespace dravink
