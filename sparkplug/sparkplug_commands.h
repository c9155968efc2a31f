// Commands to the edge node and the primary host's STATE, as they arrive:
// NCMD (Node Control/Rebirth: every birth again), DCMD (writes of device
// metrics through the JSON write path's reading and encoders, so type
// checks, scaling and word order are the same, acknowledged like write
// requests when "write_ack_topic" is set), and STATE (the host online or
// not).
//
// Main thread, in the network loop, one message at a time; the bytes are
// the library's, borrowed for the call. Bad payloads are refused with a log
// line and change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dravink::sparkplug {

class edge_node;

void node_command(edge_node &node, const std::uint8_t *data, std::size_t len) noexcept;
void device_command(edge_node &node, const std::string &device, const std::uint8_t *data,
                    std::size_t len) noexcept;
// The STATE payload of Sparkplug 3.0, {"online": true|false, "timestamp": n};
// the texts "ONLINE" and "OFFLINE" of earlier versions are read too.
void host_state_message(edge_node &node, const char *text, std::size_t len) noexcept;

}  // namespace dravink::sparkplug
