// The publisher's message text, made by updating the thread's last message
// in place: for any order of entries, values and settings it must be the
// text a message built from scratch has, byte for byte.
#include "publish/json_message.h"
#include "publish/message_cache.h"
#include "tests/publish/publish_support.h"

namespace {

using namespace publish_test;

std::string fresh_text(mapdata_entry *e) {
    dravink::json_ptr object(json_object());
    fill_entry_json(e, object.get());
    dravink::json_text_ptr text(json_dumps(object.get(), 0));
    return text ? text.get() : "<none>";
}

std::string kept_text(mapdata_entry *e) {
    std::size_t length = 0;
    const char *text = entry_message_text(e, &length);
    if (!text) return "<none>";
    EXPECT_EQ(length, std::strlen(text));
    return text;
}

// One entry of each published form, with texts of different lengths.
std::vector<entry_ptr> mixed_entries() {
    std::vector<entry_ptr> all;
    auto number = make_entry(3, INT, INT);
    number->topic.set("a/int");
    store_registers(*number, {42});
    all.push_back(std::move(number));

    auto real = make_entry(3, FLOAT, FLOAT, 2);
    real->topic.set("a/float");
    real->name.set("a much longer name than the others");
    real->ext.set(0, "north");
    real->mbdevice.is_tcp = 1;
    dravink::text_set(real->mbdevice.ip, "10.0.0.7");
    real->mbdevice.tcp_port = 1502;
    store_registers(*real, {0x0000, 0x41C8});
    all.push_back(std::move(real));

    auto flag = make_entry(1, BOOL, BOOL);
    flag->raw[0] = 1;
    all.push_back(std::move(flag));

    auto text = make_entry(3, STRING, STRING, 2);
    store_text(*text, {0x6869, 0x0021});
    all.push_back(std::move(text));

    auto registers = make_entry(3, UINT, UINT, 1, 3);
    store_array_registers(*registers, {1, 2, 65535});
    all.push_back(std::move(registers));

    auto coils = make_entry(1, BOOL, BOOL, 1, 4);
    store_bits(*coils, {1, 0, 0, 1});
    all.push_back(std::move(coils));

    auto latin = make_entry(3, LONG, LONG, 2);
    latin->ext.set(0, "caf\xE9");  // not UTF-8: the member is left out
    store_registers(*latin, {0xFFFF, 0xFFFF});
    all.push_back(std::move(latin));

    // The last member left out: the message ends one member early.
    auto short_tail = make_entry(4, INT, INT);
    short_tail->ext.set(9, "\xFF");
    all.push_back(std::move(short_tail));
    return all;
}

class MessageCache : public publish_fixture {};

TEST_F(MessageCache, EveryOrderOfEntriesGivesTheTextOfANewMessage) {
    auto all = mixed_entries();
    // Forward, backward, each twice in a row, and the first again after each.
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(all.size()); ++i) order.push_back(i);
    for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i) order.insert(order.end(), {i, i});
    for (int i = 1; i < static_cast<int>(all.size()); ++i) order.insert(order.end(), {0, i});
    for (int i : order) {
        SCOPED_TRACE(i);
        mapdata_entry *e = all[static_cast<std::size_t>(i)].get();
        e->poll_time.tv_sec += 1;  // a new time each message
        EXPECT_EQ(kept_text(e), fresh_text(e));
    }
}

TEST_F(MessageCache, ChangedValuesAndSettingsShowInTheNextMessage) {
    auto all = mixed_entries();
    mapdata_entry &number = *all[0];
    mapdata_entry &text = *all[3];
    const auto both_agree = [&] {
        for (auto &e : all) EXPECT_EQ(kept_text(e.get()), fresh_text(e.get()));
    };
    both_agree();
    store_registers(number, {7});
    store_text(text, {0x6f6b});
    both_agree();
    // The last members switched off: the rest of the message is unchanged.
    g_cfg.json_msg_custom[9].enable = 0;
    g_cfg.json_msg_custom[8].enable = 0;
    both_agree();
    // Members renamed, switched off and on, custom texts shown.
    g_cfg.json_msg_name = "n";
    g_cfg.json_msg_time_enable = 0;
    g_cfg.json_msg_custom[0].enable = 0;
    both_agree();
    g_cfg.json_msg_time_enable = 1;
    g_cfg.json_msg_custom[0].enable = 1;
    g_cfg.json_msg_custom[0].key = "site";
    both_agree();
    // Two members of one name: the later value takes the earlier place.
    g_cfg.json_msg_ip = "name";
    both_agree();
}

TEST_F(MessageCache, AnEntryFreedAndAnotherInItsPlaceKeepsNothingOfTheFirst) {
    for (int round = 0; round < 3; ++round) {
        auto e = make_entry(3, INT, INT);
        e->topic.set(round % 2 ? "odd/topic" : "even");
        e->name.set(round % 2 ? "odd" : "a name that is rather longer");
        store_registers(*e, {static_cast<std::uint16_t>(round)});
        EXPECT_EQ(kept_text(e.get()), fresh_text(e.get()));
    }
}

}  // namespace
