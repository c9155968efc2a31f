// The mapping file's findings, line by line, with the daemon's own parser.
#include <charconv>
#include <memory>
#include <new>
#include <string>

#include "check/check.h"
#include "mapping/csv_columns.h"

namespace dravink {

namespace {

std::string line_prefix_reason(const mapdata_column_note &n) {
    return std::string(n.reason) + "; the line is dropped";
}

// An accepted line that can never do anything: no function code at all
// (an empty line, a line that ends before column 5).
bool idle_entry(const mapdata_entry &e) {
    return e.fc == 0;
}

std::string deadband_text(double deadband) {
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, deadband);
    return std::string(text, r.ptr);
}

// Why a deadband or heartbeat the entry has cannot act; null when it can.
const char *change_rule_idle(const mapdata_entry &e) {
    if (e.fc < 1 || e.fc > 4) return "the entry is written, never read";
    if (!e.publish_on_change)
        return "publish on change (column 15) is off: every read is published";
    return nullptr;
}

// What columns 28 and 29 make of an accepted entry: what they do, or why
// they cannot do anything.
void explain_change_rules(const mapdata_entry &e, int number, check_result &out) {
    const char *idle = change_rule_idle(e);
    if (e.deadband > 0.0) {
        const std::string value = deadband_text(e.deadband);
        if (idle)
            out.add(check_severity::warning, "csv",
                    std::string("the deadband does nothing: ") + idle, number, CSV_DEADBAND, value);
        else if (!mapdata_numeric_type(e.mqtt_type))
            out.add(check_severity::warning, "csv",
                    "the deadband does nothing on a Boolean or String value: every change is "
                    "published",
                    number, CSV_DEADBAND, value);
        else
            out.add(check_severity::note, "csv",
                    "a new value is published only when it moved by " + value +
                        " or more from the value last published" +
                        (e.count > 1 ? " (an array: when any element did)" : ""),
                    number, CSV_DEADBAND, value);
    }
    if (e.heartbeat > 0) {
        const std::string value = std::to_string(e.heartbeat);
        if (idle)
            out.add(check_severity::warning, "csv",
                    std::string("the heartbeat does nothing: ") + idle, number, CSV_HEARTBEAT,
                    value);
        else
            out.add(check_severity::note, "csv",
                    "the value is published again, changed or not, at the first read after " +
                        value + " s without a message",
                    number, CSV_HEARTBEAT, value);
    }
}

}  // namespace

void check_csv(const cfg_info &cfg, check_result &out, std::vector<mapdata_entry *> &entries) {
    if (!cfg_given(cfg.csv_file)) return;
    out.csv_path = *cfg.csv_file;
    int beyond = 0;
    bool change_rules = false;
    bool dropped = false;  // a line other than a heading line was dropped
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
                const bool heading = mapdata_heading_drop(number, report);
                dropped = dropped || !heading;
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
            explain_change_rules(*entry, number, out);
            change_rules = change_rules || entry->deadband > 0.0 || entry->heartbeat > 0;
            if (idle_entry(*entry))
                out.add(check_severity::warning, "csv",
                        "no function code: the entry is never read or written", number);
            entry->id = static_cast<std::int32_t>(entries.size());
            out.entry_lines.push_back(number);
            entries.push_back(entry.release());
            return true;
        },
        &why,
        [&](int number) {
            out.csv_lines = number;
            dropped = true;
            out.add(check_severity::error, "csv",
                    "the line is longer than " + std::to_string(MAPDATA_LINE_SIZE - 1) +
                        " bytes; the line is dropped",
                    number);
        });
    if (!read) {
        out.add(check_severity::error, "csv",
                "mapping file " + *cfg.csv_file + " " + why + ": nothing is polled");
        return;
    }
    out.accepted = static_cast<int>(entries.size());
    if (change_rules && cfg.cust_msg_enable)
        out.add(check_severity::warning, "csv",
                "cust_msg_enable is set: deadbands and heartbeats (columns 28 and 29) act on the "
                "JSON messages only, which custom messages replace");
    // A file of its heading line alone (as installed) is a table left empty
    // on purpose; one whose lines are all dropped is not.
    if (entries.empty() && dropped)
        out.add(check_severity::error, "csv", "no line of the mapping file is accepted");
    else if (entries.empty())
        out.add(check_severity::note, "csv",
                "the mapping file holds no entry (a heading line at most): nothing is polled");
}

}  // namespace dravink
