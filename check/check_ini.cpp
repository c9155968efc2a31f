// The configuration file's findings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"
#include "config/config_keys.h"
#include "config/ini.h"
#include "config/safe_dir.h"
#include "config/tls_mode.h"
#include "hold/spool.h"

namespace dravink {

namespace {

// The numbers outside their ranges that the loader does not report: it
// takes their default without a word, or their user does (the table's rows,
// config/config_keys.h).
void check_ranges(const char *path, const cfg_key_table &ranged, check_result &out) {
    cfg_keys_each(ranged, [&](const cfg_key &row, const std::string &key) {
        if (row.report == cfg_key_report::loader) return;
        std::int32_t v = 0;
        if (!ini_get_number(key.c_str(), &v, path) || cfg_key_takes(row, v)) return;
        out.add(check_severity::warning, "ini", cfg_key_line(row, key, v));
    });
}

// A file setting of the TLS set-up: given and readable, or why not.
void check_tls_file(const char *key, const cfg_text &value, bool required, check_result &out) {
    if (!cfg_given(value)) {
        if (required)
            out.add(check_severity::error, "ini",
                    std::string(key) +
                        " is not set: TLS is not set up and the daemon never "
                        "connects");
        return;
    }
    if (::access(value->c_str(), R_OK) != 0) {
        const int err = errno;
        out.add(check_severity::error, "ini",
                std::string(key) + " " + *value + " cannot be read: " + std::strerror(err) +
                    "; TLS is not set up and the daemon never connects");
    }
}

void check_tls(const cfg_info &cfg, check_result &out) {
    if (cfg.mqtt_ssltls_unknown) {
        out.add(check_severity::error, "ini",
                "mqtt_ssltls=" + *cfg.mqtt_ssltls_unknown + " is not a known TLS setting (" +
                    TLS_MODES_KNOWN + "): the daemon never connects");
    } else if (cfg.mqtt_ssltls == 1) {
        check_tls_file("mqtt_cafile", cfg.mqtt_cafile, true, out);
    } else if (cfg.mqtt_ssltls == 2) {
        // Without a CA file of its own the client takes the system bundle.
        if (cfg_given(cfg.mqtt_cafile)) check_tls_file("mqtt_cafile", cfg.mqtt_cafile, true, out);
        check_tls_file("mqtt_localcert", cfg.mqtt_localcert, true, out);
        check_tls_file("mqtt_localkey", cfg.mqtt_localkey, true, out);
    }
}

// A topic the daemon publishes to must not hold a wildcard: the broker
// refuses it.
void check_publish_topic(const char *key, const cfg_text &topic, check_result &out) {
    if (!cfg_given(topic)) return;
    if (topic->find_first_of("+#") != std::string::npos)
        out.add(check_severity::error, "ini",
                std::string(key) + " \"" + *topic +
                    "\" holds a wildcard: nothing can be "
                    "published there");
}

// The store-and-forward buffer: what it will do, and a directory it cannot
// use (the daemon then keeps the buffer in memory).
void check_buffer(const cfg_info &cfg, check_result &out) {
    if (!cfg_buffer_enabled(cfg)) return;
    const std::string bound = std::to_string(cfg_buffer_bound(cfg));
    if (!cfg_given(cfg.buffer_dir)) {
        out.add(check_severity::note, "ini",
                "store-and-forward: up to " + bound +
                    " messages held in memory while the broker is away (lost at a restart)");
        return;
    }
    const std::string &dir = *cfg.buffer_dir;
    // Judged as the daemon takes it, by the user running the check: a link,
    // another user's directory or one others can write is refused.
    const safe_dir taken = safe_dir_open(AT_FDCWD, dir.c_str(), /*make=*/false, 0700);
    if (taken.verdict == dir_verdict::missing) {
        out.add(check_severity::note, "ini",
                "store-and-forward: up to " + bound + " messages kept in " + dir +
                    ", which the daemon makes (mode 0700) at start");
        return;
    }
    const std::string problem = spool_dir_problem(taken);
    if (!problem.empty()) {
        out.add(check_severity::warning, "ini",
                "buffer_dir " + dir + " " + problem + ": the buffer is kept in memory");
        return;
    }
    struct stat st {};
    if (::fstat(taken.fd.get(), &st) == 0 && (st.st_mode & 077) != 0)
        out.add(check_severity::warning, "ini",
                "buffer_dir " + dir +
                    " can be read by other users: the held messages are the plant's data");
    out.add(check_severity::note, "ini",
            "store-and-forward: up to " + bound + " messages kept in " + dir +
                ", sent after a restart too");
}

}  // namespace

void check_ini(const char *config_path, const cfg_info &cfg, std::vector<std::string> problems,
               check_result &out, const cfg_key_table &ranged) {
    for (std::string &p : problems) {
        // The loader's log lines, without their tag.
        if (p.rfind("[cfg] ", 0) == 0) p.erase(0, 6);
        out.add(check_severity::warning, "ini", p);
    }
    for (const std::size_t line : ini_long_lines(config_path)) {
        std::string text = ini_long_line_text(config_path, line);
        text.erase(0, 6);  // the tag, as for the loader's lines
        out.add(check_severity::warning, "ini", text);
    }
    check_ranges(config_path, ranged, out);
    check_tls(cfg, out);
    check_publish_topic("status_topic", cfg.status_topic, out);
    check_publish_topic("write_ack_topic", cfg.write_ack_topic, out);
    check_buffer(cfg, out);
    if (!cfg_given(cfg.mqtt_host))
        out.add(check_severity::warning, "ini",
                "mqtt_host is not set: the daemon connects to no broker");
    if (!cfg.csv_file)
        out.add(check_severity::error, "ini", "csv_file is not set: nothing is polled");
}

}  // namespace dravink
