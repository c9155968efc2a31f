// Writing the values cut out of a custom inbound message to their entries,
// through the encoders of the JSON write path (write/single_write.h) or its
// array element conversion (write/array_write.h). The writes are queued for
// the engine's write thread.
//
// Called on the MQTT thread by customize_msg_callback (and by tests). The
// entries belong to the mapping table; texts are borrowed.
#pragma once

#include <cstddef>
#include <string_view>

#include "custom/inbound_match.h"

struct mapdata_entry;

// Size of the buffer one array element is held in: an element of more than
// CUST_ARRAY_ELEMENT_SIZE - 1 bytes fails the array write, logged as
// "[mqtt cust] write: array element <i> longer than <n> bytes".
inline constexpr std::size_t CUST_ARRAY_ELEMENT_SIZE = 1024;

// Whether text may be read as a number here: decimal digits, at least one,
// with at most one "." anywhere among them; for a signed type (Integer,
// Long-Integer, Float) one leading "-" as well. So "3e2", "+1", "0x10" and a
// lone "-" or "." fail.
bool cust_digit_text(std::string_view text, bool signed_type) noexcept;

// Writes each pair in list order. A pair is skipped without a line when its
// keyword selects no entry with a write function code (5, 6, 15, 16; the
// first entry whose name begins with the keyword is the one), when its value
// fails cust_digit_text for a numeric MQTT data type, or when a Boolean
// value is none of "true", "1", "false", "0" (any case). Otherwise logs
// "[mqtt cust] got message '<value>' for keyword '<keyword>'", then hands an
// array value to customize_msg_tran_write_array, or reads a single value as
// the entry's MQTT data type (12.7 as Integer is 12), logs "[mqtt cust]
// recv: <name>=<value>, multiplier=%lf, offset=%lf" (String: "[mqtt cust]
// recv: <name>=<text>") and queues it with the encoder for its kind.
void customize_msg_tran_write(const cust_keyword_list &list) noexcept;

// The array write of an entry whose value count is above 1: value holds the
// elements separated by commas, taken as raw text (quotes stay part of an
// element). "[mqtt cust] write: array size <=1" without a comma, "[mqtt cust]
// write: array size (<n>) != <count>" for another number of elements. For
// the numeric MQTT data types an empty element, or one failing
// cust_digit_text, stops the write silently. Each element is converted and
// placed by value2mbdataArray (its "[mqtt] recv: array_idx=..." lines); any
// failure stops the write. With every element placed, one array request is
// queued. Nothing for a null entry or value.
void customize_msg_tran_write_array(const mapdata_entry *entry, const char *value) noexcept;
