// The write thread against a real slave (pymodbus): requests queued directly
// reach the device with the expected layout and in order; failures are
// classified and logged; a stop leaves queued requests unexecuted.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "base/flags.h"
#include "config/config.h"
#include "engine/mbdevice.h"
#include "engine/mbengine.h"
#include "engine/mbwrite_queue.h"
#include "tests/engine/engine_support.h"
#include "tests/support/loopback.h"

namespace {

using dravink::test::log_capture;
using dravink::test::pymodbus_slave;
using dravink::test::temp_dir;
using dravink::test::wait_until;

// A loopback port nothing listens on.
int closed_port() {
    return dravink::test::free_loopback_port();
}

std::string line(int port, const std::string &rest, int unit = 1) {
    return "w/" + std::to_string(port) + ",v,127.0.0.1," + std::to_string(port) + "," +
           std::to_string(unit) + "," + rest;
}

// Columns 5 to 15 of the write entries used here, by id.
const char *const ENTRIES[] = {
    "16,1,2,Float,None,no,Float,1,0,1000,no",            // 0
    "16,11,2,Float,Double Word,no,Float,1,0,1000,no",    // 1
    "16,21,4,Integer,None,no,Integer,1,0,1000,no",       // 2
    "16,31,4,String,Word,no,String,1,0,1000,no",         // 3
    "16,41,4,String,None,no,String,1,0,1000,no",         // 4
    "5,1,1,Boolean,None,no,Boolean,1,0,1000,no",         // 5
    "16,101,2#100,Integer,None,no,Integer,1,0,1000,no",  // 6: 200 registers
    "6,61,1,Integer,None,no,Integer,1,0,1000,no",        // 7
};

class WriteTask : public ::testing::Test {
  protected:
    WriteTask() : log_(dir_) {}

    void start(int port, bool with_unit_300 = false) {
        std::vector<std::string> lines;
        for (const char *e : ENTRIES) lines.push_back(line(port, e));
        if (with_unit_300)
            lines.push_back(line(port, "6,71,1,Integer,None,no,Integer,1,0,1000,no", 300));
        dravink::test::load_table(dir_, lines);
        g_quit = 0;
        mbengine_start(1000, 0);
        started_ = true;
    }
    bool connected() {
        return wait_until(
            [] { return g_mbengine.device_head && mbdevice_connected(*g_mbengine.device_head); },
            10);
    }
    void stop() {
        if (!started_) return;
        g_quit = 1;
        mbengine_stop();
        g_quit = 0;
        started_ = false;
    }
    ~WriteTask() override {
        stop();
        mapdata_free();
        g_cfg.mb_write_queue_max = cfg_info{}.mb_write_queue_max;
        g_cfg.mb_write_max_age = cfg_info{}.mb_write_max_age;
    }
    std::string writes() { return slave_.command("writes"); }
    static void add_int(int id, std::int64_t v) { mbwrite_req_add(id, DATA_TYPE_INTEGER, &v); }

