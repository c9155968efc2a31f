// Helpers for the write-path tests: entries as the mapping parser fills them,
// JSON values parsed from text, and the engine's own write queue, read back
// with its pop (the engine's threads are never started here).
#pragma once

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/mbengine.h"
#include "engine/mbwrite_queue.h"
#include "mapping/mapdata.h"
#include "mapping/text_field.h"
#include "publish/json_owner.h"

namespace write_test {

constexpr std::int32_t BOOL = DATA_TYPE_BOOLEAN, INT = DATA_TYPE_INTEGER,
                       UINT = DATA_TYPE_UNSIGNED_INTEGER, FLOAT = DATA_TYPE_FLOAT,
                       LONG = DATA_TYPE_LONG_INTEGER, ULONG = DATA_TYPE_UNSIGNED_LONG_INTEGER,
                       STRING = DATA_TYPE_STRING;
constexpr std::int32_t NONE = WORD_ORDER_NONE, WORD = WORD_ORDER_WORD,
                       DWORD = WORD_ORDER_DOUBLE_WORD, DFRAME = WORD_ORDER_DWORD_FRAME,
                       QUAD = WORD_ORDER_QUAD_WORD;

using entry_ptr = std::unique_ptr<mapdata_entry>;

// A zero-filled entry like the parser's, with multiplier 1 and offset 0.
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
    dravink::text_set(e->name, "t");
    dravink::text_set(e->topic, "plant/t");
    return e;
}

// A JSON value from its text (any top level); fails the test when unparsable.
inline dravink::json_ptr json(const char *text) {
    json_error_t error;
    dravink::json_ptr v(json_loads(text, JSON_DECODE_ANY, &error));
    EXPECT_TRUE(v) << text << ": " << error.text;
    return v;
}

// The oldest queued request, or null.
inline std::unique_ptr<mbwrite_req> pop_request() {
    std::lock_guard lock(g_mbengine.queue_lock);
    return g_mbengine.queue.pop();
}

inline std::int32_t queued() {
    std::lock_guard lock(g_mbengine.queue_lock);
    return g_mbengine.queue.count();
}

// Starts every case with an empty queue.
class queue_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard lock(g_mbengine.queue_lock);
        g_mbengine.queue.clear();
    }
    void TearDown() override { SetUp(); }
};

}  // namespace write_test
