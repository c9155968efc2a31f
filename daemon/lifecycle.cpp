#include "daemon/lifecycle.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/flag_watch.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/notice.h"
#include "base/paths.h"
#include "base/stop_request.h"
#include "config/config.h"
#include "config/ini.h"
#include "config/run_dir.h"
#include "config/safe_dir.h"
#include "custom/customize_callback.h"
#include "custom/customize_task.h"
#include "directmethods/command_line.h"
#include "directmethods/direct_methods.h"
#include "engine/mbengine.h"
#include "engine/mbwrite_outcome.h"
#include "engine/publish_hooks.h"
#include "mapping/mapdata.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/topic_list.h"
#include "publish/deadband.h"
#include "publish/group_message.h"
#include "publish/publish_message.h"
#include "sparkplug/sparkplug.h"
#include "status/status_task.h"
#include "write/dispatch.h"
#include "write/write_ack.h"

namespace dravink {

namespace {

// The largest inbound message a feature in use can take: a JSON write
// request or, with custom messages, an inbound template's payload; with
// direct methods, a script's argument if that is longer. Set at start on the
// main thread, read there (in the network loop) afterwards.
std::size_t inbound_max = WRITE_REQUEST_MAX;

std::size_t inbound_bound(const cfg_info &cfg) {
    std::size_t most = cfg.cust_msg_enable ? CUSTOM_PAYLOAD_MAX : WRITE_REQUEST_MAX;
    if (cfg.direct_method_enable) most = std::max(most, direct_methods_payload_max());
    return most;
}

// The run directory, made when logging is on as the log set-up always made
// it. One that another user could steer is said once, here: the log cannot
// say it, it would be in that directory.
void take_run_dir() {
    std::string why;
    if (run_dir_start(g_log.load(std::memory_order_relaxed) != 0, &why) != run_dir_state::refused)
        return;
    std::fprintf(stderr,
                 "dravink: %.*s %s: refused; the daemon runs on, logging to standard error "
                 "alone, and writes no listing or connection state there and runs no "
                 "direct-method script from it\n",
                 static_cast<int>(std::strlen(paths::run_dir) - 1), paths::run_dir, why.c_str());
    std::fflush(stderr);
}

}  // namespace

void daemon_use_settings() {
    // Every read is published as JSON, unless custom messages do all
    // publishing themselves.
    mb_recv_extension.store(g_cfg.cust_msg_enable ? nullptr : publish_entry_message,
                            std::memory_order_relaxed);
    mb_group_send.store(publish_group_message, std::memory_order_relaxed);
    mb_deadband_check.store(deadband_moved, std::memory_order_relaxed);
    // Sparkplug B, when configured, publishes in place of the JSON messages
    // and turns custom messages off.
    sparkplug_configure(g_cfg);
    inbound_max = inbound_bound(g_cfg);
    mb_write_done.store(write_ack_enabled() ? write_ack_done : nullptr, std::memory_order_relaxed);
}

void daemon_report_config(const char *path, const std::vector<std::string> &problems) {
    for (const std::string &p : problems) log_notice(p);
    for (const std::size_t line : ini_long_lines(path)) log_notice(ini_long_line_text(path, line));
}

bool daemon_start_config(const daemon_options &opts) {
    // A daemon on no configuration at all would poll nothing and connect
    // nowhere while looking alive: refuse to start instead.
    if (const std::optional<std::string> problem = cfg_file_problem(opts.config_path)) {
        std::fprintf(stderr, "ERROR: configure file %s: %s.\n", opts.config_path, problem->c_str());
        std::fflush(stderr);
        return false;
    }
    g_cfg = cfg_info{};
    std::vector<std::string> problems;
    cfg_load(&g_cfg, opts.config_path, &problems);
    cfg_dump(&g_cfg);
    g_log.store(g_cfg.log, std::memory_order_relaxed);
    g_log_level.store(g_cfg.log_level, std::memory_order_relaxed);
    take_run_dir();
    // Old logs go whether or not this run logs, so that a run without logging
    // leaves no stale log behind; only regular files of a verified run
    // directory are removed.
    if (!opts.keep_log && run_dir_fd() >= 0)
        safe_remove_matching(run_dir_fd(), paths::log_files_pattern.c_str());
    if (g_log.load(std::memory_order_relaxed)) kwo_zlog_init(run_dir_fd());
    daemon_report_config(opts.config_path, problems);
    daemon_use_settings();
    return true;
}

void daemon_inbound_message(const mqtt_inbound &msg) noexcept {
    // Larger than any feature can use: refused before anything copies or
    // parses it (the MQTT library alone holds it).
    if (msg.payloadlen > 0 && static_cast<std::size_t>(msg.payloadlen) > inbound_max) {
        DLOG_WARN(
            "[mqtt] message of %d bytes on topic '%s' refused: larger than the %zu bytes any "
            "inbound feature takes",
            msg.payloadlen, msg.topic, inbound_max);
        return;
    }
    // With custom messages enabled the inbound templates own these messages
    // and the JSON write path stays silent; with Sparkplug B its commands
    // replace the JSON write requests.
    if (sparkplug_enabled())
        sparkplug_inbound(msg);
    else if (g_cfg.cust_msg_enable)
        customize_msg_callback(msg.topic, msg.payload, msg.payloadlen, &g_cfg);
    else
        write_received(msg);
    // In both modes every message is also offered to the direct methods.
    direct_methods_find_topic(&g_cfg, msg.topic, msg.payload);
}

void daemon_start_client() {
    mapdata_init(cfg_cstr(g_cfg.csv_file), cfg_cstr(g_cfg.map_file), cfg_cstr(g_cfg.ex_map_file));
    topic_list_build(g_cfg, mapdata_head);
    mqtt_log_settings(g_cfg);
    mqtt_init(g_cfg, daemon_inbound_message);
    // A failed first connection is retried by the main loop.
    mqtt_connect(g_cfg);
}

void daemon_start_services() {
    DLOG_WARN("[cfg] modbus timeout=%d", g_cfg.mb_timeout);
    sparkplug_prepare();
    mbengine_start(g_cfg.mb_timeout, g_cfg.mb_startup_delay);
    status_task_start(g_cfg);
    sparkplug_start();
    if (g_cfg.cust_msg_enable) {
        DLOG_WARN("[cfg] customize message enabled");
        start_customize_msg_task(&g_cfg);
    }
    // The direct-method worker runs whether or not direct methods are enabled.
    direct_methods_start();
}

void daemon_stop_services() {
    g_quit.store(1, std::memory_order_relaxed);
    flag_changed();
    // The custom message task reads the table, the configuration and the
    // MQTT client: it ends before any of them goes.
    stop_customize_msg_task();
    // Before anything a script's answer uses (the configuration, the client).
    direct_methods_stop();
    // It reads the engine's devices and publishes through the client.
    status_task_stop();
    sparkplug_stop();
    mbengine_stop();
}

int daemon_shutdown() {
    if (const int sig = stop_signal_received())
        DLOG_WARN("[cfg] %s received, stopping", sig == SIGINT ? "SIGINT" : "SIGTERM");
    daemon_stop_services();
    // The subscription list and the entries point into the configuration and
    // the table, so they go first; the configuration goes last.
    topic_list_free();
    mapdata_free();
    mqtt_close();
    cfg_free(&g_cfg);
    // Repeats folded in the last second are counted in the log too.
    log_flush_folds();
    return 0;
}

}  // namespace dravink
