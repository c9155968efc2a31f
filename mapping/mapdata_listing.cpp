// The three listings of the loaded table: the console listing, the map file
// and the extended map file. Their formats are read by people and by the
// router's pages, so every byte, separator and spelling is fixed.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <memory>

#include "base/owners.h"
#include "config/run_dir.h"
#include "config/safe_dir.h"
#include "mapping/mapdata.h"
#include "mapping/mapdata_internal.h"

namespace {

using dravink::file_ptr;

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

void write_map_line(std::FILE *f, const mapdata_entry &e) {
    std::fprintf(f, "%s,%s,", e.topic.c_str(), e.name.c_str());
    if (e.mbdevice.is_tcp)
        std::fprintf(f, "%s:%d,", e.mbdevice.ip, static_cast<int>(e.mbdevice.tcp_port));
    else
        std::fprintf(f, "%s:%s,", e.mbdevice.port_name, mbdevice_framing_name(e.mbdevice));
    std::fprintf(f, "%d,%d,%d,", static_cast<int>(e.mbdevice.slave_id), static_cast<int>(e.fc),
                 e.address);
    if (e.count >= 2)
        std::fprintf(f, "%d:%d,", e.data_length, e.count);
    else
        std::fprintf(f, "%d,", e.data_length);
    std::fprintf(f, "%s,%s,%s,%s,", mapdata_type_listing_name(e.data_type),
                 mapdata_type_listing_name(e.mqtt_type),
                 mapdata_word_order_listing_name(e.word_order), e.nibble_swap ? "True" : "False");
    std::fprintf(f, "%f,%f,%u,%s,", e.multiplier, e.offset, e.poll_interval,
                 e.publish_on_change ? "Yes" : "No");
    std::fprintf(f, "%s,%s,%u,%u", e.ext[0], e.ext[1], e.group,
                 static_cast<unsigned>(e.group_interval));
}

// The deadband and heartbeat columns are added to every line only when some
// entry sets one, so a table without them keeps the file as it always was.
bool any_change_rule() {
    for (const mapdata_entry *e = mapdata_head; e; e = e->next)
        if (e->deadband > 0.0 || e->heartbeat > 0) return true;
    return false;
}

// ",<deadband>,<heartbeat>": the deadband in the shortest form that reads
// back as the same number ("0.5", "2", "1e-05").
void write_change_rule(std::FILE *f, const mapdata_entry &e) {
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, e.deadband);
    *r.ptr = '\0';
    std::fprintf(f, ",%s,%u", text, e.heartbeat);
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
        write_map_line(file.get(), *e);
    }
}

void mapdata_write_ex_map(const char *path) {
    if (!path) return;
    file_ptr file(dravink::listing_open(path));
    if (!file) return;
    const bool change_rules = any_change_rule();
    for (const mapdata_entry *e = mapdata_head; e; e = e->next) {
        std::fputs(e->name.c_str(), file.get());
        for (int i = 0; i < MAPDATA_EXT_COUNT; ++i) {
            std::fputc(',', file.get());
            std::fputs(e->ext[i], file.get());
        }
        if (change_rules) write_change_rule(file.get(), *e);
        std::fputs("\r\n", file.get());
    }
    // An empty table still leaves one (empty) line in the file.
    if (mapdata_is_empty()) std::fputs("\r\n", file.get());
}
