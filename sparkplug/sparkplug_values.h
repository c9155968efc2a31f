// Entries as Sparkplug metrics: the data type a metric of an entry has, the
// entry's current value in that type, and the packed forms of the array
// types.
//
// The value is the one the entry's JSON message would show (publish/): the
// same decoding, scaling, word order and 32- or 64-bit arithmetic, so that
// a Sparkplug host and a JSON subscriber see the same number. A Float value
// is the number of its "%f" text (six decimals), an Unsigned value the number
// of its "%u" or "%lu" text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sparkplug/sparkplug_payload.h"

struct mapdata_entry;

namespace dravink::sparkplug {

// The data type of the entry's metric, from its MQTT data type and value
// count:
//   single: Boolean 11, Integer Int32 3, Unsigned Integer UInt32 7, Float
//   Double 10, Long Integer Int64 4, Unsigned Long Integer UInt64 8, String
//   12 (an unknown code: Boolean, as the JSON message shows it);
//   array (value count above 1): BooleanArray 32, Integer and Long Integer
//   Int64Array 25 (array elements are computed in 64 bits), Unsigned types
//   UInt64Array 29, Float DoubleArray 31, String StringArray 33.
std::uint32_t entry_datatype(const mapdata_entry &e) noexcept;

// Sets m's value (or is_null when the message would have no value: a text
// that is not UTF-8, String elements of a bit entry) from the entry's
// current read data, for m.datatype = entry_datatype(*e). Writes
// entry->value and logs the decoder lines as the JSON messages do: the
// publishing thread (the poll thread) only.
void entry_metric_value(mapdata_entry *e, metric &m) noexcept;

// The packed arrays of Sparkplug B: little-endian 8-byte elements;
// BooleanArray a 4-byte little-endian count and the bits, most significant
// first; StringArray each text ended by a zero byte.
void pack_u64(std::string &out, std::uint64_t v);
void pack_booleans(std::string &out, const std::vector<bool> &bits);

// The elements of an inbound array value of datatype, one of the five array
// types above, into the vector of its kind. False for any other type, or
// when the bytes do not form whole elements (a BooleanArray whose count
// asks for more bytes than it has, a StringArray whose last text has no
// zero byte).
struct array_elements {
    std::vector<std::int64_t> sint;
    std::vector<std::uint64_t> uint;
    std::vector<double> real;
    std::vector<bool> flags;
    std::vector<std::string> texts;
};
bool unpack_array(std::uint32_t datatype, const std::string &bytes, array_elements &out);

}  // namespace dravink::sparkplug