    temp_dir dir_;
    log_capture log_;
    pymodbus_slave slave_;
    bool started_ = false;
};

TEST_F(WriteTask, QueuedRequestsReachTheSlaveInOrderWithTheirLayout) {
    ASSERT_GT(slave_.port(), 0);
    start(slave_.port());
    ASSERT_TRUE(connected());
    const double f = 12.5;
    const std::uint8_t on = 1;
    {
        // Everything is queued while the bus is busy, so the write thread
        // finds all of it behind one wake-up.
        std::lock_guard bus(mbengine_bus(&g_mbengine, *g_mbengine.device_head).poll);
        mbwrite_req_add(0, DATA_TYPE_FLOAT, &f);
        mbwrite_req_add(1, DATA_TYPE_FLOAT, &f);
        add_int(2, -2);
        mbwrite_req_add(3, DATA_TYPE_STRING, "AB");
        mbwrite_req_add(4, DATA_TYPE_STRING, "AB");
        mbwrite_req_add(5, DATA_TYPE_BOOLEAN, &on);
    }
    const std::string expected =
        "[[16, 0, [0, 16712]], [16, 10, [16712, 0]], [16, 20, [65534, 65535, 65535, 65535]], "
        "[16, 30, [16706, 0, 0, 0]], [16, 40, [16961, 0, 0, 0]], [5, 0, [1]]]";
    EXPECT_TRUE(wait_until([&] { return writes() == expected; }, 10)) << writes();
    // The log shows the value as it goes out: the float of the reordered
    // bits, the text with its bytes exchanged.
    EXPECT_TRUE(log_.wait_for(
        R"(\[modbus\] 127\.0\.0\.1: id=1, fc=16, address=1, data=12\.500000\(0x41480000->0x41480000\)$)"));
    EXPECT_TRUE(log_.wait_for(R"(fc=16, address=11, data=0\.000000\(0x41480000->0x00004148\)$)"));
    EXPECT_TRUE(
        log_.wait_for(R"(fc=16, address=21, data=-2\(0xfffffffffffffffe->0xfffffffffffffffe\)$)"));
    EXPECT_TRUE(log_.wait_for(R"(fc=16, address=31, qty=4, data\(string\)=BA$)"));
    EXPECT_TRUE(log_.wait_for(R"(fc=16, address=41, qty=4, data\(string\)=AB$)"));
    EXPECT_TRUE(log_.wait_for(R"(fc=5, address=1, data=0x1$)"));
    EXPECT_TRUE(log_.lines("re-connecting").empty());
}

TEST_F(WriteTask, ExceptionKeepsTheConnectionAndEveryRefusedWriteIsLogged) {
    start(slave_.port());
    ASSERT_TRUE(connected());
    ASSERT_EQ(slave_.command("fail hr 60"), "OK");
    add_int(7, 1);
    add_int(7, 2);
    add_int(7, 3);
    // The same code three times: each write was lost, each is logged.
    EXPECT_TRUE(log_.wait_for(R"(id=1, exception 2, fc=6, address=61$)", 3));
    ASSERT_TRUE(log_.wait_for(R"(data=0x0003->0x0003)"));
    EXPECT_TRUE(log_.lines("re-connecting").empty());
    ASSERT_EQ(slave_.command("heal hr 60"), "OK");
    add_int(7, 4);
    EXPECT_TRUE(wait_until([&] { return writes() == "[[6, 60, [4]]]"; }, 10)) << writes();
}

TEST_F(WriteTask, RefusedQuantityDropsTheConnectionWhichComesBack) {
    start(slave_.port());
    ASSERT_TRUE(connected());
    std::uint16_t regs[1000] = {};
    mbwrite_req_add_array(6, regs);
    ASSERT_TRUE(log_.wait_for(R"(id=1, fc=16, address=101, data_size=400 bytes \(write done\))"));
    ASSERT_TRUE(
        log_.wait_for(R"(\[modbus\] 127\.0\.0\.1: id=1, connecting error, fc=16, address=101$)"));
    ASSERT_TRUE(log_.wait_for(R"(\[modbus\] 127\.0\.0\.1: re-connecting$)"));
    // The poll thread reconnects in its next cycle (its log line may be folded
    // with the first one, a moment ago); the next write goes through.
    ASSERT_TRUE(connected());
    add_int(7, 9);
    EXPECT_TRUE(wait_until([&] { return writes() == "[[6, 60, [9]]]"; }, 10)) << writes();
}

TEST_F(WriteTask, WriteToADisconnectedDeviceFailsAtOnce) {
    start(closed_port());
    ASSERT_TRUE(log_.wait_for("connect error \\(socket\\)"));
    const auto queued = std::chrono::steady_clock::now();
    add_int(7, 1);
    ASSERT_TRUE(log_.wait_for(R"(id=1, connecting error, fc=6, address=61$)", 1, 2));
    EXPECT_TRUE(log_.wait_for("re-connecting"));
    // Long before the next connection attempt, 10 s after the first.
    EXPECT_LT(std::chrono::steady_clock::now() - queued, std::chrono::seconds(3));
    EXPECT_EQ(log_.lines("connect error \\(socket\\)").size(), 1u);
}

TEST_F(WriteTask, UnitAddressAbove255IsNeverSent) {
    start(slave_.port(), true);
    ASSERT_TRUE(connected());
    EXPECT_EQ(
        log_.lines(R"(id=300, fc=6, address=71, unit address above 255, entry skipped$)").size(),
        1u);
    add_int(8, 5);  // the entry with unit 300
    add_int(7, 6);
    ASSERT_TRUE(wait_until([&] { return writes() == "[[6, 60, [6]]]"; }, 10)) << writes();
    EXPECT_EQ(
        log_.lines(R"(id=300, fc=6, address=71, unit address above 255, write dropped$)").size(),
        1u);
}

TEST_F(WriteTask, WritesBeyondTheQueueBoundAreRefused) {
    g_cfg.mb_write_queue_max = 3;
    start(slave_.port());
    ASSERT_TRUE(connected());
    {
        // A read in progress: the first write is taken off the queue and waits
        // for the bus, three more fill the queue, the last two are refused.
        std::lock_guard bus(mbengine_bus(&g_mbengine, *g_mbengine.device_head).poll);
        add_int(7, 1);
        ASSERT_TRUE(wait_until([] { return g_mbengine.queue.count() == 0; }, 5));
        for (int v = 2; v <= 6; ++v) add_int(7, v);
        EXPECT_EQ(g_mbengine.queue.count(), 3);
    }
    EXPECT_TRUE(wait_until(
        [&] {
            return writes() ==
                   "[[6, 60, [1]], [6, 60, [2]], [6, 60, [3]], "
                   "[6, 60, [4]]]";
        },
        10))
        << writes();
    EXPECT_EQ(
        log_.occurrences(R"(\[modbus\] 127\.0\.0\.1: id=1, fc=6, address=61, write queue full )"
                         R"(\(3 requests\), write refused$)"),
        2u);
    // Room again: the next write is taken.
    add_int(7, 7);
    EXPECT_TRUE(wait_until([&] { return writes().find("[6, 60, [7]]") != std::string::npos; }, 10))
        << writes();
}

TEST_F(WriteTask, WritesOlderThanTheMaximumAgeAreDropped) {
    g_cfg.mb_write_max_age = 100;
    start(slave_.port());
    ASSERT_TRUE(connected());
    {
        // The bus stays busy for longer than the writes may wait.
        std::lock_guard bus(mbengine_bus(&g_mbengine, *g_mbengine.device_head).poll);
        add_int(7, 1);
        add_int(7, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(log_.wait_for(
        R"(\[modbus\] 127\.0\.0\.1: id=1, fc=6, address=61, write dropped after \d+ ms in the )"
        R"(queue \(limit 100 ms\)$)",
        2));
    for (const std::string &l : log_.lines("write dropped after")) {
        const int waited = std::stoi(l.substr(l.find("after ") + 6));
        EXPECT_GE(waited, 100) << l;
    }
    add_int(7, 3);
    EXPECT_TRUE(wait_until([&] { return writes() == "[[6, 60, [3]]]"; }, 10)) << writes();
}

TEST_F(WriteTask, StopLeavesQueuedRequestsToBeFreed) {
    start(slave_.port());
    ASSERT_TRUE(connected());
    testing::internal::CaptureStdout();
    g_quit = 1;
    add_int(7, 1);
    add_int(7, 2);
    mbengine_stop();
    started_ = false;
    g_quit = 0;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("modbus w free\n"), std::string::npos);
    EXPECT_NE(out.find("modbus destroy (q=0)\n"), std::string::npos);
    EXPECT_EQ(writes(), "[]");
}

}  // namespace
