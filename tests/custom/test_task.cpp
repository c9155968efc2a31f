// The custom message task as a thread: nothing before the first poll cycle,
// periodic sends once it has run, a connection change seen at once, and a
// stop that ends it promptly. Its templates have no topic, so every send
// shows as "topic is null" (or "content is null") and nothing is published.
#include <chrono>

#include "base/flag_watch.h"
#include "custom/customize_schedule.h"
#include "custom/customize_task.h"
#include "tests/custom/custom_support.h"

namespace {

using namespace custom_test;

constexpr const char *NO_TOPIC = "^\\S+ \\S+, \\[mqtt cust\\] customize_msg_send : topic is null$";
constexpr const char *NO_CONTENT =
    "^\\S+ \\S+, \\[mqtt cust\\] customize_msg_send : content is null$";

class CustomTask : public table_fixture {
  protected:
    temp_dir dir;
    std::unique_ptr<log_capture> log;

    void SetUp() override {
        table_fixture::SetUp();
        g_mb_start_polling.store(0);
        g_mqtt_connected.store(0);
        log = std::make_unique<log_capture>(dir);
    }
    void TearDown() override {
        stop_customize_msg_task();
        log.reset();
        g_mb_start_polling.store(0);
        g_mqtt_connected.store(0);
        table_fixture::TearDown();
    }

    static void set(std::atomic<int> &flag, int value) {
        flag.store(value);
        dravink::flag_changed();
    }

    std::size_t count(const char *pattern) const { return log->lines(pattern).size(); }
};

TEST_F(CustomTask, PeriodicOnceThePollCycleRanUntilStopped) {
    g_cfg.cust_msg[2].rule = CUST_RULE_PERIODIC;
    g_cfg.cust_msg[2].interval = 10;
    g_cfg.cust_msg[2].content = "x";
    set(g_mqtt_connected, 1);
    start_customize_msg_task(&g_cfg);
    start_customize_msg_task(&g_cfg);  // already running: no second task
    ASSERT_TRUE(log->wait_for("\\[mqtt cust\\] customize_msg_task : startup$"));
    EXPECT_FALSE(wait_until([&] { return count(NO_TOPIC) > 0; }, 0.3)) << "sent before polling";

    set(g_mb_start_polling, 1);
    ASSERT_TRUE(log->wait_for(NO_TOPIC, 5));

    const auto before = std::chrono::steady_clock::now();
    stop_customize_msg_task();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(static_cast<int>(500 * timing())));
    const std::size_t sent = count(NO_TOPIC);
    EXPECT_FALSE(wait_until([&] { return count(NO_TOPIC) > sent; }, 0.1)) << "sent after stop";
    EXPECT_EQ(log->lines("customize_msg_task : startup").size(), 1u);
}

TEST_F(CustomTask, ConnectionChangeIsSeenAtOnce) {
    g_cfg.cust_msg[0].rule = CUST_RULE_ON_CONNECTION;
    g_cfg.cust_msg[0].topic = "t";  // no content
    set(g_mb_start_polling, 1);
    start_customize_msg_task(&g_cfg);
    ASSERT_TRUE(log->wait_for("customize_msg_task : startup$"));
    EXPECT_FALSE(wait_until([&] { return count(NO_CONTENT) > 0; }, 0.2)) << "sent while down";
    set(g_mqtt_connected, 1);
    // Well before the task's longest sleep (1 s) would have ended.
    EXPECT_TRUE(wait_until([&] { return count(NO_CONTENT) == 1; }, 0.5));
    EXPECT_FALSE(wait_until([&] { return count(NO_CONTENT) > 1; }, 0.2)) << "sent twice";
}

TEST_F(CustomTask, StopWithoutATaskAndAfterQuit) {
    stop_customize_msg_task();
    start_customize_msg_task(nullptr);
    stop_customize_msg_task();
    EXPECT_TRUE(log->lines("customize_msg_task").empty());
    // g_quit alone ends the task too; the stop then only joins it.
    start_customize_msg_task(&g_cfg);
    ASSERT_TRUE(log->wait_for("customize_msg_task : startup$"));
    set(g_quit, 1);
    stop_customize_msg_task();
    g_quit.store(0);
}

}  // namespace
