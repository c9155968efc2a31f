// The subscription list: which topics go in, in which order, each once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "mapping/mapdata.h"
#include "mqtt/topic_list.h"

namespace {

// A mapping table of (function code, topic) rows, linked in order.
class table {
  public:
    // Rows get their own heap entries, so the addresses the next links and the list rely on stay
    // fixed. Row i is linked from row i - 1, which keeps the list in the order written.
    explicit table(const std::vector<std::pair<unsigned, std::string>> &rows)
        : entries_(rows.size()) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            mapdata_entry &e = *(entries_[i] = std::make_unique<mapdata_entry>());
            e.id = static_cast<std::int32_t>(i);
            e.fc = rows[i].first;
            e.topic.set(rows[i].second);
            if (i > 0) entries_[i - 1]->next = &e;
        }
    }
    const mapdata_entry *head() const { return entries_.empty() ? nullptr : entries_[0].get(); }
    const mapdata_entry &operator[](std::size_t i) const { return *entries_[i]; }

  private:
    std::vector<std::unique_ptr<mapdata_entry>> entries_;
};

// Follows the next links from the head and does not use topic_list.count, so a wrong link and a
// wrong count show up separately.
std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const topic_node *n = topic_list.head.get(); n; n = n->next.get()) out.push_back(n->topic);
    return out;
}

class TopicList : public testing::Test {
  protected:
    // The list is global, so topics left in it would reach the next test. The table local to a
    // test is already destroyed when this runs, so freeing must not read the borrowed topics.
    void TearDown() override { topic_list_free(); }
    cfg_info cfg;
};

using topics = std::vector<std::string>;

TEST_F(TopicList, OnlyWriteFunctionCodesOnceInFirstOrder) {
    // Codes 5, 6, 15 and 16 get in. The second "w/b" is a duplicate, while "W/B" is a topic of its
    // own. "w/d" under code 4 is passed over and must not stop the later row with code 16 from
    // adding it.
    const table t({{1, "r/coil"},
                   {6, "w/b"},
                   {3, "r/reg"},
                   {5, "w/a"},
                   {2, "r/in"},
                   {16, "w/b"},
                   {15, "w/c"},
                   {4, "w/d"},
                   {6, ""},
                   {16, "w/d"},
                   {6, "W/B"},
                   {7, "w/e"},
                   {0, "w/f"},
                   {6, "plant/#"}});
    topic_list_build(cfg, t.head());
    EXPECT_EQ(listed(), (topics{"w/b", "w/a", "w/c", "w/d", "W/B", "plant/#"}));
    EXPECT_EQ(topic_list.count, 6);
    // The list borrows the entry's text; it keeps no copy.
    EXPECT_EQ(topic_list.head->topic, t[1].topic.c_str());
    EXPECT_EQ(topic_list.tail->topic, t[13].topic.c_str());
}

TEST_F(TopicList, CustomMessagesReplaceTheMappingTopics) {
    const table t({{6, "w/a"}, {16, "w/b"}});
    cfg.cust_msg_enable = 1;
    // Rule 3 marks the topics to subscribe to. The rows also cover a duplicate, an empty topic and
    // a missing one. The loop below indexes this array up to CFG_CUST_MSG_MAX, so it needs at
    // least that many rows.
    const std::pair<unsigned, const char *> msgs[] = {
        {3, "in/1"}, {1, "out/1"}, {3, "in/1"},  {3, ""},     {0, "out/0"},
        {3, "in/2"}, {2, "out/2"}, {3, nullptr}, {3, "in/3"}, {3, "w/a"}};
    for (int i = 0; i < CFG_CUST_MSG_MAX; ++i) {
        cfg.cust_msg[i].rule = msgs[i].first;
        if (msgs[i].second) cfg.cust_msg[i].topic = msgs[i].second;
    }
    topic_list_build(cfg, t.head());
    // "w/a" comes from the last custom message here, not from the table; the absent "w/b" shows
    // that the mapping topics were left out.
    EXPECT_EQ(listed(), (topics{"in/1", "in/2", "in/3", "w/a"}));
}

