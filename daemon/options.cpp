/*
 * Turns the command line into a daemon_options and tells main through the result whether to run,
 * show the usage text or give up.
 */
#include "daemon/options.h"

#include <unistd.h>

#include <cstdio>

#include "dravink_version.h"

namespace dravink {

namespace {
constexpr const char *VERSION = DRAVINK_VERSION;
}

options_result parse_options(int argc, char **argv, daemon_options *out) {
    int opt = 0;
    // getopt keeps its position in a global, so a second call would carry on where this one ended.
    while ((opt = ::getopt(argc, argv, "hc:l")) != -1) {
        switch (opt) {
            case 'c':
                out->config_path = optarg;
                break;
            case 'l':
                out->keep_log = true;
                break;
            default:  // 'h', '?' for an unknown option or a missing argument
                return options_result::usage;
        }
    }
    // Decided only after the last option, so "-l" alone gives no_config.
    return out->config_path ? options_result::run : options_result::no_config;
}

void print_usage(const char *program) {
    // A null program must be replaced, since printing null with %s is undefined.
    std::fprintf(stderr,
                 "Usage: %s [<options>]\nVersion:%s\n\nOptions:\n\t-c         configure file "
                 "name.\n\t-l         don't delete log.\n\t-h         help\n\n",
                 program ? program : "dravink", VERSION);
    std::fflush(stderr);
}

}  // namespace dravink
