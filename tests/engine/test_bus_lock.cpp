// The bus shared by the poll and the write thread: while both wait they take
// turns, so a backlog of writes lets a read through after each write.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "engine/bus_lock.h"

namespace {

TEST(BusLock, ReadsAndABacklogOfWritesTakeTurns) {
    dravink::bus_lock bus;
    std::mutex order_lock;
    std::string order;  // 'r' and 'w' in the order the bus was had
    const auto use = [&](dravink::bus_lock::side &side, char who) {
        std::lock_guard hold(side);
        {
            std::lock_guard l(order_lock);
            order += who;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::atomic<bool> reading{true};
    // A write thread with a backlog: it wants the bus again at once.
    std::thread writer([&] {
        while (reading) use(bus.write, 'w');
    });
    for (int i = 0; i < 50; ++i) use(bus.poll, 'r');
    reading = false;
    writer.join();
    const std::size_t first = order.find('r');
    const std::size_t last = order.rfind('r');
    ASSERT_NE(first, std::string::npos);
    // Between two reads at most one write, whatever the writer wanted. The
    // turn only goes to a read that is already waiting, and a loaded or
    // emulated machine may now and then keep the poll thread away for
    // longer than a write takes: a few writes in a row are that, a run of
    // them would be a writer that shuts reads out.
    const std::string between = order.substr(first, last - first + 1);
    std::size_t doubles = 0;
    for (std::size_t at = between.find("ww"); at != std::string::npos;
         at = between.find("ww", at + 1))
        ++doubles;
    EXPECT_LE(doubles, 5u) << between;
    // And the writer was not shut out: a waiting write goes before the next read.
    EXPECT_GT(std::count(between.begin(), between.end(), 'w'), 25) << between;
}

TEST(BusLock, ReadThatCouldNotWaitHasTheNextTurn) {
    dravink::bus_lock bus;
    bus.write.lock();
    EXPECT_FALSE(bus.poll.try_lock());  // a write in progress: the read claims the next turn
    bus.write.unlock();
    std::atomic<bool> second_write{false};
    std::thread writer([&] {
        std::lock_guard hold(bus.write);
        second_write = true;
    });
    // The next write waits for the claimed read, however long the poll
    // thread takes to come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_write);
    ASSERT_TRUE(bus.poll.try_lock());
    EXPECT_FALSE(second_write);
    bus.poll.unlock();
    writer.join();
    EXPECT_TRUE(second_write);
    // With the claim taken up, the write side is free again.
    EXPECT_TRUE(bus.write.try_lock());
    bus.write.unlock();
}

TEST(BusLock, ReadsThatDoNotWaitStillGetOneTurnPerWrite) {
    dravink::bus_lock bus;
    std::mutex order_lock;
    std::string order;
    const auto note = [&](char who) {
        std::lock_guard l(order_lock);
        order += who;
    };
    std::atomic<bool> reading{true};
    std::thread writer([&] {
        while (reading) {
            std::lock_guard hold(bus.write);
            note('w');
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // As the poll thread reads: try, and when the bus is busy, come back
    // after the other devices (here: 1 ms later).
    for (int reads = 0; reads < 30;) {
        if (!bus.poll.try_lock()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        note('r');
        bus.poll.unlock();
        ++reads;
    }
    reading = false;
    writer.join();
    const std::string between = order.substr(order.find('r'), order.rfind('r') - order.find('r'));
    EXPECT_EQ(between.find("ww"), std::string::npos) << between;
}

TEST(BusLock, OneSideAloneIsNeverHeldBack) {
    dravink::bus_lock bus;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) {
        std::lock_guard hold(bus.write);
    }
    for (int i = 0; i < 10000; ++i) {
        std::lock_guard hold(bus.poll);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
