// Reading the CSV mapping file into the table, line by line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/log.h"
#include "base/notice.h"
#include "base/owners.h"
#include "config/input_file.h"
#include "mapping/mapdata_internal.h"

namespace {

using dravink::file_ptr;

// A file that is there but cannot be read as a mapping file: said in the
// log, and on stderr when logging is off, since the table stays empty.
void report_unreadable(const char *path, const input_status &st) {
    const std::string why = input_describe(st);
    if (g_log.load(std::memory_order_relaxed)) {
        DLOG_ERROR("[csv] %s %s: no mapping entries loaded", path, why.c_str());
    } else {
        std::fprintf(stderr, "[csv] %s %s: no mapping entries loaded\n", path, why.c_str());
        std::fflush(stderr);
    }
}

// Opens the mapping file: only a regular file of bounded size, without
// blocking; null (reported unless it simply cannot be opened) otherwise.
file_ptr open_mapping(const char *path) {
    input_status st;
    file_ptr file(input_open(path, &st));
    if (!file) {
        if (st.problem != input_problem::cannot_open) report_unreadable(path, st);
        return nullptr;
    }
    char head[2];
    const std::size_t n = std::fread(head, 1, sizeof head, file.get());
    if (input_looks_utf16(std::string_view(head, n))) {
        st.problem = input_problem::utf16;
        report_unreadable(path, st);
        return nullptr;
    }
    std::rewind(file.get());
    return file;
}

// The text of the first line without a UTF-8 byte-order mark (spreadsheet
// programs write one), so that its first column is the topic as written.
const char *without_bom(const char *line) {
    return std::strncmp(line, UTF8_BOM.data(), UTF8_BOM.size()) == 0 ? line + UTF8_BOM.size()
                                                                     : line;
}

// What the reading of one line found.
enum class line_end { none, line, too_long };

// Reads one line into buf (zero-filled before, so the text is terminated):
// at most MAPDATA_LINE_SIZE - 1 bytes before its line feed, which is kept
// when it fits. A longer line is read to its end and not kept: too_long.
line_end read_line(std::FILE *file, char (&buf)[MAPDATA_LINE_SIZE]) {
    std::size_t n = 0;
    int c = 0;
    while (n < MAPDATA_LINE_SIZE - 1) {
        if ((c = getc_unlocked(file)) == EOF) return n == 0 ? line_end::none : line_end::line;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') return line_end::line;
    }
    // The buffer is full: the line fits only when it ends right here.
    c = getc_unlocked(file);
    if (c == EOF || c == '\n') return line_end::line;
    while ((c = getc_unlocked(file)) != EOF && c != '\n') {
    }
    return line_end::too_long;
}

// Reads the file line by line as the table is read: a line longer than the
// buffer's MAPDATA_LINE_SIZE - 1 bytes (its line feed aside) is dropped whole,
// reported by on_long(number), and no part of it is parsed; a NUL byte ends
// the line for the parser. Calls on_line(number, text) until it returns false.
template <class F, class L>
void each_line(std::FILE *file, F on_line, L on_long) {
    char line[MAPDATA_LINE_SIZE] = {};
    int lines = 0;
    for (line_end end; (end = read_line(file, line)) != line_end::none;) {
        const char *text = lines == 0 ? without_bom(line) : line;
        if (lines < INT32_MAX) ++lines;
        if (end == line_end::too_long) {
            on_long(lines);
        } else if (!on_line(lines, text)) {
            break;
        }
        std::memset(line, 0, sizeof line);
    }
}

}  // namespace

bool mapdata_scan_lines(const char *path, const std::function<bool(int, const char *)> &on_line,
                        std::string *why, const std::function<void(int)> &on_long) {
    input_status st;
    file_ptr file(path ? input_open(path, &st) : nullptr);
    if (file) {
        char head[2];
        const std::size_t n = std::fread(head, 1, sizeof head, file.get());
        if (input_looks_utf16(std::string_view(head, n))) {
            st.problem = input_problem::utf16;
            file.reset();
        } else {
            std::rewind(file.get());
        }
    }
    if (!file) {
        if (why) *why = path ? input_describe(st) : "no file name";
        return false;
    }
    each_line(file.get(), on_line, [&](int number) {
        if (on_long) on_long(number);
    });
    return true;
}

void do_readcsv(const char *path) {
    if (!path) return;
    const file_ptr file = open_mapping(path);
    if (!file) return;

    int lines = 0;
    int active = 0;
    int left_out = 0;   // good lines beyond the table's size
    int semicolon = 0;  // lines written with ';' between their columns
    int first_semicolon = 0;
    each_line(
        file.get(),
        [&](int number, const char *text) {
            lines = number;
            if (mapdata_semicolon_line(text)) {
                if (semicolon++ == 0) first_semicolon = number;
                return true;
            }
            std::unique_ptr<mapdata_entry> entry(new (std::nothrow) mapdata_entry{});
            if (!entry) return false;
            if (mapdata_parse_line(text, entry.get())) {
                if (!mapdata_size_storage(*entry)) return false;
                if (mapdata_append(entry.get())) {
                    static_cast<void>(entry.release());  // the table owns it now
                    ++active;
                } else if (left_out < INT32_MAX) {
                    ++left_out;
                }
            }
            return true;
        },
        [&](int number) {
            lines = number;
            log_notice("[csv] line " + std::to_string(number) + " of " + path + " is longer than " +
                       std::to_string(MAPDATA_LINE_SIZE - 1) + " bytes: it is dropped");
        });
    // Said once for the file: such a file has the separator on every line.
    if (semicolon > 0)
        log_notice(std::string("[csv] ") + path + ": " + MAPDATA_SEMICOLON_REASON + ": " +
                   std::to_string(semicolon) + (semicolon == 1 ? " line" : " lines") +
                   " dropped, the first line " + std::to_string(first_semicolon));
    DLOG_WARN("[csv] line=%d, active=%d", lines, active);
    if (left_out > 0)
        DLOG_WARN("[csv] %d good lines left out: the table holds %d entries", left_out,
                  MAPDATA_MAX_ENTRIES);
}
