// The CSV line parser: splits one line into columns and applies each
// column's rule (mapping/csv_columns.h) to the entry. Any column may drop the
// line; a line that simply ends early is kept with the missing columns left
// at zero.
#include <string>
#include <string_view>

#include "mapping/csv_columns.h"
#include "mapping/mapdata_internal.h"

namespace {

// A field loses a line end (CR, LF or both) among its last two characters.
std::string_view without_line_end(std::string_view field) {
    for (int i = 0; i < 2 && !field.empty() && (field.back() == '\r' || field.back() == '\n'); ++i)
        field.remove_suffix(1);
    return field;
}

// The columns a ';' line must have to be taken for one: up to the function
// code, so that a topic holding a ';' or two is not.
constexpr int SEMICOLON_FIELDS_MIN = dravink::CSV_FUNCTION + 1;

}  // namespace

bool mapdata_semicolon_line(const char *line) noexcept {
    bool quoted = false;
    int semicolons = 0;
    for (const char *p = line; *p != '\0'; ++p) {
        if (*p == '"') quoted = !quoted;
        if (quoted) continue;
        if (*p == ',') return false;
        if (*p == ';') ++semicolons;
    }
    return semicolons + 1 >= SEMICOLON_FIELDS_MIN;
}

bool mapdata_parse_line(const char *line, mapdata_entry *entry) {
    return mapdata_check_line(line, entry, nullptr);
}

bool mapdata_check_line(const char *line, mapdata_entry *entry, mapdata_line_report *report) {
    if (mapdata_semicolon_line(line)) {
        if (report)
            report->drop = {dravink::CSV_TOPIC, std::string(without_line_end(line)),
                            MAPDATA_SEMICOLON_REASON};
        return false;
    }
    const char *p = line;
    for (const dravink::csv_column &column : dravink::csv_columns) {
        // A comma inside double quotes does not end the field; the quotes
        // stay part of it.
        const char *start = p;
        bool quoted = false;
        while (*p != '\0' && (quoted || *p != ',')) {
            if (*p == '"') quoted = !quoted;
            ++p;
        }
        const std::string_view field =
            without_line_end(std::string_view(start, static_cast<std::size_t>(p - start)));
        if (!column.apply(column, field, *entry)) {
            if (report)
                report->drop = {column.index, std::string(field),
                                dravink::csv_reason(column, field, *entry)};
            return false;
        }
        if (report && column.as_written && !column.as_written(column, field))
            report->defaults.push_back(
                {column.index, std::string(field), dravink::csv_reason(column, field, *entry)});
        if (*p != ',') return true;
        ++p;
    }
    return true;
}
