// The daemon's life after the command line: start-up, the running phase and
// the orderly shutdown.
//
// All called by main on the main thread, in this order: daemon_start_config,
// daemon_start_client, daemon_start_services, (the MQTT network loop, and a
// reload, daemon/reload.h, each time it returns for one), daemon_shutdown.
#pragma once

#include <string>
#include <vector>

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

// Logs, once logging is set up, what cfg_load found wrong in the
// configuration file at path (problems) and the lines too long to be read.
void daemon_report_config(const char *path, const std::vector<std::string> &problems);

// Installs what follows from g_cfg beside the threads: the publishing hooks
// (the single-entry publisher only without custom messages, the group and
// deadband hooks), the bound of inbound messages and the write
// acknowledgements. Main thread, while no other thread runs (start-up, and
// a reload between its stop and its start).
void daemon_use_settings();

// Loads the mapping table and writes its listings, builds the subscription
// list, and creates the MQTT client with its first connection attempt (a
// failure is retried by the main loop), all from g_cfg. Main thread, before
// daemon_start_services.
void daemon_start_client();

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

// Sets g_quit and stops everything daemon_start_services started, in
// reverse order (the engine finishes or logs its queued writes). Main
// thread.
void daemon_stop_services();

// Sets g_quit, logs the stop signal when one asked for the stop ("[cfg]
// SIGTERM received, stopping"), stops and frees everything in reverse order
// of start-up (the engine finishes or logs its queued writes, the MQTT client
// disconnects cleanly) and writes the log's pending fold lines. Returns the
// process's exit status (0).
int daemon_shutdown();

}  // namespace dravink
