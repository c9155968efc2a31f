// Helpers for the write-path tests: entries as the mapping parser fills them,
// JSON values parsed from text, and the engine's own write queue, read back
// with its pop (the engine's threads are never started here).
#pragma once

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdint>
#include <string>

#include "base/json_owner.h"
#include "tests/support/entries.h"
#include "tests/support/write_queue.h"

namespace write_test {

// Entries as the parser allocates them, the type and word order names, and
// the engine's queue.
using namespace dravink::test;

// A JSON value from its text (any top level); fails the test when unparsable.
inline dravink::json_ptr json(const char *text) {
    json_error_t error;
    dravink::json_ptr v(json_loads(text, JSON_DECODE_ANY, &error));
    EXPECT_TRUE(v) << text << ": " << error.text;
    return v;
}

// Starts every case with an empty queue.
class queue_fixture : public ::testing::Test {
  protected:
    void SetUp() override { clear_queue(); }
    void TearDown() override { clear_queue(); }
};

}  // namespace write_test
