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
// file, its dump, the logging gate, the run directory /tmp/dravink (made
// when logging is on; refused, with one line on standard error, when another
// user could steer it), the removal of old logs unless -l, the log, the configuration's problems
// (unknown keys, values the daemon replaced), and the publishing hooks (the single-entry publisher
// only without custom messages). Returns false, after a line on standard error naming the file,
// when the file cannot be opened or is not a regular file; nothing else has been done then.
bool daemon_start_config(const daemon_options &opts);

// The MQTT client's message handler: a message larger than any feature in
// use can take (a write request or custom inbound payload, a direct-method
// argument) is refused with one line naming its topic and size; every other
// message the broker delivers goes to the JSON write path, or, with custom messages enabled, to the
// custom inbound templates instead; then, in both modes, to the direct methods. Main thread, inside
// the network loop.
void daemon_inbound_message(const mqtt_inbound &msg) noexcept;

// Starts everything that runs beside the network loop (polling engine, custom
// message task, direct-method worker). Returns once they run.
void daemon_start_services();

// Sets g_quit, logs the stop signal when one asked for the stop ("[cfg]
// SIGTERM received, stopping"), stops and frees everything in reverse order
// of start-up (the engine finishes or logs its queued writes, the MQTT client
// disconnects cleanly) and writes the log's pending fold lines. Returns the
// process's exit status (0).
int daemon_shutdown();

}  // namespace dravink
