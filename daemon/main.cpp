// dravink: the Modbus-to-MQTT gateway daemon. Started by dravink-init as
// "dravink -c /tmp/dravink/config -l &" and runs until it is terminated.
#include <unistd.h>

#include <cstdio>

#include "base/flags.h"
#include "base/stop_request.h"
#include "daemon/lifecycle.h"
#include "daemon/options.h"
#include "daemon/reload.h"
#include "mqtt/mqtt_loop.h"

int dravink_main(int argc, char **argv) {
    // Leave the launcher's session so that its end does not take the daemon along.
    ::setsid();
    // Before any thread starts: only the main thread takes SIGTERM, SIGINT
    // and SIGHUP.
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
    dravink::daemon_start_client();
    dravink::daemon_start_services();

    // From here SIGTERM and SIGINT end the loop and run the shutdown below,
    // and SIGHUP ends it for a reload, after which it runs again.
    dravink::stop_signals_install();
    // The MQTT network loop, on this thread, for the rest of the process's life.
    for (;;) {
        mqtt_pub_sub_loop();
        if (!dravink::reload_take() || g_quit.load(std::memory_order_relaxed)) break;
        dravink::daemon_reload(opts);
    }

    return dravink::daemon_shutdown();
}
