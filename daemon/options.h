// The daemon's command line: dravink -c FILE [-l] [-h].
//
// Called once by main on the main thread.
#pragma once

namespace dravink {

struct daemon_options {
    const char *config_path = nullptr;  // -c; points into argv; the last -c counts
    bool keep_log = false;              // -l: keep the old log files
};

enum class options_result {
    run,        // options in *out, a configuration file was named
    usage,      // -h, -c without its argument or an unknown option: usage text, status 0
    no_config,  // no -c: "ERROR: no configure file.", status 255
};

// Parses argv with getopt and the option string "hc:l". Stops at the first
// option that asks for the usage text.
options_result parse_options(int argc, char **argv, daemon_options *out);

// Prints the usage text for program (argv[0]) to stderr and flushes it.
void print_usage(const char *program);

}  // namespace dravink
