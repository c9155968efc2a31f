// Helpers for the publishing tests: entries filled the way the poll cycle
// fills them, the JSON text of a value or object, and the log lines written
// while a piece of code runs.
#pragma once

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/json_owner.h"
#include "base/text_field.h"
#include "codec/word_order.h"
#include "config/config.h"
#include "mapping/mapdata.h"
#include "tests/support/entries.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace publish_test {

// Entries as the parser allocates them, and the type and word order names.
using namespace dravink::test;

// A single numeric value of 1, 2 or 4 registers as the poll cycle stores it:
// registers in host order, then word order and nibble swap.
inline void store_registers(mapdata_entry &e, const std::vector<std::uint16_t> &r) {
    std::memset(e.raw, 0, sizeof e.raw);
    std::memcpy(e.raw, r.data(), r.size() * 2);
    reorder_value(&e, e.raw, static_cast<int>(r.size() * 2));
}

// A single text value as the poll cycle stores it: registers in host order,
// each register's bytes exchanged under Word, then the nibble swap.
inline void store_text(mapdata_entry &e, const std::vector<std::uint16_t> &r) {
    std::memset(e.raw, 0, sizeof e.raw);
    std::memcpy(e.raw, r.data(), r.size() * 2);
    dravink::reorder_text(e, e.raw, static_cast<int>(r.size()));
}

// Array data exactly as read: registers in host order, or one byte per bit.
inline void store_array_registers(mapdata_entry &e, const std::vector<std::uint16_t> &regs) {
    e.raw_array.resize(0);
    e.raw_array.resize(MAPDATA_RAW_ARRAY_SIZE);
    if (!regs.empty()) e.raw_array.store(regs.data(), regs.size() * 2);
}
inline void store_bits(mapdata_entry &e, const std::vector<std::uint8_t> &bits) {
    e.raw_array.resize(0);
    e.raw_array.resize(MAPDATA_RAW_ARRAY_SIZE);
    if (!bits.empty()) e.raw_array.store(bits.data(), bits.size());
}

// Serialised the way messages are (flags 0); JSON_ENCODE_ANY lets a lone
// value be shown too. "<null>" for no value.
inline std::string dump(const json_t *value) {
    if (!value) return "<null>";
    dravink::json_text_ptr text(json_dumps(value, JSON_ENCODE_ANY));
    return text ? text.get() : "<dump failed>";
}

// Takes a new reference over and shows it.
inline std::string dump_owned(json_t *value) {
    dravink::json_ptr owner(value);
    return dump(owner.get());
}

// Runs fn with logging on into a file of its own and returns the messages it
// logged, without the time stamp.
template <typename Fn>
std::vector<std::string> logged_lines(Fn &&fn) {
    const temp_dir dir;
    std::vector<std::string> messages;
    {
        const log_capture log(dir);
        fn();
        messages = log.messages();
    }
    return messages;
}

// Every test starts from the default configuration and logging off.
class publish_fixture : public ::testing::Test {
  protected:
    void SetUp() override { g_cfg = cfg_info{}; }
    void TearDown() override {
        g_cfg = cfg_info{};
        g_log.store(0);
    }
};

}  // namespace publish_test
