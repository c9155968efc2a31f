// A reader on another thread never sees an entry's stored read data half
// old and half new while the poll thread stores.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/entry_snapshot.h"

namespace {

// The poll thread's stores, each with one pattern byte p everywhere: raw
// (a text value), raw_array (an array value) and the poll time.
void store_pattern(mapdata_entry &e, std::uint8_t p) {
    std::uint8_t raw[MAPDATA_VALUE_SIZE];
    std::uint8_t array[MAPDATA_RAW_ARRAY_SIZE];
    std::memset(raw, p, sizeof raw);
    std::memset(array, p, sizeof array);
    dravink::entry_store_raw(e, raw, sizeof raw);
    dravink::entry_store_raw_array(e, array, sizeof array);
    dravink::entry_store_poll_time(e, timeval{p, p});
}

// Each field of a copy holds one store, not parts of two.
bool consistent(const dravink::entry_snapshot_data &s) {
    for (std::size_t i = 0; i < MAPDATA_VALUE_SIZE; ++i)
        if (s.raw[i] != s.raw[0]) return false;
    for (std::uint8_t b : s.raw_array)
        if (b != s.raw_array[0]) return false;
    return s.raw[MAPDATA_VALUE_SIZE] == 0 && s.raw[MAPDATA_VALUE_SIZE + 1] == 0 &&
           s.poll_time.tv_sec == s.poll_time.tv_usec;
}

TEST(Snapshot, ReaderNeverSeesAMixWhileTheWriterStores) {
    auto e = std::make_unique<mapdata_entry>();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i)
            store_pattern(*e, static_cast<std::uint8_t>(i));
    });
    int mixed = 0;
    int distinct = 0;
    std::uint8_t last = 0;
    for (int i = 0; i < 20000; ++i) {
        dravink::entry_snapshot_data s;
        dravink::entry_snapshot(*e, &s);
        if (!consistent(s)) ++mixed;
        if (s.raw[0] != last) ++distinct;
        last = s.raw[0];
    }
    stop = true;
    writer.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(distinct, 0);  // the reader did run while the writer stored
}

TEST(Snapshot, StoresGoThroughTheEntryLock) {
    auto e = std::make_unique<mapdata_entry>();
    const std::uint8_t text[4] = {'A', 'B', 'C', 'D'};
    dravink::entry_store_raw(*e, text, sizeof text);
    std::uint8_t regs[6] = {1, 2, 3, 4, 5, 6};
    dravink::entry_store_raw_array(*e, regs, sizeof regs);
    dravink::entry_store_poll_time(*e, timeval{1700000000, 250000});
    dravink::entry_snapshot_data s;
    dravink::entry_snapshot(*e, &s);
    EXPECT_STREQ(reinterpret_cast<const char *>(s.raw), "ABCD");
    EXPECT_EQ(s.raw_array[5], 6);
    EXPECT_EQ(s.poll_time.tv_sec, 1700000000);
    EXPECT_EQ(s.poll_time.tv_usec, 250000);
    // A copied entry gets a lock of its own, so copying never blocks on or
    // shares the original's.
    std::lock_guard held(e->data_lock.mutex);
    mapdata_entry copy = *e;
    EXPECT_TRUE(copy.data_lock.mutex.try_lock());
    copy.data_lock.mutex.unlock();
}

}  // namespace
