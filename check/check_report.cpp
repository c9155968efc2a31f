// The checker's result and its two forms: text for a person, JSON for a
// program.
#include <jansson.h>

#include <algorithm>
#include <cstdio>

#include "base/json_owner.h"
#include "check/check.h"

namespace dravink {

// Findings keep the order in which the checks add them, and both reports print them in that order.
// The braced list puts line and column ahead of value and message, unlike the parameters; area,
// value and message are all strings, so swapping two of them would still compile.
void check_result::add(check_severity s, std::string area, std::string message, int line,
                       int column, std::string value) {
    findings.push_back({s, std::move(area), line, column, std::move(value), std::move(message)});
}

// Counted afresh from findings on each call, so the totals cannot drift from the list.
int check_result::errors() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(), [](const auto &f) {
        return f.severity == check_severity::error;
    }));
}

int check_result::warnings() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(), [](const auto &f) {
        return f.severity == check_severity::warning;
    }));
}

// The worst severity decides: one error among three warnings gives 2, warnings alone give 1, and
// notes alone or no findings give 0.
int check_result::exit_status() const {
    return errors() > 0 ? 2 : warnings() > 0 ? 1 : 0;
}

namespace {

const char *severity_name(check_severity s) {
    switch (s) {
        case check_severity::note:
            return "note";
        case check_severity::warning:
            return "warning";
        case check_severity::error:
            return "error";
    }
    // Reached only by a value outside the enumerators; an empty string keeps the result valid for
    // "%s" and json_string.
    return "";
}

// A line above 0 places the finding in the mapping file, as in "error: map.csv:12 column 3 "x":
// ..."; otherwise the area stands in its place, as in "warning: [ini] ...". Column 0 is a real
// column, so only a negative one means none, and the column is looked at only when there is a
// line.
void print_finding(const check_result &r, const check_finding &f) {
    std::printf("%s: ", severity_name(f.severity));
    if (f.line > 0) {
        std::printf("%s:%d", r.csv_path.c_str(), f.line);
        if (f.column >= 0) std::printf(" column %d \"%s\"", f.column, f.value.c_str());
        std::printf(": ");
    } else {
        std::printf("[%s] ", f.area.c_str());
    }
    std::printf("%s\n", f.message.c_str());
}

// Text the JSON library takes: a file's bytes need not be UTF-8.
json_t *text_json(const std::string &s) {
    // json_stringn returns null for bytes that are not UTF-8, which leads to the fallback below.
    json_t *t = json_stringn(s.data(), s.size());
    if (t) return t;
    std::string clean;
    for (const char c : s) clean += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
    return json_stringn(clean.data(), clean.size());
}

}  // namespace

void check_print_text(const check_result &r) {
    std::printf("dravink-check: %s\n", r.config_path.c_str());
    for (const check_finding &f : r.findings) print_finding(r, f);
    if (!r.csv_path.empty())
        std::printf("mapping file %s: %d lines, %d entries accepted\n", r.csv_path.c_str(),
                    r.csv_lines, r.accepted);
    for (const check_device &d : r.devices) {
        std::printf("device %s: %d entries, %d polled", d.label.c_str(), d.entries, d.read_entries);
        // The rates are printed only for a device with polled entries; the JSON form writes them
        // regardless.
        if (d.read_entries > 0)
            std::printf(", %.2f requests/s asked, about %.2f/s possible (%s)", d.demand, d.capacity,
                        d.assumption.c_str());
        std::printf("\n");
        if (d.plan)
            std::printf(
                "device %s: a cycle of every entry takes %d requests alone (%.1f ms of line "
                "time), %d merged (%.1f ms)\n",
                d.label.c_str(), d.plan->requests_alone, d.plan->line_ms_alone,
                d.plan->requests_merged, d.plan->line_ms_merged);
    }
    if (r.probe) probe_print_text(*r.probe);
    std::printf("%d errors, %d warnings\n", r.errors(), r.warnings());
    // Output to a pipe or a file is buffered, so the report is pushed out before returning.
    std::fflush(stdout);
}

void check_print_json(const check_result &r) {
    // root is the one owner here. Each _new call below takes over the reference it is given, even
    // when it fails, so the raw json_t pointers need no release once they are attached.
    json_ptr root(json_object());
    json_object_set_new(root.get(), "config", text_json(r.config_path));
    // A null, not an empty string, tells a program that there was no mapping file.
    json_object_set_new(root.get(), "csv",
                        r.csv_path.empty() ? json_null() : text_json(r.csv_path));
    json_object_set_new(root.get(), "csv_lines", json_integer(r.csv_lines));
    json_object_set_new(root.get(), "accepted", json_integer(r.accepted));
    json_t *findings = json_array();
    for (const check_finding &f : r.findings) {
        json_t *o = json_object();
        json_object_set_new(o, "severity", json_string(severity_name(f.severity)));
        // The area skips text_json, so it has to be UTF-8, as "ini" and "topics" are; json_string
        // would return null for other bytes and the key would be missing.
        json_object_set_new(o, "area", json_string(f.area.c_str()));
        json_object_set_new(o, "line", f.line > 0 ? json_integer(f.line) : json_null());
        json_object_set_new(o, "column", f.column >= 0 ? json_integer(f.column) : json_null());
        // The value goes with the column: an empty field that was found is "", while a finding
        // without a column has null.
        json_object_set_new(o, "value", f.column >= 0 ? text_json(f.value) : json_null());
        json_object_set_new(o, "message", text_json(f.message));
        json_array_append_new(findings, o);
    }
    json_object_set_new(root.get(), "findings", findings);
    json_t *devices = json_array();
    for (const check_device &d : r.devices) {
        json_t *o = json_object();
        json_object_set_new(o, "device", text_json(d.label));
        json_object_set_new(o, "entries", json_integer(d.entries));
        json_object_set_new(o, "polled", json_integer(d.read_entries));
        // json_real refuses NaN and infinity by returning null, and the key is then left out; this
        // holds for the other reals here too.
        json_object_set_new(o, "requests_per_s", json_real(d.demand));
        json_object_set_new(o, "capacity_per_s", json_real(d.capacity));
        json_object_set_new(o, "assumption", text_json(d.assumption));
        // Without a plan the key is absent rather than null, and the same goes for "probe" below.
        if (d.plan) {
            json_t *plan = json_object();
            json_object_set_new(plan, "requests_alone", json_integer(d.plan->requests_alone));
            json_object_set_new(plan, "line_ms_alone", json_real(d.plan->line_ms_alone));
            json_object_set_new(plan, "requests_merged", json_integer(d.plan->requests_merged));
            json_object_set_new(plan, "line_ms_merged", json_real(d.plan->line_ms_merged));
            json_object_set_new(o, "plan", plan);
        }
        json_array_append_new(devices, o);
    }
    json_object_set_new(root.get(), "devices", devices);
    if (r.probe) json_object_set_new(root.get(), "probe", probe_json(*r.probe));
    json_object_set_new(root.get(), "errors", json_integer(r.errors()));
    json_object_set_new(root.get(), "warnings", json_integer(r.warnings()));
    const json_text_ptr text(json_dumps(root.get(), JSON_INDENT(2)));
    if (text) std::printf("%s\n", text.get());
    std::fflush(stdout);
}

}  // namespace dravink
