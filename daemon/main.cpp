// dravink: the Modbus-to-MQTT gateway daemon. Started by dravink-init as
// "dravink -c /tmp/dravink/config -l &" and runs until it is terminated.
#include <unistd.h>

#include <cstdio>

#include "daemon/lifecycle.h"
#include "daemon/options.h"

int main(int argc, char **argv) {
    // Leave the launcher's session so that its end does not take the daemon along.
    ::setsid();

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

    dravink::daemon_start_config(opts);

    // MQTT side of start-up goes here, in this order: the mapping table and its
    // listings (csv_file, map_file, ex_map_file), the subscription list, the
    // "[cfg] mqtt broker ..." log line, the MQTT client and its first connection.

    dravink::daemon_start_services();

    // The MQTT network loop replaces this, on this thread.
    dravink::daemon_run();

    return dravink::daemon_shutdown();
}
