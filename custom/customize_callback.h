// Custom inbound messages: with custom messages enabled, every message the
// broker delivers is offered to the inbound templates (custom messages of
// rule 3) instead of the JSON write path.
//
// Called on the MQTT thread by the lifecycle's message handler, one message
// at a time; topic, payload and the configuration are borrowed for the call.
#pragma once

#include <cstddef>

struct cfg_info;

// Payloads longer than this are not matched (the inbound templates describe
// commands, never bulk data): "[mqtt cust] got message of <n> bytes for
// topic '<topic>', longer than <max>: not matched".
inline constexpr std::size_t CUSTOM_PAYLOAD_MAX = 256 * 1024;

// Logs "[mqtt cust] got message '<payload>' for topic '<topic>'" and tries
// every slot of rule 3 in order (1 to 10) whose topic matches the received
// one (mqtt/inbound_topic.h) and whose template holds a "%": logs the
// template and the payload without whitespace ("[mqtt cust] str1 [...]",
// "[mqtt cust] str2 [...]"), matches them (extract_keywords) and, on a
// match, writes the values (customize_msg_tran_write). Every matching slot
// writes. The payload is read as text up to its first zero byte. Nothing for
// a missing topic, payload or configuration.
void customize_msg_callback(const char *topic, const char *payload, int payloadlen,
                            const cfg_info *cfg) noexcept;
