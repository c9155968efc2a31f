// The fixed paths of dravink-init: where the router keeps the settings, where
// the daemon's files go, and the programs it runs. Nothing outside input ever
// changes them.
#pragma once

namespace dravink::init_paths {

inline constexpr const char *settings = "/opt/dravink/etc/settings";
inline constexpr const char *tokmint = "/opt/dravink/bin/tokmint";

inline constexpr const char *log_file = "/tmp/dravink/dravink.log";
inline constexpr const char *config = "/tmp/dravink/config";
inline constexpr const char *csv = "/tmp/dravink/etc/config.csv";
inline constexpr const char *ca_crt = "/tmp/dravink/etc/ca.crt";
inline constexpr const char *local_crt = "/tmp/dravink/etc/local.crt";
inline constexpr const char *local_key = "/tmp/dravink/etc/local.key";
inline constexpr const char *map = "/tmp/dravink/dravink_map.txt";
inline constexpr const char *ex_map = "/tmp/dravink/ex_dravink_map.txt";
// Direct-method script n (1 to 10) is script_prefix + n + ".sh".
inline constexpr const char *script_prefix = "/tmp/dravink/script-";

inline constexpr const char *run_dir = "/tmp/dravink";
inline constexpr const char *etc_dir = "/tmp/dravink/etc";
// What is cleared before new files are written: in etc/ every name with a
// dot, in the run directory the scripts (shell patterns).
inline constexpr const char *stale_etc = "*.*";
inline constexpr const char *stale_scripts = "*.sh";

// The daemon's launch, run through the shell; a fixed text.
inline constexpr const char *launch = "/opt/dravink/bin/dravink -c /tmp/dravink/config -l &";

}  // namespace dravink::init_paths
