// Helpers for the custom message tests: a mapping table of owned entries
// installed as the process's table for one case, entries filled the way the
// poll cycle fills them (tests/publish/publish_support.h), the engine's own
// write queue, and the log lines written while a piece of code runs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/flags.h"
#include "config/config.h"
#include "mapping/mapdata.h"
#include "tests/publish/publish_support.h"
#include "tests/support/write_queue.h"

namespace custom_test {

using namespace publish_test;

// Every case starts with an empty table, an empty write queue, the default
// configuration and logging off, and leaves them so.
class table_fixture : public ::testing::Test {
  protected:
    std::vector<entry_ptr> entries;

    // Appends an entry to the table (ids in table order) and returns it.
    mapdata_entry &add(const char *name, std::uint32_t fc, std::int32_t data_type,
                       std::int32_t mqtt_type, std::int32_t data_length = 1,
                       std::int32_t count = 1) {
        entries.push_back(make_entry(fc, data_type, mqtt_type, data_length, count));
        mapdata_entry &e = *entries.back();
        e.id = static_cast<std::int32_t>(entries.size() - 1);
        e.name.set(name);
        e.poll_time = {1, 0};  // read once; a case about unread entries clears it
        if (entries.size() > 1) entries[entries.size() - 2]->next = &e;
        mapdata_head = entries.front().get();
        mapdata_tail = &e;
        return e;
    }

    void SetUp() override {
        g_cfg = cfg_info{};
        clear_queue();
    }
    void TearDown() override {
        mapdata_head = mapdata_tail = nullptr;
        g_cfg = cfg_info{};
        g_log.store(0);
        clear_queue();
    }
};

}  // namespace custom_test