TEST_F(TopicList, DirectMethodTopicsComeLastWhenEnabled) {
    const table t({{6, "w/a"}, {3, "r/a"}});
    for (int i = 0; i < CFG_DIRECT_METHOD_MAX; ++i) {
        // The remainder makes the topics repeat as dm/0, dm/1, dm/2, and slot 4 stays unset, so
        // gaps and duplicates are both met.
        if (i != 4) cfg.direct_method[i].topic = "dm/" + std::to_string(i % 3);
    }
    cfg.direct_method[9].topic = "w/a";
    cfg.direct_method[8].topic = "";

    // The direct methods are filled in but not enabled yet, so only the mapping topic appears.
    topic_list_build(cfg, t.head());
    EXPECT_EQ(listed(), (topics{"w/a"}));
    topic_list_free();

    cfg.direct_method_enable = 1;
    topic_list_build(cfg, t.head());
    // Slot 9 also holds "w/a", which the mapping has already added, so it keeps its first place.
    EXPECT_EQ(listed(), (topics{"w/a", "dm/0", "dm/1", "dm/2"}));

    topic_list_free();
    cfg.cust_msg_enable = 1;
    topic_list_build(cfg, t.head());
    // Custom messages are enabled but none has a topic, so the mapping topic drops out and "w/a"
    // now comes from slot 9, at the end.
    EXPECT_EQ(listed(), (topics{"dm/0", "dm/1", "dm/2", "w/a"}));
}

TEST_F(TopicList, FindIsExactAndCaseSensitive) {
    const table t({{6, "plant/a"}, {6, "plant/#"}, {6, "Plant/a"}});
    topic_list_build(cfg, t.head());
    ASSERT_NE(topic_list_find("plant/a"), nullptr);
    // Comparing addresses tells which row the node came from, which equal text would not.
    EXPECT_EQ(topic_list_find("plant/a")->topic, t[0].topic.c_str());
    EXPECT_EQ(topic_list_find("Plant/a")->topic, t[2].topic.c_str());
    EXPECT_EQ(topic_list_find("plant/#")->topic, t[1].topic.c_str());
    // By MQTT wildcard rules "plant/b" would match "plant/#"; finding nothing shows that the
    // filter is compared as plain text.
    for (const char *other : {"plant", "plant/", "plant/a/b", "plant/b", "PLANT/A", "", "plant/a "})
        EXPECT_EQ(topic_list_find(other), nullptr) << other;
    EXPECT_EQ(topic_list_find(nullptr), nullptr);
}

TEST_F(TopicList, EmptyTableAndFree) {
    topic_list_build(cfg, nullptr);
    EXPECT_EQ(topic_list.count, 0);
    EXPECT_FALSE(topic_list.head);

    std::vector<std::string> many;
    for (int i = 0; i < 600; ++i) many.push_back("t/" + std::to_string(i));
    // Adding starts only once the vector is complete. The list borrows these pointers, and growing
    // the vector could move the strings away from under them.
    for (const std::string &s : many) EXPECT_TRUE(topic_list_add(s.c_str()));
    // The literal has another address than the stored string, so the duplicate must be recognised
    // by its text.
    EXPECT_FALSE(topic_list_add("t/599"));
    EXPECT_FALSE(topic_list_add(""));
    EXPECT_FALSE(topic_list_add(nullptr));
    EXPECT_EQ(topic_list.count, 600);
    topic_list_free();
    EXPECT_EQ(topic_list.count, 0);
    EXPECT_FALSE(topic_list.head);
    EXPECT_FALSE(topic_list.tail);
    EXPECT_EQ(topic_list_find("t/0"), nullptr);
    // A freed list takes new topics again.
    EXPECT_TRUE(topic_list_add(many[0].c_str()));
    EXPECT_EQ(listed(), (topics{"t/0"}));
}

}  // namespace
