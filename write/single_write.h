// Single values: a value written to an entry whose value count is 1. The
// JSON value of a write request is read as the entry's MQTT data type
// (write/received_value.h, with its "[mqtt] recv:" line) and handed to the
// encoder for the kind of value read.
//
// The five encoders turn one value, read as the entry's MQTT data type, into
// a write request of the entry's Modbus data type on the engine's write queue
// (engine/mbwrite_queue.h); the arithmetic is in write/encode.h. Each queues
// a request and logs "[modbus] write: <name>=<value>" (the value as the
// request holds it), or, when the Modbus data type cannot take the value,
// only logs "[modbus] (<name>) incorrect modbus data type (<what>)", or for
// an integer the entry's registers cannot hold the refusal line of
// write/encode.h. A null entry does nothing.
//
// Called on the MQTT thread: writeValue2mb by write2mb, the encoders also by
// the custom inbound messages. Entries and values are borrowed for the call;
// the request carries its own copy of the value.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "write/received_value.h"

struct mapdata_entry;

// Dropped without a request: null, objects and arrays and a Boolean text that
// is none of "true", "1", "false", "0" (all silently), and a text that does
// not begin with a number for a numeric MQTT data type (logged as
// "[mqtt] recv error: <name>='<first 64 characters>' is not a number").
void writeValue2mb(const mapdata_entry *entry, const json_t *value) noexcept;

// Hands a value read as the entry's MQTT data type (write/received_value.h)
// to the encoder for its kind: bool2MbDataType, int2MbDataType,
// uint2MbDataType, double2MbDataType or string2MbDataType. Nothing for a
// null entry or a reading that is not ok.
void write_reading(const mapdata_entry *entry, const dravink::mqtt_reading &r) noexcept;

void bool2MbDataType(const mapdata_entry *entry, std::uint8_t v) noexcept;
void double2MbDataType(const mapdata_entry *entry, double v) noexcept;
void int2MbDataType(const mapdata_entry *entry, std::int64_t v) noexcept;
void uint2MbDataType(const mapdata_entry *entry, std::uint64_t v) noexcept;
// text: NUL-terminated; a null text writes the empty text.
void string2MbDataType(const mapdata_entry *entry, const char *text) noexcept;
