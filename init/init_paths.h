// The fixed paths of dravink-init: where the router keeps the settings, where
// the daemon's files go, and the programs it runs. Nothing outside input ever
// changes them.
#pragma once

namespace dravink::init_paths {

inline constexpr const char *settings = "/opt/dravink/etc/settings";
inline constexpr const char *tokmint = "/opt/dravink/bin/tokmint";

// The daemon's files are written through the descriptors of two directories
// that are verified first (config/safe_dir.h): the run directory, made in
// /tmp, and etc/ in it. Their names, and their full paths for the lines that
// name them.
inline constexpr const char *tmp = "/tmp";
inline constexpr const char *run_dir_name = "dravink";
inline constexpr const char *etc_dir_name = "etc";
inline constexpr const char *run_dir = "/tmp/dravink";
inline constexpr const char *etc_dir = "/tmp/dravink/etc";

// In the run directory.
inline constexpr const char *log_file = "dravink.log";
inline constexpr const char *config = "config";
inline constexpr const char *map = "dravink_map.txt";
inline constexpr const char *ex_map = "ex_dravink_map.txt";
// Direct-method script n (1 to 10) is script_prefix + n + ".sh".
inline constexpr const char *script_prefix = "script-";

// In etc/.
inline constexpr const char *csv = "config.csv";
inline constexpr const char *ca_crt = "ca.crt";
inline constexpr const char *local_crt = "local.crt";
inline constexpr const char *local_key = "local.key";

// What is cleared before new files are written: in etc/ every name with a
// dot, in the run directory the scripts (shell patterns; regular files only).
inline constexpr const char *stale_etc = "*.*";
inline constexpr const char *stale_scripts = "*.sh";

// The daemon's launch, run through the shell; a fixed text.
inline constexpr const char *launch = "/opt/dravink/bin/dravink -c /tmp/dravink/config -l &";

}  // namespace dravink::init_paths
