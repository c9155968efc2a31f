// A single value of a JSON write request: the JSON value read as the entry's
// MQTT data type, logged as "[mqtt] recv: ...", and handed to the encoder for
// the kind of value read (write/encoders.h), which queues the write.
//
// Called by write2mb on the MQTT thread for an entry whose value count is 1
// and whose function code may be written; entry and value are borrowed for
// the call. Dropped without a request: null, objects and arrays and a
// Boolean text that is none of "true", "1", "false", "0" (all silently), and
// a text that does not begin with a number for a numeric MQTT data type
// (logged as "[mqtt] recv error: <name>='<first 64 characters>' is not a number").
#pragma once

#include <jansson.h>

struct mapdata_entry;

void writeValue2mb(const mapdata_entry *entry, const json_t *value) noexcept;
