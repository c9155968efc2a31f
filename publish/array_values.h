// Array entries (value count above 1): cutting elements out of the data of
// one read, decoding and scaling them, and the JSON array of the value member.
//
// Called on the publishing thread: the poll thread through the JSON builder,
// or the custom message task, which cuts and decodes elements the same way.
// The entry is borrowed; decoders read entry->raw_array and the configuration
// fields, and the String path uses entry->value as its text buffer. No locks.
//
// Only elements whose data one read returns in full are published: a read
// carries at most 125 registers (function codes 3 and 4) or 2000 bits
// (function codes 1 and 2), so an entry asking for more publishes the
// elements that fit and leaves the others out.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

struct mapdata_entry;

// Size of the buffer an element is cut into; decoders read that many bytes.
inline constexpr std::size_t ARRAY_ELEMENT_SIZE = 8;

// How many elements of the entry lie fully inside the data one read returns:
// at most its value count; 0 for a null entry or registers per value below 1.
int array_element_count(const mapdata_entry *entry) noexcept;

// Copies element index into element, zero-padded. Register elements (function
// codes 3 and 4) of 1, 2 or 4 registers are put through the entry's word
// order and nibble swap; a bit element (function codes 1 and 2) is the bytes
// from its own bit on, as far as the read went. Returns false, leaving
// element zero, when index is not below array_element_count.
bool array_element_bytes(const mapdata_entry *entry, int index,
                         std::uint8_t (&element)[ARRAY_ELEMENT_SIZE]) noexcept;
// The same from raw_array (MAPDATA_RAW_ARRAY_SIZE bytes) instead of
// entry->raw_array: for a thread other than the poll thread, which takes a
// consistent copy first (dravink::entry_snapshot_raw_array, engine/entry_snapshot.h).
bool array_element_bytes(const mapdata_entry *entry, const std::uint8_t *raw_array, int index,
                         std::uint8_t (&element)[ARRAY_ELEMENT_SIZE]) noexcept;

// Element decoders: element points at ARRAY_ELEMENT_SIZE bytes as cut by
// array_element_bytes. Each does nothing unless entry, element and out are
// all given; otherwise stores the decoded element and logs one
// "[mqtt data] %s: array_idx=%d mb(%s)=0x..." line. A numeric source whose
// registers per value is not 1, 2 or 4 gives 0 (0.0 for Float) and no line.
void data2mqtt_float(mapdata_entry *entry, const void *element, double *out, int index) noexcept;
void data2mqtt_int(mapdata_entry *entry, const void *element, std::int64_t *out,
                   int index) noexcept;
void data2mqtt_uint(mapdata_entry *entry, const void *element, std::uint64_t *out,
                    int index) noexcept;

// Boolean element index, taken as read (no word order, no nibble swap): for
// function codes 1 and 2 the element's byte (width 8); for 3 and 4 a 32-bit
// word when the registers per value is 2, a 64-bit word when it is 4, else a
// 16-bit register (width 32, 64 or 16). The element is true when bits is not
// 0. Zero for an index outside array_element_count or a null argument.
struct array_bool_bits {
    std::uint64_t bits = 0;
    int width = 8;
};
array_bool_bits array_bool_element(const mapdata_entry *entry, const std::uint8_t *raw_array,
                                   int index) noexcept;

// Logs Boolean element index as read: "<tag> %s: array_idx=%d mb(%s)=0x...
// -> mqtt(bool)=%d" with the entry's name, the index, its Modbus data type,
// the bits in the hex digits of their width and whether they are not 0. For
// the JSON arrays (tag "[mqtt data]") and the custom values ("[mqtt cust]").
void log_bool_element(const char *tag, const mapdata_entry &entry, int index,
                      const array_bool_bits &b) noexcept;

// String element index (function codes 3 and 4) of raw_array decoded into
// entry->value.text with the byte rules of single texts (word order Word,
// nibble swap), cut to 64 bytes; returns that text (empty for an index
// outside array_element_count). Null for a null argument.
const char *array_string_element(mapdata_entry *entry, const std::uint8_t *raw_array,
                                 int index) noexcept;

// Clears entry->value; for a String source copies length bytes (at most 64)
// of bytes into its text, otherwise sets its first byte to 1 when the first
// source byte is not 0. Nothing for a null entry or bytes.
void mbdata2mqtt_string_element(mapdata_entry *entry, const void *bytes, int length) noexcept;

// The JSON array for the entry's MQTT data type, as a new reference the
// caller owns, or null when it cannot be created (and, for String, when the
// function code is not 3 or 4). Elements that cannot be created (text that is
// not valid UTF-8) are left out; the rest keep their order. frac: the
// multiplier or the offset has a fractional part (fractional_scaling).
json_t *bd_json_mqtt_float(mapdata_entry *entry) noexcept;
json_t *bd_json_mqtt_int(mapdata_entry *entry, bool frac) noexcept;
json_t *bd_json_mqtt_uint(mapdata_entry *entry, bool frac) noexcept;
json_t *bd_json_mqtt_bool(mapdata_entry *entry) noexcept;
json_t *bd_json_mqtt_string(mapdata_entry *entry) noexcept;

// Builds the array for the entry's MQTT data type and adds it to object under
// key; when no array can be built the member is left out. Nothing for a null
// argument.
void build_json_array(mapdata_entry *entry, json_t *object, const char *key, bool frac) noexcept;
