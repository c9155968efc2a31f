// Which entry a JSON write request reaches: topic rule, exact name, first
// match only, write function codes, and the message's own form.
#include <string>
#include <vector>

#include "config/config.h"
#include "tests/write/write_support.h"
#include "write/dispatch.h"

namespace {

using namespace write_test;

// A mapping table of owned entries, installed as the process's table for one
// case and removed again afterwards.
class Dispatch : public queue_fixture {
  protected:
    std::vector<entry_ptr> entries;

    mapdata_entry &add(const char *topic, const char *name, std::uint32_t fc) {
        entries.push_back(make_entry(fc, INT, INT));
        mapdata_entry &e = *entries.back();
        e.id = static_cast<std::int32_t>(entries.size() - 1);
        e.topic.set(topic);
        e.name.set(name);
        if (entries.size() > 1) entries[entries.size() - 2]->next = &e;
        mapdata_head = entries.front().get();
        return e;
    }

    // The id of the entry the message wrote, -1 for none.
    int written(const char *topic, const std::string &payload) {
        write2mb(topic, payload.data(), static_cast<int>(payload.size()));
        std::unique_ptr<mbwrite_req> req = pop_request();
        EXPECT_EQ(queued(), 0);
        return req ? req->id : -1;
    }

    void TearDown() override {
        mapdata_head = nullptr;
        g_cfg = cfg_info{};
        queue_fixture::TearDown();
    }
};

TEST_F(Dispatch, FirstEntryWithMatchingTopicAndExactName) {
    add("w/pump", "pump_speed", 6);
    add("a/#", "dup", 6);
    add("a/b", "dup", 6);
    add("plant/valve1", "v", 6);
    EXPECT_EQ(written("w/pump", R"({"name":"pump_speed","value":1200})"), 0);
    EXPECT_EQ(written("w/pump", R"({"name":"Pump_speed","value":1200})"), -1);
    EXPECT_EQ(written("a/b", R"({"name":"dup","value":1})"), 1);
    EXPECT_EQ(written("plant/valve", R"({"name":"v","value":1})"), 3);
    EXPECT_EQ(written("plant/valve10", R"({"name":"v","value":1})"), -1);
}

TEST_F(Dispatch, EntryThatCannotBeWrittenEndsTheSearch) {
    add("w/ro", "level", 3);
    add("w/ro", "level", 6);
    add("w/coil", "c", 5);
    add("w/coils", "cs", 15);
    add("w/regs", "rs", 16);
    EXPECT_EQ(written("w/ro", R"({"name":"level","value":1})"), -1);
    EXPECT_EQ(written("w/coil", R"({"name":"c","value":1})"), 2);
    EXPECT_EQ(written("w/coils", R"({"name":"cs","value":1})"), 3);
    EXPECT_EQ(written("w/regs", R"({"name":"rs","value":1})"), 4);
}

TEST_F(Dispatch, MessagesOfOtherFormsAreIgnored) {
    add("w/pump", "pump_speed", 6);
    for (const char *payload :
         {"1200", "[1200]", "not json", "", R"({"name":"pump_speed"})", R"({"name":7,"value":1})",
          R"({"value":1})", R"({"name":"pump_speed","value":null})",
          R"({"name":"pump_speed","value":1} trailing)", R"("pump_speed")"})
        EXPECT_EQ(written("w/pump", payload), -1) << payload;
    // Only payload-length bytes count: a valid object cut short is no object.
    const std::string whole = R"({"name":"pump_speed","value":1})";
    write2mb("w/pump", whole.data(), static_cast<int>(whole.size()) - 1);
    EXPECT_EQ(pop_request(), nullptr);
    write2mb("w/pump", nullptr, 0);
    write2mb(nullptr, whole.data(), static_cast<int>(whole.size()));
    EXPECT_EQ(pop_request(), nullptr);
    EXPECT_EQ(written("w/pump", R"({"extra":[1,2],"name":"pump_speed","value":1})"), 0);
}

TEST_F(Dispatch, ConfiguredKeysReplaceNameAndValue) {
    add("w/pump", "pump_speed", 6);
    g_cfg.json_msg_name = "tag";
    g_cfg.json_msg_value = "val";
    EXPECT_EQ(written("w/pump", R"({"tag":"pump_speed","val":1})"), 0);
    EXPECT_EQ(written("w/pump", R"({"name":"pump_speed","value":1})"), -1);
    // An empty setting counts as missing.
    g_cfg.json_msg_name = "";
    g_cfg.json_msg_value = "";
    EXPECT_EQ(written("w/pump", R"({"name":"pump_speed","value":1})"), 0);
}

}  // namespace
