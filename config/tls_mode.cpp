/*
 * Accepts a TLS setting only when strtol reads the whole text as a known mode.
 */
#include "config/tls_mode.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace dravink {

std::optional<int> tls_mode_parse(std::string_view value) {
    if (value.empty()) return TLS_MODE_NONE;
    const std::string text(value);
    const int base = text.size() >= 2 && (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
    char *end = nullptr;
    errno = 0;
    const long mode = std::strtol(text.c_str(), &end, base);
    // "0x2" gives 2; "1x" selects base 16 but stops at the x, so end falls short.
    if (errno != 0 || end != text.c_str() + text.size() || !tls_mode_known(mode))
        return std::nullopt;
    return static_cast<int>(mode);
}

}  // namespace dravink
