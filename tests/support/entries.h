// Mapping entries the way the mapping parser allocates them, for the tests of
// the libraries that read them (publishing, writing): zero-filled, then the
// columns a case names. Short names for the data types and word orders keep
// the case tables readable. Header-only; the caller owns the entry.
#pragma once

#include <cstdint>
#include <memory>

#include "base/text_field.h"
#include "mapping/mapdata.h"

namespace dravink::test {

constexpr std::int32_t BOOL = DATA_TYPE_BOOLEAN, INT = DATA_TYPE_INTEGER,
                       UINT = DATA_TYPE_UNSIGNED_INTEGER, FLOAT = DATA_TYPE_FLOAT,
                       LONG = DATA_TYPE_LONG_INTEGER, ULONG = DATA_TYPE_UNSIGNED_LONG_INTEGER,
                       STRING = DATA_TYPE_STRING;
constexpr std::int32_t NONE = WORD_ORDER_NONE, WORD = WORD_ORDER_WORD,
                       DWORD = WORD_ORDER_DOUBLE_WORD, DFRAME = WORD_ORDER_DWORD_FRAME,
                       QUAD = WORD_ORDER_QUAD_WORD;

using entry_ptr = std::unique_ptr<mapdata_entry>;

// Id 7 (not zero, so that a request that forgot to copy it shows), multiplier
// 1, offset 0, address 1, name "t" on topic "plant/t".
inline entry_ptr make_entry(std::uint32_t fc, std::int32_t data_type, std::int32_t mqtt_type,
                            std::int32_t data_length = 1, std::int32_t count = 1) {
    entry_ptr e(new mapdata_entry{});
    e->id = 7;
    e->fc = fc;
    e->data_type = data_type;
    e->mqtt_type = mqtt_type;
    e->data_length = data_length;
    e->count = count;
    e->multiplier = 1.0;
    e->address = 1;
    e->name.set("t");
    e->topic.set("plant/t");
    return e;
}

}  // namespace dravink::test
