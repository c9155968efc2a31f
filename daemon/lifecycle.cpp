#include "daemon/lifecycle.h"

#include "base/flags.h"
#include "base/log.h"
#include "config/config.h"
#include "engine/mbengine.h"
#include "engine/publish_hooks.h"
#include "mapping/mapdata.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/topic_list.h"
#include "publish/group_message.h"
#include "publish/publish_message.h"
#include "write/dispatch.h"

namespace dravink {

void daemon_start_config(const daemon_options &opts) {
    // Every read is published as JSON unless custom messages take over below.
    mb_recv_extension.store(publish_entry_message, std::memory_order_relaxed);
    mb_group_send.store(publish_group_message, std::memory_order_relaxed);
    g_cfg = cfg_info{};
    cfg_load(&g_cfg, opts.config_path);
    cfg_dump(&g_cfg);
    g_log.store(g_cfg.log, std::memory_order_relaxed);
    // Old logs go whether or not this run logs, so that a run without logging
    // leaves no stale log behind.
    if (!opts.keep_log) log_delete_old();
    if (g_log.load(std::memory_order_relaxed)) kwo_zlog_init();
    // Custom messages do all publishing themselves.
    if (g_cfg.cust_msg_enable) mb_recv_extension.store(nullptr, std::memory_order_relaxed);
}

void daemon_inbound_message(const mqtt_inbound &msg) noexcept {
    // With custom messages enabled the inbound templates own these messages
    // and the JSON write path stays silent.
    if (g_cfg.cust_msg_enable) return;
    write_received(msg);
}

void daemon_start_services() {
    DLOG("[cfg] modbus timeout=%d", g_cfg.mb_timeout);
    mbengine_start(g_cfg.mb_timeout, g_cfg.mb_startup_delay);
    // Next, in this order: the custom message task when cust_msg_enable is
    // set (logging "[cfg] customize message enabled"); the direct-method worker.
}

int daemon_shutdown() {
    g_quit.store(1, std::memory_order_relaxed);
    // The subscription list and the entries point into the configuration and
    // the table, so they go first; the configuration goes last.
    mbengine_stop();
    topic_list_free();
    mapdata_free();
    mqtt_close();
    cfg_free(&g_cfg);
    return 0;
}

}  // namespace dravink
