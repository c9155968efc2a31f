// Sparkplug B: the gateway as an edge node of the Eclipse Sparkplug 3.0
// convention, in place of the JSON messages, the group messages and the JSON
// write topics, when "sparkplug_group_id" is given (docs/sparkplug.md).
// Without it nothing here is called and nothing changes.
//
// The lifecycle calls these on the main thread in this order: configure
// (after the configuration is loaded, before the mapping table, the
// subscription list and the MQTT client), prepare (before the engine
// starts), start (after it),
// inbound (for every received message, in the network loop), stop (before
// the engine stops). The edge node itself lives in sparkplug_node.h.
#pragma once

#include "config/config.h"
#include "mqtt/mqtt_inbound.h"

namespace dravink {

// True once configure found a group id.
bool sparkplug_enabled() noexcept;

// With a group id: turns custom messages off (with the line "[cfg]
// cust_msg_enable=1 is ignored: Sparkplug B (sparkplug_group_id) publishes
// instead"), takes the ids and the bdSeq, lists the command and STATE topics
// for subscription, installs the publishing hooks and the session hooks.
// The publishing hook is installed whatever custom messages said.
void sparkplug_configure(cfg_info &cfg) noexcept;

// Builds the metric table from the mapping table, before the engine polls.
// Nothing when not enabled.
void sparkplug_prepare() noexcept;

// Finds the engine's devices for the table and starts the Sparkplug task.
// Nothing when not enabled.
void sparkplug_start() noexcept;

// Ends the task. Nothing when it does not run.
void sparkplug_stop() noexcept;

// A received message: NCMD, DCMD or the primary host's STATE; anything else
// is left to the other inbound features (the direct methods). Returns true
// when the message was Sparkplug's.
bool sparkplug_inbound(const mqtt_inbound &msg) noexcept;

}  // namespace dravink
