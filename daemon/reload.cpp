#include "daemon/reload.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/flag_watch.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/notice.h"
#include "base/stop_request.h"
#include "config/config.h"
#include "config/ini.h"
#include "daemon/lifecycle.h"
#include "mapping/mapdata.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/topic_list.h"

namespace dravink {

namespace {

// The stop and reload signals wait while the threads are stopped and
// started: a stop then comes right after the reload instead of being lost
// in it (g_quit is cleared for the new threads), and the threads started
// meanwhile inherit the block, as at start.
class signals_held {
  public:
    signals_held() noexcept { stop_signals_block(); }
    ~signals_held() { stop_signals_unblock(); }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;
};

// Why the configuration file cannot replace the running one, or nothing.
std::optional<std::string> config_problem(const char *path) {
    if (std::optional<std::string> problem = cfg_file_problem(path))
        return std::string("configure file ") + path + ": " + *problem;
    // A file cut short while it was written, or another file entirely.
    if (ini_list_keys(INI_SECTION, path).empty())
        return std::string("configure file ") + path + ": no key in its [" + INI_SECTION +
               "] section";
    return std::nullopt;
}

bool blank(const char *line) {
    for (; *line; ++line)
        if (*line != ' ' && *line != '\t' && *line != '\r' && *line != '\n') return false;
    return true;
}

// Why the mapping file of cfg cannot replace the running table, or nothing:
// it cannot be read, or it has lines other than a heading line and blank
// ones and the daemon accepts none of them (a file saved with ';' between
// the columns, another file entirely, lines too long to read). A heading
// alone is an empty table, as at start, and without csv_file the new
// settings poll nothing, as they would at start; dravink-check judges the
// heading line alike (mapdata_heading_drop).
std::optional<std::string> mapping_problem(const cfg_info &cfg) {
    if (!cfg_given(cfg.csv_file)) return std::nullopt;
    const std::string &path = *cfg.csv_file;
    int accepted = 0;
    int last_dropped = 0;
    std::string last_reason;
    std::string why;
    const bool read = mapdata_scan_lines(
        path.c_str(),
        [&](int number, const char *line) {
            mapdata_entry entry{};
            mapdata_line_report report;
            if (mapdata_check_line(line, &entry, &report)) {
                ++accepted;
            } else if (!mapdata_heading_drop(number, report) && !blank(line)) {
                last_dropped = number;
                last_reason = report.drop.reason;
            }
            return true;
        },
        &why,
        [&](int number) {
            last_dropped = number;
            last_reason = "longer than " + std::to_string(MAPDATA_LINE_SIZE - 1) + " bytes";
        });
    if (!read) return "mapping file " + path + " " + why;
    if (accepted > 0 || last_dropped == 0) return std::nullopt;
    std::string text = "mapping file " + path + ": no line is a mapping entry";
    if (!last_reason.empty())
        text += " (line " + std::to_string(last_dropped) + ": " + last_reason + ")";
    return text;
}

}  // namespace

void daemon_reload(const daemon_options &opts) {
    const signals_held held;
    // A stop that came between the loop's end and the signals being held
    // wins over the reload.
    if (g_quit.load(std::memory_order_relaxed)) return;
    cfg_info next;
    std::vector<std::string> problems;
    std::optional<std::string> why = config_problem(opts.config_path);
    if (!why) {
        cfg_load(&next, opts.config_path, &problems);
        why = mapping_problem(next);
    }
    if (why) {
        cfg_free(&next);
        log_notice("[cfg] reload refused: " + *why + "; running on the settings loaded before");
        return;
    }

    // Everything that reads the configuration or the table stops first.
    daemon_stop_services();
    mqtt_close_for_reload();
    topic_list_free();
    mapdata_free();
    cfg_free(&g_cfg);
    g_cfg = std::move(next);

    cfg_dump(&g_cfg);
    daemon_report_config(opts.config_path, problems);
    if ((g_cfg.log != 0) != (g_log.load(std::memory_order_relaxed) != 0))
        log_notice("[cfg] log=" + std::to_string(g_cfg.log) +
                   " takes effect at the next start; logging stays as it is");
    g_log_level.store(g_cfg.log_level, std::memory_order_relaxed);
    daemon_use_settings();
    g_mb_start_polling.store(0, std::memory_order_relaxed);
    g_quit.store(0, std::memory_order_relaxed);
    flag_changed();
    daemon_start_client();
    daemon_start_services();
    log_notice(std::string("[cfg] reloaded: ") + opts.config_path + ", mapping file " +
               (cfg_given(g_cfg.csv_file) ? *g_cfg.csv_file : std::string("(none)")) + ", " +
               std::to_string(mapdata_count) + " entries");
}

}  // namespace dravink
