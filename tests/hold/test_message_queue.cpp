// The queue held for an absent broker: order, the two limits, the oldest
// dropped first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hold/message_queue.h"

namespace {

using dravink::held_message;
using dravink::message_queue;

// The topic is always three bytes, so a message counts as 3 + payload_size bytes against the byte
// limit, 11 by default. The dots only pad: std::stoi stops at the first one and still reads n.
held_message msg(int n, std::size_t payload_size = 8) {
    std::string payload = std::to_string(n);
    payload.resize(payload_size, '.');
    return {"t/" + std::to_string(n % 10), payload};
}

// Empties the queue as it reads, so size and bytes of what is held must be checked before this
// call.
std::vector<int> numbers(message_queue &box) {
    std::vector<int> out;
    held_message m;
    while (box.pop(&m)) out.push_back(std::stoi(m.payload));
    return out;
}

TEST(MessageQueue, KeepsOrderWithinItsLimits) {
    // The limit is inclusive: the fifth message still fits without a drop.
    message_queue box(5, 1000);
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(box.push(msg(n)).total(), 0u);
    EXPECT_EQ(box.size(), 5u);
    EXPECT_EQ(box.bytes(), 5u * (3 + 8));
    EXPECT_EQ(numbers(box), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(box.empty());
    EXPECT_EQ(box.bytes(), 0u);
}

TEST(MessageQueue, DropsTheOldestWhenTheNumberIsReached) {
    message_queue box(3, 1000);
    std::size_t dropped = 0;
    for (int n = 1; n <= 10; ++n) {
        const dravink::hold_drops d = box.push(msg(n));
        EXPECT_EQ(d.by_bytes + d.by_memory, 0u);
        dropped += d.by_messages;
    }
    EXPECT_EQ(dropped, 7u);
    EXPECT_EQ(numbers(box), (std::vector<int>{8, 9, 10}));
}

TEST(MessageQueue, DropsTheOldestWhenTheBytesAreReached) {
    message_queue box(100, 50);  // room for four messages of 11 bytes
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(box.push(msg(n)).total(), 0u);
    // The four held take 44 bytes, 77 with this one; dropping one leaves 66, two 55, three 44,
    // which fits.
    const dravink::hold_drops d = box.push(msg(5, 30));  // 33 bytes: three must go
    EXPECT_EQ(d.by_bytes, 3u);
    EXPECT_EQ(d.total(), 3u);
    EXPECT_LE(box.bytes(), 50u);
    EXPECT_EQ(numbers(box), (std::vector<int>{4, 5}));
}

TEST(MessageQueue, AMessageThatCannotFitIsItselfDropped) {
    message_queue box(100, 50);
    box.push(msg(1));
    // The new message counts as the drop, and message 1 stays, since evicting it could not make
    // room.
    EXPECT_EQ(box.push(msg(2, 48)).by_bytes, 1u);  // 51 bytes alone
    EXPECT_EQ(numbers(box), (std::vector<int>{1}));

    // With room for no messages, the push is refused by number although its 11 bytes would fit.
    message_queue none(0, 50);
    EXPECT_EQ(none.push(msg(1)).by_messages, 1u);
    EXPECT_TRUE(none.empty());
}

TEST(MessageQueue, ClearSaysHowManyWereHeld) {
    message_queue box(10, 1000);
    for (int n = 1; n <= 4; ++n) box.push(msg(n));
    EXPECT_EQ(box.clear(), 4u);
    EXPECT_TRUE(box.empty());
    EXPECT_EQ(box.bytes(), 0u);
}

}  // namespace
