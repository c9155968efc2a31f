// The names and out-of-range lines of the ranged keys.
#include "config/config_keys.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace dravink {

std::string cfg_key_name(const cfg_key &key, int n) {
    if (key.count == 0) return key.name;
    return key.name + std::to_string(n) + key.suffix;
}

std::string cfg_key_line(const cfg_key &key, const std::string &name, std::int32_t value) {
    const std::pair<std::string_view, std::string> fills[] = {
        {"{key}", name},
        {"{value}", std::to_string(value)},
        {"{low}", std::to_string(key.low)},
        {"{high}", std::to_string(key.high)},
        {"{default}", std::to_string(key.fallback)},
    };
    std::string out;
    for (std::string_view rest = key.line; !rest.empty();) {
        const auto *fill = std::find_if(std::begin(fills), std::end(fills),
                                        [&](const auto &f) { return rest.starts_with(f.first); });
        if (fill == std::end(fills)) {
            out += rest.front();
            rest.remove_prefix(1);
        } else {
            out += fill->second;
            rest.remove_prefix(fill->first.size());
        }
    }
    return out;
}

}  // namespace dravink
