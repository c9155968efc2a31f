// dravink: the Modbus-to-MQTT gateway daemon. Started by dravink-init as
// "dravink -c /tmp/dravink/config -l &" and runs until it is terminated.
#include <unistd.h>

#include <cstdio>

#include "base/stop_request.h"
#include "config/config.h"
#include "daemon/lifecycle.h"
#include "daemon/options.h"
#include "mapping/mapdata.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_loop.h"
#include "mqtt/topic_list.h"

int dravink_main(int argc, char **argv) {
    // Leave the launcher's session so that its end does not take the daemon along.
    ::setsid();
    // Before any thread starts: only the main thread takes SIGTERM and SIGINT.
    dravink::stop_signals_block();

    dravink::daemon_options opts;
    switch (dravink::parse_options(argc, argv, &opts)) {
        case dravink::options_result::usage:
            dravink::print_usage(argc > 0 ? argv[0] : nullptr);
            return 0;
        case dravink::options_result::no_config:
            std::printf("ERROR: no configure file.\n");
            std::fflush(stdout);
            return -1;
        case dravink::options_result::run:
            break;
    }

    if (!dravink::daemon_start_config(opts)) return 1;

    mapdata_init(cfg_cstr(g_cfg.csv_file), cfg_cstr(g_cfg.map_file), cfg_cstr(g_cfg.ex_map_file));
    topic_list_build(g_cfg, mapdata_head);
    mqtt_log_settings(g_cfg);
    mqtt_init(g_cfg, dravink::daemon_inbound_message);
    // A failed first connection is retried by the main loop.
    mqtt_connect(g_cfg);

    dravink::daemon_start_services();

    // From here SIGTERM and SIGINT end the loop and run the shutdown below.
    dravink::stop_signals_install();
    // The MQTT network loop, on this thread, for the rest of the process's life.
    mqtt_pub_sub_loop();

    return dravink::daemon_shutdown();
}
