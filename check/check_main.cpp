// dravink-check: dravink-check -c CONFIG [--json] [--probe [--probe-time S]]
// [-h]. Reads the daemon's configuration file and the mapping file it names
// with the daemon's own readers and lists what the daemon would drop, replace
// or never do; with --probe also reads every entry once from its device and
// shows how its registers decode.
// Exit status: 0 clean, 1 warnings, 2 errors (a configuration file that
// cannot be read included).
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "check/check.h"
#include "config/config.h"
#include "mapping/mapdata.h"

namespace {

constexpr double PROBE_TIME_DEFAULT_S = 10.0;

// SECONDS of --probe-time: a number from 1 to 600.
bool probe_time(const char *text, double *seconds) {
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 1.0 && v <= 600.0)) return false;
    *seconds = v;
    return true;
}

void usage(const char *program) {
    std::fprintf(stderr,
                 "Usage: %s -c CONFIG [--json] [--probe [--probe-time SECONDS]]\n\n"
                 "Checks the daemon's configuration file and the mapping file it names.\n"
                 "Exit status: 0 clean, 1 warnings, 2 errors.\n\n"
                 "Options:\n\t-c CONFIG  the INI file the daemon is started with\n"
                 "\t--json     one JSON object instead of text\n"
                 "\t--probe    also read every entry once from its device (read function\n"
                 "\t           codes only) and show its registers in every word order\n"
                 "\t--probe-time SECONDS\n"
                 "\t           at most this long per device (default %g, 1 to 600)\n"
                 "\t-h         help\n",
                 program, PROBE_TIME_DEFAULT_S);
}

}  // namespace

int dravink_check_main(int argc, char **argv) {
    const char *config = nullptr;
    bool json = false;
    bool probe = false;
    double probe_s = PROBE_TIME_DEFAULT_S;
    const option longs[] = {{"json", no_argument, nullptr, 'j'},
                            {"probe", no_argument, nullptr, 'p'},
                            {"probe-time", required_argument, nullptr, 't'},
                            {"help", no_argument, nullptr, 'h'},
                            {nullptr, 0, nullptr, 0}};
    int opt = 0;
    while ((opt = ::getopt_long(argc, argv, "hc:", longs, nullptr)) != -1) {
        switch (opt) {
            case 'c':
                config = optarg;
                break;
            case 'j':
                json = true;
                break;
            case 'p':
                probe = true;
                break;
            case 't':
                if (!probe_time(optarg, &probe_s)) {
                    usage(argv[0]);
                    return 2;
                }
                break;
            case 'h':
                usage(argv[0]);
                return 0;
            default:
                usage(argv[0]);
                return 2;
        }
    }
    if (!config || optind < argc) {
        usage(argv[0]);
        return 2;
    }

    dravink::check_result result;
    result.config_path = config;
    std::vector<mapdata_entry *> entries;
    if (const std::optional<std::string> problem = cfg_file_problem(config)) {
        result.add(dravink::check_severity::error, "ini",
                   "the configuration file cannot be read: " + *problem);
    } else {
        std::vector<std::string> problems;
        cfg_load(&g_cfg, config, &problems);
        dravink::check_ini(config, g_cfg, std::move(problems), result);
        dravink::check_csv(g_cfg, result, entries);
        dravink::check_sparkplug(g_cfg, result);
        // With Sparkplug B the write topics are not subscribed.
        if (!cfg_sparkplug_enabled(g_cfg)) dravink::check_topics(g_cfg, entries, result);
        dravink::check_budget(g_cfg, entries, result);
        if (probe) dravink::check_probe(g_cfg, entries, result, probe_s);
    }
    if (json)
        dravink::check_print_json(result);
    else
        dravink::check_print_text(result);
    for (mapdata_entry *e : entries) delete e;
    cfg_free(&g_cfg);
    return result.exit_status();
}
