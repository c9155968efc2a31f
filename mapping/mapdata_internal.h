// Pieces of the mapping library shared between its own files; nothing
// outside mapping/ (tests aside) includes this.
#pragma once

#include <string_view>

#include "mapping/mapdata.h"

// Parses one CSV line (up to its terminating zero) into a zero-filled entry,
// column by column. Returns false when a column's rule drops the line; the
// entry then holds a partial parse and is to be freed.
bool mapdata_parse_line(const char *line, mapdata_entry *entry);

// Appends entry at the tail with the next id and takes ownership of it.
// Returns false, leaving the entry with the caller, when the table already
// holds MAPDATA_MAX_ENTRIES entries.
bool mapdata_append(mapdata_entry *entry);

namespace dravink {

// ASCII-only comparison for the file's names and words ("yes", "ASCII", type
// names): locale rules must not widen a match. Any thread; no state.
bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept;

}  // namespace dravink
