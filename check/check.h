// dravink-check: reads the daemon's configuration and mapping file with the
// daemon's own readers and says, for a person or (--json) for a program,
// what the daemon would drop, replace or never be able to do.
//
// Single-threaded program; every piece below runs on its main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_owner.h"
#include "check/probe_values.h"
#include "config/config.h"
#include "mapping/mapdata.h"

namespace dravink {

// A note changes nothing the daemon does wrong (a heading line, dropped as
// meant) and leaves the exit status alone.
enum class check_severity { note, warning, error };

// One thing found. line and column are 0 when they do not apply (INI
// findings have no line: the reader does not keep them).
struct check_finding {
    check_severity severity = check_severity::warning;
    std::string area;  // "ini", "csv", "topics", "budget"
    int line = 0;      // CSV line, from 1
    int column = -1;   // CSV column, from 0; -1: none
    std::string value;
    std::string message;
};

// With merged reads: one cycle in which every polled entry is due, as
// requests read alone and as the merged plan gives them, with the line time
// each takes.
struct check_plan {
    int requests_alone = 0;
    double line_ms_alone = 0.0;
    int requests_merged = 0;
    double line_ms_merged = 0.0;
};

// What the mapping file holds per device, with the poll budget.
struct check_device {
    std::string label;               // "<ip>:<port>" or the port name
    int entries = 0;                 // accepted entries
    int read_entries = 0;            // of them polled (function codes 1 to 4)
    double demand = 0.0;             // requests per second the poll intervals ask for
    double capacity = 0.0;           // requests per second the link can carry
    std::string assumption;          // how capacity was reckoned
    std::optional<check_plan> plan;  // with mb_merge_gap only
};

// --probe: one value read from a device (an entry's single value, or one
// element of an array entry), how it decodes and how it is published.
struct probe_value {
    std::vector<std::uint16_t> registers;  // as read, R0 first (function codes 3, 4)
    std::vector<std::uint8_t> bits;        // function codes 1, 2
    std::vector<probe_layout> layouts;     // numbers of 1, 2 or 4 registers
    std::vector<probe_text> texts;         // String
    // What the daemon would publish: the value member, or the array's
    // element; null when the message would have none.
    json_ptr published;
    unsigned flags = 0;  // of the configured decoding and of what is published
    // When flags are set: the word orders whose decoding in the configured
    // type looks right.
    std::vector<std::int32_t> plausible;
};

struct probe_entry {
    int line = 0;  // in the mapping file
    const mapdata_entry *entry = nullptr;
    std::string device;  // the device's label
    int read_fc = 0;     // the read function code used (a written entry's own register)
    std::string error;   // not read: why
    std::vector<probe_value> values;
};

struct probe_device {
    std::string label;
    int entries = 0;  // entries of the device
    int read = 0;     // of them read
    double seconds = 0.0;
    std::string error;  // the device could not be used at all: why
};

struct probe_report {
    double time_limit_s = 0.0;
    std::vector<probe_device> devices;
    std::vector<probe_entry> entries;
};

struct check_result {
    std::string config_path;
    std::string csv_path;
    int csv_lines = 0;
    int accepted = 0;
    // The mapping file's line of each accepted entry, by entry id.
    std::vector<int> entry_lines;
    std::vector<check_finding> findings;
    std::vector<check_device> devices;
    std::optional<probe_report> probe;  // with --probe

    void add(check_severity s, std::string area, std::string message, int line = 0, int column = -1,
             std::string value = {});
    int errors() const;
    int warnings() const;
    // 0 clean, 1 warnings only, 2 errors.
    int exit_status() const;
};

// The INI file's findings: the loader's own problems (unknown keys with the
// nearest known one, replaced values), numbers outside their range that keep
// a default silently, TLS files that are missing or unreadable, settings
// without which the daemon does nothing.
// problems: what cfg_load said about the file; ranged: the table of ranged
// keys cfg_load was given.
void check_ini(const char *config_path, const cfg_info &cfg, std::vector<std::string> problems,
               check_result &out, const cfg_key_table &ranged = cfg_keys);

// Reads the CSV file named by cfg line by line with the daemon's parser and
// adds each dropped line (column, value, reason), each field replaced by a
// default, the lines beyond the table's size; appends the accepted entries
// (owned by the caller, freed with delete) to entries.
void check_csv(const cfg_info &cfg, check_result &out, std::vector<mapdata_entry *> &entries);

// Sparkplug B: the node's name, ids the daemon changes, keys that do nothing
// without sparkplug_group_id, settings that do not go with it.
void check_sparkplug(const cfg_info &cfg, check_result &out);

// Topics: writable entries a write request reaches only after another entry
// (never written), read-only and writable entries sharing a topic, writable
// topics no message can match.
void check_topics(const cfg_info &cfg, const std::vector<mapdata_entry *> &entries,
                  check_result &out);

// A device as the report names it: "<ip>:<port>", or the serial port's name.
std::string check_device_label(const mbdevice &d);

// The poll budget of every device, on the plan the daemon reads with; with
// merged reads also each device's plan.
void check_budget(const cfg_info &cfg, const std::vector<mapdata_entry *> &entries,
                  check_result &out);

// --probe: reads every entry once from its device, with the daemon's Modbus
// master and the device settings its engine uses (line settings, unit
// address, response time-out, pauses), read function codes only: a written
// entry's own register or coils are read with function code 3 or 1. Each
// device gets at most time_limit_s seconds (a request's time-out is cut to
// what is left); entries left then are reported unread. Sets out.probe and
// adds a finding for each device that cannot be reached (error), each read
// entry that is refused or not answered (error; a note for a written
// entry), each entry whose configured decoding looks implausible (warning).
void check_probe(const cfg_info &cfg, const std::vector<mapdata_entry *> &entries,
                 check_result &out, double time_limit_s);

// "plausible in None, Quad Word (230.100006)": the word orders of
// v.plausible with the first one's reading; empty when there are none.
std::string probe_plausible_text(const mapdata_entry &e, const probe_value &v);

// The result as text for a person, or as one JSON object.
void check_print_text(const check_result &r);
void check_print_json(const check_result &r);

// Their --probe parts: the text after the findings, and the member "probe"
// (a new reference).
void probe_print_text(const probe_report &r);
json_t *probe_json(const probe_report &r);

}  // namespace dravink
