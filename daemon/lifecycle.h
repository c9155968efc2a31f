// The daemon's life after the command line: start-up, the running phase and
// the orderly shutdown.
//
// All called by main on the main thread, in this order: daemon_start_config,
// (the mapping table and the MQTT client), daemon_start_services, (the MQTT
// network loop), daemon_shutdown.
#pragma once

#include "daemon/options.h"
#include "mqtt/mqtt_inbound.h"

namespace dravink {

// Loads and prints the configuration and sets logging up: the configuration
// file (defaults when unreadable), its dump, the logging gate, the removal of
// old logs unless -l, the log, and the publishing hooks (the single-entry
// publisher only without custom messages).
void daemon_start_config(const daemon_options &opts);

// The MQTT client's message handler: every message the broker delivers goes
// to the JSON write path, or, with custom messages enabled, to the custom
// inbound templates instead. Main thread, inside the network loop.
void daemon_inbound_message(const mqtt_inbound &msg) noexcept;

// Starts everything that runs beside the network loop (polling engine, custom
// message task, direct-method worker). Returns once they run.
void daemon_start_services();

// Stops and frees everything in reverse order of start-up and sets g_quit.
// Returns the process's exit status (0).
int daemon_shutdown();

}  // namespace dravink
