// Pieces of the mapping library shared between its own files; nothing
// outside mapping/ (tests aside) includes this.
#pragma once

#include <cstdio>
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

// A listing file opened for writing (created or truncated). A path in the
// daemon's run directory /tmp/dravink is opened only through the verified
// directory, as a regular file and never through a link (config/run_dir.h);
// null when that directory is absent or refused. Any other path is the
// configuration's choice and is opened as it is. Main thread, at start.
std::FILE *listing_open(const char *path);

// Removes a listing file: in the run directory only a regular file of the
// verified directory; elsewhere whatever the path names.
void listing_remove(const char *path);

// ASCII-only comparison for the file's names and words ("yes", "ASCII", type
// names): locale rules must not widen a match. Any thread; no state.
bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept;

}  // namespace dravink
