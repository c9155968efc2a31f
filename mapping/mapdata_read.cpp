// Reading the CSV mapping file into the table, line by line.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/log.h"
#include "base/owners.h"
#include "mapping/mapdata_internal.h"

namespace {

using dravink::file_ptr;

// fopen succeeds on a directory and only the first read fails; a directory
// is treated like a file that cannot be opened.
bool is_directory(std::FILE *f) {
    struct stat st {};
    return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void do_readcsv(const char *path) {
    if (!path) return;
    file_ptr file(std::fopen(path, "r"));
    if (!file || is_directory(file.get())) return;

    // A line longer than the buffer arrives in pieces, each parsed as a line
    // of its own; a NUL byte ends the line for the parser.
    char line[MAPDATA_LINE_SIZE] = {};
    int lines = 0;
    int active = 0;
    while (std::fgets(line, sizeof line, file.get())) {
        if (lines < INT32_MAX) ++lines;
        std::unique_ptr<mapdata_entry> entry(new (std::nothrow) mapdata_entry{});
        if (!entry) break;
        if (mapdata_parse_line(line, entry.get()) && mapdata_append(entry.get())) {
            static_cast<void>(entry.release());  // the table owns it now
            ++active;
        }
        std::memset(line, 0, sizeof line);
    }
    DLOG("[csv] line=%d, active=%d", lines, active);
}
