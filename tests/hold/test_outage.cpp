// The broker-away line names the bound that dropped the messages: the bound
// of messages by its key, the bound of bytes with where it holds, and each
// with its count when several dropped.
#include <gtest/gtest.h>

#include "hold/outage.h"

namespace {

using dravink::drop_cause;
using dravink::hold_bounds;
using dravink::outage_count;

TEST(Outage, TheLineNamesTheBoundsThatDropped) {
    const hold_bounds memory{
        .messages = 100000, .bytes = 16777216, .memory_bytes = 16777216, .retained_topics = 4096};
    hold_bounds disk = memory;
    disk.on_disk = true;
    disk.bytes = 268435456;
    // clang-format off
    const struct {
        std::vector<std::pair<drop_cause, std::size_t>> drops;
        hold_bounds bounds;
        const char *want;
    } cases[] = {
        {{{drop_cause::messages, 5}}, memory, "buffer_messages=100000"},
        {{{drop_cause::bytes, 18843}}, memory, "16777216 bytes in memory"},
        {{{drop_cause::bytes, 3}}, disk, "268435456 bytes in buffer_dir"},
        {{{drop_cause::memory, 7}}, disk,
         "16777216 bytes in memory while buffer_dir cannot be written"},
        {{{drop_cause::messages, 10}, {drop_cause::bytes, 20}, {drop_cause::retained, 1}}, memory,
         "buffer_messages=100000: 10; 16777216 bytes in memory: 20; 4096 retained topics: 1"},
        {{{drop_cause::no_memory, 2}}, memory, "no memory"},
    };
    // clang-format on
    for (const auto &c : cases) {
        outage_count count;
        std::size_t total = 0;
        for (const auto &[cause, n] : c.drops) {
            count.add(cause, n);
            total += n;
        }
        const dravink::outage_line line = count.take(c.bounds);
        EXPECT_EQ(line.dropped, total);
        EXPECT_EQ(dravink::outage_bounds_text(dravink::STORE_FORWARD_WORDS, line), c.want);
        EXPECT_EQ(count.dropped(), 0u);
    }
    outage_count queue;
    queue.add(dravink::hold_drops{.by_messages = 4});
    EXPECT_EQ(dravink::outage_bounds_text(dravink::OUTBOX_WORDS, queue.take({.messages = 10000})),
              "mqtt_queue_max=10000");
}

}  // namespace
