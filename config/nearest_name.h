// The known name nearest to a misspelt one, for the lines that say what was
// most likely meant: a configuration key the daemon does not know
// ("mqtt_user": "mqtt_username"), a data type or word order the mapping file
// spells otherwise ("Unsigned-Integer": "Unsigned Integer"). Names compare
// ignoring case. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravink {

// Levenshtein distance, ignoring case: how many single-character edits turn
// a into b. Once every way through costs more than bound, the count stops
// and bound + 1 is returned.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t bound);

// How many leading characters a and b share, ignoring case.
std::size_t common_prefix(std::string_view a, std::string_view b) noexcept;

// The name of known closest to unknown, when it is close enough to be the
// likely meaning: at most half of the shorter name changed (two characters
// for short ones). Of names equally close, the one sharing the longer
// beginning wins (mqtt_user is nearer to mqtt_username than to mqtt_host).
std::optional<std::string> nearest_name(std::string_view unknown,
                                        const std::vector<std::string> &known);

}  // namespace dravink
