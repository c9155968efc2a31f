// The mapping file's findings, line by line, with the daemon's own parser.
#include <memory>
#include <new>
#include <string>

#include "daemon/check.h"

namespace dravink {

namespace {

// For drops only: the defaults a line gets are reported with their bare reason, because that line
// is kept.
std::string line_prefix_reason(const mapdata_column_note &n) {
    return std::string(n.reason) + "; the line is dropped";
}

// An accepted line that can never do anything: no function code at all
// (an empty line, a line that ends before column 5).
bool idle_entry(const mapdata_entry &e) {
    // This only earns a warning. The entry still takes a place in the table and an id like any
    // other accepted line.
    return e.fc == 0;
}

}  // namespace

void check_csv(const cfg_info &cfg, check_result &out, std::vector<mapdata_entry *> &entries) {
    if (!cfg_given(cfg.csv_file)) return;
    out.csv_path = *cfg.csv_file;
    int beyond = 0;
    std::string why;
    const bool read = mapdata_scan_lines(
        cfg.csv_file->c_str(),
        [&](int number, const char *text) {
            out.csv_lines = number;
            std::unique_ptr<mapdata_entry> entry(new (std::nothrow) mapdata_entry{});
            if (!entry) return false;
            mapdata_line_report report;
            const bool accepted = mapdata_check_line(text, entry.get(), &report);
            if (!accepted) {
                // A heading line is dropped this way, and meant to be.
                const bool heading = number == 1 && report.drop.column == 2;
                out.add(heading ? check_severity::note : check_severity::error, "csv",
                        line_prefix_reason(report.drop) + (heading ? " (a heading line?)" : ""),
                        number, report.drop.column, report.drop.value);
                return true;
            }
            for (const mapdata_column_note &n : report.defaults)
                out.add(check_severity::warning, "csv", n.reason, number, n.column, n.value);
            if (static_cast<int>(entries.size()) >= MAPDATA_MAX_ENTRIES) {
                ++beyond;
                out.add(check_severity::warning, "csv",
                        "beyond the table's " + std::to_string(MAPDATA_MAX_ENTRIES) +
                            " entries: the line is left out",
                        number);
                return true;
            }
            if (idle_entry(*entry))
                out.add(check_severity::warning, "csv",
                        "no function code: the entry is never read or written", number);
            entry->id = static_cast<std::int32_t>(entries.size());
            entries.push_back(entry.release());
            return true;
        },
        &why);
    if (!read) {
        out.add(check_severity::error, "csv",
                "mapping file " + *cfg.csv_file + " " + why + ": nothing is polled");
        return;
    }
    out.accepted = static_cast<int>(entries.size());
    if (entries.empty())
        out.add(check_severity::error, "csv", "no line of the mapping file is accepted");
}

}  // namespace dravink
