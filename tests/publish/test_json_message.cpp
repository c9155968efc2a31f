// The JSON object of one entry: member order, key names and enables, the
// poll time as local time, and how it is serialised.
#include <ctime>

#include "publish/json_message.h"
#include "tests/publish/publish_support.h"

namespace {

using namespace publish_test;

// The entry of the worked example: a TCP device 192.168.1.10:502, unit 1,
// holding registers at 100, Float from two registers in Double-Word order,
// read as 0x41C8 0x0000 at 08:15:30.250 on 1 March 2026.
entry_ptr boiler_entry() {
    auto e = make_entry(3, DATA_TYPE_FLOAT, DATA_TYPE_FLOAT, 2);
    e->topic.set("plant/boiler");
    e->name.set("temperature");
    e->mbdevice.is_tcp = 1;
    dravink::text_set(e->mbdevice.ip, "192.168.1.10");
    e->mbdevice.tcp_port = 502;
    e->mbdevice.slave_id = 1;
    e->address = 100;
    e->word_order = WORD_ORDER_DOUBLE_WORD;
    // Comes after the length and word order are set, because storing applies the entry's word
    // order. 0x41C8 0x0000 is then the single 0x41C80000: 1.5625 times 16, or 25.0.
    store_registers(*e, {0x41C8, 0x0000});
    std::tm t{};
    // A tm counts years from 1900 and months from 0, so month 2 is March.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 1;
    t.tm_hour = 8;
    t.tm_min = 15;
    t.tm_sec = 30;
    // timegm reads the fields as UTC whatever TZ says, so the entry marks the same instant in
    // tests that change the zone.
    e->poll_time.tv_sec = ::timegm(&t);
    e->poll_time.tv_usec = 250999;  // milliseconds are cut, not rounded
    return e;
}

// Flags 0 keep the members in the order they were added and leave non-ASCII text unescaped, so the
// result can be compared as one string. It is copied into the return value before the owners free
// the text and the object.
std::string object_text(mapdata_entry *e) {
    dravink::json_ptr object(json_object());
    fill_entry_json(e, object.get());
    dravink::json_text_ptr text(json_dumps(object.get(), 0));
    return text.get();
}

// By default the ten custom members are present even when the entry has no text for them.
const std::string empty_customs =
    R"("custom_1_field": "", "custom_2_field": "", "custom_3_field": "", "custom_4_field": "", )"
    R"("custom_5_field": "", "custom_6_field": "", "custom_7_field": "", "custom_8_field": "", )"
    R"("custom_9_field": "", "custom_10_field": "")";

// Local time comes from TZ; each test sets the zone it needs.
class JsonMessage : public publish_fixture {
  protected:
    void SetUp() override {
        publish_fixture::SetUp();
        const char *tz = std::getenv("TZ");
        // The text is copied because the pointer from getenv may become invalid once setenv
        // changes the variable.
        if (tz) saved_tz_ = tz;
        // Remembered separately because a TZ that is set but empty is not the same as one that is
        // unset.
        had_tz_ = tz != nullptr;
        set_zone("UTC");
    }
    void TearDown() override {
        // Puts back the state found in SetUp, unset included, and the tzset that follows makes the
        // C library drop the test's zone before other tests run.
        if (had_tz_)
            ::setenv("TZ", saved_tz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        publish_fixture::TearDown();
    }
    // The tzset call is needed because localtime_r is not required to look at a changed TZ by
    // itself.
    static void set_zone(const char *zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

  private:
    std::string saved_tz_;
    bool had_tz_ = false;
};

TEST_F(JsonMessage, WorkedExampleByteForByte) {
    auto e = boiler_entry();
    // Fixes the types as well as the order: a Float value is published as a string with six
    // decimals, while port, id, fc, address and data_length are numbers.
    EXPECT_EQ(
        object_text(e.get()),
        R"({"time": "2026-03-01 08:15:30.250", "topic": "plant/boiler", "name": "temperature", )"
        R"("value": "25.000000", "ip": "192.168.1.10", "port": 502, "id": 1, "fc": 3, )"
        R"("address": 100, "data_length": 2, )" +
            empty_customs + "}");
}

TEST_F(JsonMessage, TimeIsLocalTime) {
    // POSIX zone strings count hours west of UTC, so -1 lies one hour east and 08:15:30 UTC
    // becomes 09:15:30.
    set_zone("CET-1");
    auto e = boiler_entry();
    // 7000 microseconds are 7 milliseconds, which must be padded to 007.
    e->poll_time.tv_usec = 7000;
    char text[POLL_TIME_TEXT_SIZE];
    format_poll_time(e.get(), text);
    EXPECT_STREQ(text, "2026-03-01 09:15:30.007");
}

TEST_F(JsonMessage, EnablesAndKeyNames) {
    g_cfg.json_msg_time_enable = 0;
    g_cfg.json_msg_ip = "";  // empty: the default key stays
    g_cfg.json_msg_name = "n";
    g_cfg.json_msg_value = "v";
    g_cfg.json_msg_topic = "t";
    g_cfg.json_msg_port_enable = 0;
    g_cfg.json_msg_id = "unit";
    g_cfg.json_msg_fc_enable = 0;
    g_cfg.json_msg_addr = "reg";
    g_cfg.json_msg_datelen = "len";
    // Switched off together first, so that only the two fields enabled below can show up.
    for (auto &custom : g_cfg.json_msg_custom) custom.enable = 0;
    // The index starts at 0 and the default key at 1: index 1 would be custom_2_field but is
    // renamed here, and index 9 keeps custom_10_field.
    g_cfg.json_msg_custom[1].enable = 1;
    g_cfg.json_msg_custom[1].key = "site";
    g_cfg.json_msg_custom[9].enable = 1;
    auto e = boiler_entry();
    e->ext.set(1, "north");
    e->ext.set(9, "ten");
    // Text alone does not bring a field into the object; its enable has to be on too.
    e->ext.set(0, "not shown");
    EXPECT_EQ(
        object_text(e.get()),
        R"({"t": "plant/boiler", "n": "temperature", "v": "25.000000", "ip": "192.168.1.10", )"
        R"("unit": 1, "reg": 100, "len": 2, "site": "north", "custom_10_field": "ten"})");
}

// Members switched off in the middle and at the end must leave no gap and no trailing comma.
TEST_F(JsonMessage, WithoutCustomsTheObjectEndsWithTheLastStandardMember) {
    for (auto &custom : g_cfg.json_msg_custom) custom.enable = 0;
    g_cfg.json_msg_datelen_enable = 0;
    g_cfg.json_msg_topic_enable = 0;
    auto e = boiler_entry();
    EXPECT_EQ(object_text(e.get()),
              R"({"time": "2026-03-01 08:15:30.250", "name": "temperature", "value": "25.000000", )"
              R"("ip": "192.168.1.10", "port": 502, "id": 1, "fc": 3, "address": 100})");
}

TEST_F(JsonMessage, SerialDeviceHasEmptyIpAndPort0) {
    auto e = boiler_entry();
    e->mbdevice.is_tcp = 0;
    std::memset(e->mbdevice.ip, 0, sizeof e->mbdevice.ip);
    e->mbdevice.tcp_port = 0;
    dravink::text_set(e->mbdevice.port_name, "Expansion Port1");
    e->mbdevice.slave_id = 247;
    // Searching for the three members as one piece also fixes that they stand side by side in this
    // order.
    EXPECT_NE(object_text(e.get()).find(R"("ip": "", "port": 0, "id": 247,)"), std::string::npos)
        << object_text(e.get());
}

TEST_F(JsonMessage, ValueFormsByMqttType) {
    auto e = boiler_entry();
    for (auto &custom : g_cfg.json_msg_custom) custom.enable = 0;
    g_cfg.json_msg_time_enable = 0;
    e->data_type = DATA_TYPE_UNSIGNED_INTEGER;
    e->data_length = 1;
    e->word_order = WORD_ORDER_NONE;
    // Length and word order were changed first because they decide how the register is stored. The
    // raw data then stays at 7 while only mqtt_type changes, so the three forms "7", 7 and true
    // come from the same read.
    store_registers(*e, {7});
    e->mqtt_type = DATA_TYPE_UNSIGNED_INTEGER;
    EXPECT_NE(object_text(e.get()).find(R"("value": "7",)"), std::string::npos);
    e->mqtt_type = DATA_TYPE_INTEGER;
    EXPECT_NE(object_text(e.get()).find(R"("value": 7,)"), std::string::npos);
    e->mqtt_type = DATA_TYPE_BOOLEAN;
    EXPECT_NE(object_text(e.get()).find(R"("value": true,)"), std::string::npos);
}

TEST_F(JsonMessage, TextThatIsNotUtf8LeavesOnlyItsMemberOut) {
    for (auto &custom : g_cfg.json_msg_custom) custom.enable = 0;
    g_cfg.json_msg_custom[0].enable = 1;
    // Two members are made unusable here, the value and the first custom field. Jansson refuses
    // strings that are not valid UTF-8, so both are absent below while the members around them
    // remain.
    auto e = make_entry(3, DATA_TYPE_STRING, DATA_TYPE_STRING, 2);
    e->topic.set("plant/text");
    e->name.set("label");
    e->ext.set(0, "caf\xE9");  // Latin-1, not UTF-8
    e->mbdevice.is_tcp = 1;
    dravink::text_set(e->mbdevice.ip, "127.0.0.1");
    store_text(*e, {0x4142, 0x00FF});  // "BA" then a stray 0xFF
    g_cfg.json_msg_time_enable = 0;
    EXPECT_EQ(object_text(e.get()),
              R"({"topic": "plant/text", "name": "label", "ip": "127.0.0.1", "port": 0, "id": 0, )"
              R"("fc": 3, "address": 1, "data_length": 2})");
    // Non-ASCII UTF-8 is kept as it is, not escaped.
    store_text(*e, {0xA9C3});
    e->ext.set(0, "caf\xC3\xA9");
    const std::string text = object_text(e.get());
    EXPECT_NE(text.find("\"value\": \"\xC3\xA9\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"custom_1_field\": \"caf\xC3\xA9\""), std::string::npos) << text;
}

TEST_F(JsonMessage, ArrayEntryKeepsTheOtherMembers) {
    g_cfg.json_msg_time_enable = 0;
    for (auto &custom : g_cfg.json_msg_custom) custom.enable = 0;
    auto e = make_entry(3, DATA_TYPE_INTEGER, DATA_TYPE_INTEGER, 1, 3);
    // 0xFFFF is read as a signed 16-bit value and gives -1. The data_length expected below is the
    // registers per value, 1, not the three elements.
    store_array_registers(*e, {1, 0xFFFF, 3});
    EXPECT_EQ(object_text(e.get()),
              R"({"topic": "plant/t", "name": "t", "value": [1, -1, 3], "ip": "", "port": 0, )"
              R"("id": 0, "fc": 3, "address": 1, "data_length": 1})");
}

TEST_F(JsonMessage, ObjectsOfAGroupFormOneArray) {
    auto first = boiler_entry();
    auto second = boiler_entry();
    second->name.set("pressure");
    for (auto &custom : g_cfg.json_msg_custom) custom.enable = 0;
    // Only topic, name and value stay enabled, which keeps the expected array short.
    g_cfg.json_msg_time_enable = g_cfg.json_msg_ip_enable = g_cfg.json_msg_port_enable = 0;
    g_cfg.json_msg_id_enable = g_cfg.json_msg_fc_enable = g_cfg.json_msg_addr_enable = 0;
    g_cfg.json_msg_datelen_enable = 0;
    dravink::json_ptr array(json_array());
    for (mapdata_entry *e : {first.get(), second.get()}) {
        dravink::json_ptr object(json_object());
        fill_entry_json(e, object.get());
        // The append takes over the reference even when it fails, so the owner must release it
        // here; otherwise the object would be freed twice.
        json_array_append_new(array.get(), object.release());
    }
    dravink::json_text_ptr text(json_dumps(array.get(), 0));
    EXPECT_STREQ(text.get(),
                 R"([{"topic": "plant/boiler", "name": "temperature", "value": "25.000000"}, )"
                 R"({"topic": "plant/boiler", "name": "pressure", "value": "25.000000"}])");
}

TEST_F(JsonMessage, MissingArgumentsDoNothing) {
    dravink::json_ptr object(json_object());
    fill_entry_json(nullptr, object.get());
    auto e = boiler_entry();
    // There is no object to inspect after this call; it only has to return. The size check at the
    // end covers the two calls with a null entry.
    fill_entry_json(e.get(), nullptr);
    build_jason_content(nullptr, object.get());
    EXPECT_EQ(json_object_size(object.get()), 0u);
}

}  // namespace
