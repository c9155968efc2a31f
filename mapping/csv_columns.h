// The columns of the mapping file, one row each: its number, its name, its
// rule, the range and default of a number, why a value drops the line or is
// replaced by the default, and how the map files write it. The line parser
// (mapping/mapdata_csv.cpp), the map files (mapping/mapdata_listing.cpp) and
// dravink-check read this one table; none of them spells a column's rule or
// range itself.
//
// A constant table; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "mapping/mapdata.h"

namespace dravink {

// The column numbers, from 0. Columns 30 and later are ignored.
enum csv_column_index : int {
    CSV_TOPIC,
    CSV_NAME,
    CSV_DEVICE,
    CSV_PORT,  // the TCP port, or the serial framing
    CSV_UNIT,
    CSV_FUNCTION,
    CSV_ADDRESS,
    CSV_LENGTH,
    CSV_MODBUS_TYPE,
    CSV_WORD_ORDER,
    CSV_NIBBLE_SWAP,
    CSV_MQTT_TYPE,
    CSV_MULTIPLIER,
    CSV_OFFSET,
    CSV_POLL_INTERVAL,
    CSV_ON_CHANGE,
    CSV_EXT1,
    CSV_EXT2,
    CSV_GROUP,
    CSV_GROUP_INTERVAL,
    CSV_EXT3,
    CSV_EXT10 = CSV_EXT3 + 7,
    CSV_DEADBAND,
    CSV_HEARTBEAT,
    CSV_COLUMNS
};

struct csv_column {
    int index;
    const char *name;
    // The rule: applies the field (line end removed) to the entry, whose
    // earlier columns are set; false drops the line.
    bool (*apply)(const csv_column &self, std::string_view field, mapdata_entry &entry);
    // A number's range, and what a field outside it gives (a column that
    // replaces bad values) or nothing (one that drops the line).
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint32_t fallback = 0;
    // Why the column dropped a line or replaced a value; "{low}", "{high}"
    // and "{default}" stand for the numbers above. Null: "refused".
    const char *reason = nullptr;
    // The reason when it depends on the field (the length); null otherwise.
    const char *(*reason_for)(std::string_view field, const mapdata_entry &entry) = nullptr;
    // A column that replaces bad values: whether the field was taken as
    // written. Null for the others.
    bool (*as_written)(const csv_column &self, std::string_view field) = nullptr;
    // The accepted name nearest to a field the column does not know, which
    // the reason then names; null for columns of numbers and free text.
    std::optional<std::string> (*nearest)(std::string_view field) = nullptr;
    // How the map files write the column's value. Null for the serial
    // framing, which the device's field carries.
    void (*write)(std::FILE *out, const mapdata_entry &entry) = nullptr;
};

// The table, by column number.
extern const std::array<csv_column, CSV_COLUMNS> csv_columns;

// Why column dropped the line at field, or why it replaced the value it
// kept (a column with as_written, when that said no), with the field and
// the column's numbers put in, and the nearest accepted name
// (" (did you mean \"Unsigned Integer\"?)") of a column that has one for
// the field.
std::string csv_reason(const csv_column &column, std::string_view field,
                       const mapdata_entry &entry);

}  // namespace dravink
