// The JSON write path: one received message names one mapping entry and
// carries the value to write to it.
//
// The message is a JSON object with the entry's name under the name key and
// the value under the value key; the keys are the ones the published messages
// use (settings json_msg_name and json_msg_value, "name" and "value" when
// missing or empty). Other members are ignored.
//
// Called on the MQTT thread, one message at a time, by the message handler
// the lifecycle gives the MQTT client; topic and payload are borrowed for the
// call. Nothing is answered and every failure is silent: a payload that is
// not a JSON object, a missing or non-string name, no entry with that topic
// and name, an entry whose function code is not 5, 6, 15 or 16 (later
// entries are not tried), a missing value. Otherwise the value goes to
// writeArray2mb for an entry whose value count is above 1, or to
// writeValue2mb.
#pragma once

#include <cstddef>

#include "mqtt/mqtt_inbound.h"

// The longest write request taken: one value for one entry (at most an
// array of 1968 coils or 123 registers; the largest entry's published form,
// every member included, is about 20 KB), with room for members of the
// client's own that the path ignores, up to 2 MiB in all. A longer message
// is refused before it is parsed (the lifecycle's inbound bound).
inline constexpr std::size_t WRITE_REQUEST_MAX = 2 * 1024 * 1024;

struct mapdata_entry;

// A received message for the JSON write path: logs its arrival ("[mqtt] got
// message '<payload>' for topic '<topic>'", with "(Other) " after "[mqtt] "
// for a topic that is not itself listed) and hands it to write2mb.
void write_received(const mqtt_inbound &msg) noexcept;

void write2mb(const char *topic, const char *payload, int payloadlen) noexcept;

// The first entry of the mapping table whose topic matches the received
// topic (mqtt/inbound_topic.h) and whose name equals name exactly; null when
// there is none. The entry belongs to the mapping table.
const mapdata_entry *write_entry_find(const char *topic, const char *name) noexcept;
