// Percent-encoding of a text for a URL query: the unreserved characters
// A-Z a-z 0-9 - _ . ~ stay, every other byte becomes %XX (upper-case hex).
// Used by tokmint; pure.
#pragma once

#include <string>
#include <string_view>

namespace dravink {

std::string url_encode(std::string_view text);

}  // namespace dravink
