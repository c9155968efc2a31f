// Fixed-size text fields: every place that stores outside text into one of
// the record's char arrays goes through text_set, so the cut and the
// terminating zero are done the same way everywhere.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace dravink {

// Copies at most N - 1 bytes of src into dst and zero-fills the rest, so dst
// is always terminated and never holds bytes of an earlier value. A cut may
// fall inside a multi-byte UTF-8 character; the byte limit is what counts.
// Returns the number of bytes stored.
template <std::size_t N>
std::size_t text_set(char (&dst)[N], std::string_view src) noexcept {
    static_assert(N > 0);
    const std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
    if (n > 0) std::memcpy(dst, src.data(), n);
    std::memset(dst + n, 0, N - n);
    return n;
}

}  // namespace dravink
