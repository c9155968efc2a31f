#include "config/nearest_name.h"

#include <algorithm>
#include <cctype>

namespace dravink {

// Stopping at the bound drops a line of garbage after a few characters
// instead of measuring it against every known name.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t bound) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t least = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
            least = std::min(least, row[j]);
        }
        if (least > bound) return bound + 1;
    }
    return std::min(row[b.size()], bound + 1);
}

std::size_t common_prefix(std::string_view a, std::string_view b) noexcept {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() &&
           std::tolower(static_cast<unsigned char>(a[n])) ==
               std::tolower(static_cast<unsigned char>(b[n])))
        ++n;
    return n;
}

std::optional<std::string> nearest_name(std::string_view unknown,
                                        const std::vector<std::string> &known) {
    // No name further than this can be the answer (the limit below is never
    // larger), nor can it hide one that is: it is not measured further.
    const std::size_t most = std::max<std::size_t>(2, unknown.size() / 2);
    const std::string *best = nullptr;
    std::size_t best_distance = 0;
    std::size_t best_prefix = 0;
    for (const std::string &k : known) {
        const std::size_t bound = best ? std::min(most, best_distance) : most;
        // The distance is at least the difference in length.
        const std::size_t least =
            unknown.size() > k.size() ? unknown.size() - k.size() : k.size() - unknown.size();
        if (least > bound) continue;
        const std::size_t d = edit_distance(unknown, k, bound);
        if (d > bound) continue;
        const std::size_t p = common_prefix(unknown, k);
        if (!best || d < best_distance || (d == best_distance && p > best_prefix)) {
            best = &k;
            best_distance = d;
            best_prefix = p;
        }
    }
    if (!best) return std::nullopt;
    const std::size_t limit = std::max<std::size_t>(2, std::min(unknown.size(), best->size()) / 2);
    if (best_distance > limit) return std::nullopt;
    return *best;
}

}  // namespace dravink
