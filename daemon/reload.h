// The reload that SIGHUP asks for (systemctl reload): the configuration file
// and the mapping file read again and, when both load, the polling engine,
// the custom message task, the direct-method worker, the status task and the
// MQTT client stopped and started again on them, in the same process.
#pragma once

#include "daemon/options.h"

namespace dravink {

// Reads the configuration file of opts and the mapping file it names. When
// either fails to load (the configuration file cannot be read or has no key
// in its section; the mapping file cannot be read, or has lines past its
// header and the daemon accepts none of them), logs "[cfg] reload refused: <why>; running on the
// settings loaded before" and changes nothing. Otherwise stops the threads
// and the MQTT client as the shutdown does (the status topic says "offline",
// what is held for the broker is kept for the new client), takes the new
// settings, prints their dump, starts everything again on them (the client
// says "online" once connected) and logs "[cfg] reloaded: ...". Logging
// ("log", the log files) stays as it was set up at start. SIGTERM, SIGINT
// and SIGHUP are held back until it returns, so that a stop asked for
// meanwhile comes right after it. Main thread, after the main loop returned
// for the reload.
void daemon_reload(const daemon_options &opts);

}  // namespace dravink
