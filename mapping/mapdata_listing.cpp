// The three listings of the loaded table: the console listing, the map file
// and the extended map file. Their formats are read by people and by the
// router's pages, so every byte, separator and spelling is fixed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "base/owners.h"
#include "config/run_dir.h"
#include "config/safe_dir.h"
#include "mapping/csv_columns.h"
#include "mapping/mapdata.h"
#include "mapping/mapdata_internal.h"

namespace {

using dravink::file_ptr;
using enum dravink::csv_column_index;

constexpr const char *separator_line = "-----------------------------------------------\n";

void print_entry(const mapdata_entry &e) {
    std::fprintf(stderr, "%05d %16s %16s ", e.id, e.topic.c_str(), e.name.c_str());
    if (e.mbdevice.is_tcp)
        std::fprintf(stderr, "%s:%d ", e.mbdevice.ip, static_cast<int>(e.mbdevice.tcp_port));
    else
        std::fprintf(stderr, "%s:%s ", e.mbdevice.port_name, mbdevice_framing_name(e.mbdevice));
    std::fprintf(stderr, "%3d %2d %5d ", static_cast<int>(e.mbdevice.slave_id),
                 static_cast<int>(e.fc), e.address);
    if (e.count < 2)
        std::fprintf(stderr, "%1d ", e.data_length);
    else
        std::fprintf(stderr, "%1d:%d ", e.data_length, e.count);
    std::fprintf(stderr, "%21s  %21s  %12s  ", mapdata_type_listing_name(e.data_type),
                 mapdata_type_listing_name(e.mqtt_type),
                 mapdata_word_order_listing_name(e.word_order));
    std::fprintf(stderr, "%5s ", e.nibble_swap ? "ture" : "false");
    std::fprintf(stderr, "%f %f %u ", e.multiplier, e.offset, e.poll_interval);
    std::fprintf(stderr, "%3s", e.publish_on_change ? "Yes" : "No");
    std::fprintf(stderr, " %16s  %16s ", e.ext[0], e.ext[1]);
    std::fprintf(stderr, "%u %u\r\n", e.group, static_cast<unsigned>(e.group_interval));
}

void print_entry_ext(const mapdata_entry &e) {
    for (int i = 0; i < MAPDATA_EXT_COUNT - 1; ++i) std::fprintf(stderr, " %-8s ", e.ext[i]);
    std::fprintf(stderr, " %-8s\r\n", e.ext[MAPDATA_EXT_COUNT - 1]);
}

// Standard error carries the listing and standard output the separators;
// flushing both after each block keeps them in order when they share a file.
void end_block() {
    std::fflush(stderr);
    std::fputs(separator_line, stdout);
    std::fflush(stdout);
}

// The map file's fields, in its order: the device's field carries the serial
// framing, and the data types come before the word order.
constexpr int map_file_columns[] = {
    CSV_TOPIC,       CSV_NAME,       CSV_DEVICE,      CSV_UNIT,          CSV_FUNCTION,
    CSV_ADDRESS,     CSV_LENGTH,     CSV_MODBUS_TYPE, CSV_MQTT_TYPE,     CSV_WORD_ORDER,
    CSV_NIBBLE_SWAP, CSV_MULTIPLIER, CSV_OFFSET,      CSV_POLL_INTERVAL, CSV_ON_CHANGE,
    CSV_EXT1,        CSV_EXT2,       CSV_GROUP,       CSV_GROUP_INTERVAL};

// The extended map file's: the name and the ten extra values; the deadband
// and heartbeat columns are added to every line only when some entry sets
// one, so a table without them keeps the file as it always was.
constexpr int ex_map_columns[] = {CSV_NAME,     CSV_EXT1,     CSV_EXT2,     CSV_EXT3,
                                  CSV_EXT3 + 1, CSV_EXT3 + 2, CSV_EXT3 + 3, CSV_EXT3 + 4,
                                  CSV_EXT3 + 5, CSV_EXT3 + 6, CSV_EXT10};
constexpr int change_rule_columns[] = {CSV_DEADBAND, CSV_HEARTBEAT};

// Writes the columns' fields, separated by commas; continued: the line
// already holds fields, so the first one gets its comma too.
template <std::size_t N>
void write_fields(std::FILE *f, const mapdata_entry &e, const int (&columns)[N], bool continued) {
    for (int column : columns) {
        if (continued) std::fputc(',', f);
        continued = true;
        dravink::csv_columns[static_cast<std::size_t>(column)].write(f, e);
    }
}

bool any_change_rule() {
    for (const mapdata_entry *e = mapdata_head; e; e = e->next)
        if (e->deadband > 0.0 || e->heartbeat > 0) return true;
    return false;
}

}  // namespace

void mapdata_print() {
    for (const mapdata_entry *e = mapdata_head; e; e = e->next) print_entry(*e);
    std::fprintf(stderr, "total = %d\r\n", mapdata_count);
    end_block();
    for (const mapdata_entry *e = mapdata_head; e; e = e->next) print_entry_ext(*e);
    std::fprintf(stderr, "extend total = %d\r\n", mapdata_count);
    end_block();
}

std::FILE *dravink::listing_open(const char *path) {
    const char *name = run_dir_name_of(path);
    if (!name) return std::fopen(path, "w");
    const int dir = run_dir_fd();
    if (dir < 0) return nullptr;
    const int fd = safe_file_open(dir, name, O_CREAT | O_TRUNC, 0644, false);
    if (fd < 0) return nullptr;
    std::FILE *f = ::fdopen(fd, "w");
    if (!f) ::close(fd);
    return f;
}

void dravink::listing_remove(const char *path) {
    const char *name = run_dir_name_of(path);
    if (!name) {
        ::unlink(path);
        return;
    }
    const int dir = run_dir_fd();
    if (dir >= 0) safe_file_remove(dir, name);
}

void mapdata_write_map(const char *path) {
    if (!path) return;
    file_ptr file(dravink::listing_open(path));
    if (!file) return;
    for (const mapdata_entry *e = mapdata_head; e; e = e->next) {
        if (e != mapdata_head) std::fputs("\r\n", file.get());
        write_fields(file.get(), *e, map_file_columns, false);
    }
}

void mapdata_write_ex_map(const char *path) {
    if (!path) return;
    file_ptr file(dravink::listing_open(path));
    if (!file) return;
    const bool change_rules = any_change_rule();
    for (const mapdata_entry *e = mapdata_head; e; e = e->next) {
        write_fields(file.get(), *e, ex_map_columns, false);
        if (change_rules) write_fields(file.get(), *e, change_rule_columns, true);
        std::fputs("\r\n", file.get());
    }
    // An empty table still leaves one (empty) line in the file.
    if (mapdata_is_empty()) std::fputs("\r\n", file.get());
}
