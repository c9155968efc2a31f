// Giving freed heap back: only when the free heap grew by the threshold since
// its lowest point, looked at once per period, and measured anew from each
// return.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/heap_return.h"

namespace {

using dravink::HEAP_RETURN_MIN_FREE;
using dravink::HEAP_RETURN_PERIOD_US;

std::size_t free_now = 0;
int returns = 0;

std::size_t fake_free() noexcept {
    return free_now;
}
void fake_give_back() noexcept {
    ++returns;
}

TEST(HeapReturn, ReturnsOnceWhatAnOutageHeldIsLetGo) {
    free_now = 200 * 1024;
    returns = 0;
    dravink::heap_return_policy policy(fake_free, fake_give_back);
    std::int64_t now = 1;
    const auto look = [&](std::size_t free) {
        free_now = free;
        const bool r = policy.tick(now);
        now += HEAP_RETURN_PERIOD_US;
        return r;
    };
    EXPECT_FALSE(look(200 * 1024));
    // The outage: held messages take free memory and more.
    EXPECT_FALSE(look(50 * 1024));
    EXPECT_FALSE(look(10 * 1024));
    // Drained: a little less than the threshold comes back, then more.
    EXPECT_FALSE(look(10 * 1024 + HEAP_RETURN_MIN_FREE - 1));
    EXPECT_TRUE(look(10 * 1024 + 3 * HEAP_RETURN_MIN_FREE));
    EXPECT_EQ(returns, 1);
    // Given back, the heap's figure stays: nothing more to do until the next
    // outage has come and gone.
    EXPECT_FALSE(look(10 * 1024 + 3 * HEAP_RETURN_MIN_FREE));
    EXPECT_FALSE(look(HEAP_RETURN_MIN_FREE));
    EXPECT_TRUE(look(3 * HEAP_RETURN_MIN_FREE));
    EXPECT_EQ(returns, 2);
}

TEST(HeapReturn, LooksOncePerPeriod) {
    free_now = 0;
    returns = 0;
    dravink::heap_return_policy policy(fake_free, fake_give_back);
    EXPECT_FALSE(policy.tick(1000));
    free_now = 10 * HEAP_RETURN_MIN_FREE;
    EXPECT_FALSE(policy.tick(1000 + HEAP_RETURN_PERIOD_US - 1));
    EXPECT_TRUE(policy.tick(1000 + HEAP_RETURN_PERIOD_US));
    EXPECT_EQ(returns, 1);
}

// The real allocator: a heap that held many small blocks gives their pages
// back, and the figures the policy reads show the freed blocks.
TEST(HeapReturn, TheAllocatorsFreeFigureShowsFreedBlocks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps its own figures";
#endif
    std::vector<void *> blocks;
    for (int i = 0; i < 20000; ++i) blocks.push_back(std::malloc(200));
    const std::size_t before = dravink::heap_free_bytes();
    // Every other block kept, so the freed ones cannot be merged into the top.
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
        std::free(blocks[i]);
        blocks[i] = nullptr;
    }
    EXPECT_GE(dravink::heap_free_bytes(), before + 10000 * 200);
    for (void *b : blocks) std::free(b);
}

}  // namespace
