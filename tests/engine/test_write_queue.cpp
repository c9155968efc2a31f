// Queueing writes: what a request keeps of the value it is given, and that
// requests leave the queue in arrival order.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "engine/mbengine.h"
#include "engine/mbwrite_queue.h"
#include "mapping/mapdata.h"
#include "tests/support/write_queue.h"

namespace {

// The engine's queue, emptied before and after each case; no write thread
// runs here, so requests stay where they were put.
class WriteQueue : public ::testing::Test {
  protected:
    void SetUp() override { dravink::test::clear_queue(); }
    void TearDown() override { dravink::test::clear_queue(); }
    static std::unique_ptr<mbwrite_req> pop() { return dravink::test::pop_request(); }
    static std::int32_t count() { return dravink::test::queued(); }
};

TEST_F(WriteQueue, ValuesAreCopiedByType) {
    const std::uint8_t on = 1;
    const std::int64_t wide = 0x123456789ABCDEF0;
    const std::int64_t minus_two = -2;
    const double d = 0.1;
    const std::string long_text(80, 'x');
    mbwrite_req_add(1, DATA_TYPE_BOOLEAN, &on);
    mbwrite_req_add(2, DATA_TYPE_INTEGER, &wide);
    mbwrite_req_add(3, DATA_TYPE_UNSIGNED_INTEGER, &minus_two);
    mbwrite_req_add(4, DATA_TYPE_FLOAT, &d);
    mbwrite_req_add(5, DATA_TYPE_LONG_INTEGER, &wide);
    mbwrite_req_add(6, DATA_TYPE_STRING, long_text.c_str());
    mbwrite_req_add(7, 7, &wide);  // no such type: not queued
    mbwrite_req_add(8, DATA_TYPE_INTEGER, nullptr);
    ASSERT_EQ(count(), 6);

    auto r = pop();
    EXPECT_EQ(r->id, 1);
    EXPECT_EQ(r->value.flag, 1);
    r = pop();
    EXPECT_EQ(r->value.u32, 0x9ABCDEF0u);  // the low 32 bits
    EXPECT_EQ(r->value.text[4], 0);        // and nothing above them
    r = pop();
    EXPECT_EQ(r->value.u32, 0xFFFFFFFEu);
    r = pop();
    EXPECT_EQ(r->value.f32, 0.1f);  // nearest single
    r = pop();
    EXPECT_EQ(r->value.i64, wide);
    r = pop();
    EXPECT_EQ(std::strlen(r->value.text), 63u);  // cut after 63 characters
    EXPECT_EQ(r->id, 6);
    EXPECT_FALSE(pop());
    EXPECT_EQ(count(), 0);
}

TEST_F(WriteQueue, FirstInFirstOutWithArrays) {
    std::uint16_t regs[1000] = {};
    for (int i = 0; i < 3; ++i) {
        regs[0] = static_cast<std::uint16_t>(100 + i);
        regs[999] = static_cast<std::uint16_t>(200 + i);
        mbwrite_req_add_array(i, regs);
    }
    regs[0] = 0;  // the requests hold copies
    for (int i = 0; i < 3; ++i) {
        auto r = pop();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->id, i);
        EXPECT_EQ(r->array_data[0], 100 + i);
        EXPECT_EQ(r->array_data[999], 200 + i);
    }
}

TEST_F(WriteQueue, HoldsAtMostItsBoundAndTakesMoreOnceThereIsRoom) {
    dravink::write_queue &queue = g_mbengine.queue;
    queue.set_limits(2, 0);
    const std::int64_t v = 1;
    for (int id = 0; id < 4; ++id) mbwrite_req_add(id, DATA_TYPE_INTEGER, &v);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(pop()->id, 0);
    mbwrite_req_add(9, DATA_TYPE_INTEGER, &v);
    EXPECT_EQ(pop()->id, 1);
    EXPECT_EQ(pop()->id, 9);
    EXPECT_FALSE(pop());
    queue.set_limits(MBWRITE_QUEUE_DEFAULT_MAX, 0);
}

}  // namespace
