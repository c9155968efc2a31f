// dravink-check: reads the daemon's configuration and mapping file with the
// daemon's own readers and says, for a person or (--json) for a program,
// what the daemon would drop, replace or never be able to do.
//
// Single-threaded program; every piece below runs on its main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

struct check_result {
    std::string config_path;
    std::string csv_path;
    int csv_lines = 0;
    int accepted = 0;
    std::vector<check_finding> findings;
    std::vector<check_device> devices;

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

// The poll budget of every device, on the plan the daemon reads with; with
// merged reads also each device's plan.
void check_budget(const cfg_info &cfg, const std::vector<mapdata_entry *> &entries,
                  check_result &out);

// The result as text for a person, or as one JSON object.
void check_print_text(const check_result &r);
void check_print_json(const check_result &r);

}  // namespace dravink
