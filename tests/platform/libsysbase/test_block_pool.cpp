#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/libsysbase/block_pool.h"

namespace {

using platform::heap::BlockPool;

// A heap that counts its live blocks and can be made to run out.
std::atomic<long> g_live{0};
bool g_exhausted = false;
void* source_take(std::size_t bytes) {
    if (g_exhausted) return nullptr;
    ++g_live;
    return std::malloc(bytes);
}
void source_give(void* block) {
    --g_live;
    std::free(block);
}

class BlockPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_live = 0;
        g_exhausted = false;
    }
    BlockPool pool_{{source_take, source_give}};
};

TEST_F(BlockPoolTest, EverySizeGetsAnAlignedBlockThatHoldsIt) {
    const std::size_t sizes[] = {0,   1,   15,  16,   17,   255,  256,                      257,
                                 320, 321, 511, 512,  513,  1000, 4096,                     4300,
                                 BlockPool::kLargestClass, BlockPool::kLargestClass + 1, 100000};
    for (std::size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        void* block = pool_.take(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
        EXPECT_GE(BlockPool::capacity(block), bytes);
        EXPECT_EQ(BlockPool::capacity(block), BlockPool::rounded(bytes));
        // A block wastes at most a fifth of itself (or a class step for the small ones).
        EXPECT_LE(BlockPool::capacity(block), bytes + bytes / 4 + 16);
        std::memset(block, 0xab, BlockPool::capacity(block));
        pool_.give(block);
    }
    pool_.release();
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(BlockPoolTest, AGivenBackBlockServesTheNextRequestOfItsClass) {
    void* first = pool_.take(100);
    pool_.give(first);
    EXPECT_EQ(pool_.take(112), first);  // same class: no new block from the heap
    EXPECT_EQ(g_live.load(), 1);
    void* other = pool_.take(200);  // another class
    EXPECT_NE(other, first);
    EXPECT_EQ(g_live.load(), 2);
    pool_.give(first);
    pool_.give(other);
    // Larger than any class: straight back to the heap.
    pool_.give(pool_.take(BlockPool::kLargestClass + 1));
    EXPECT_EQ(g_live.load(), 2);
    pool_.release();
    EXPECT_EQ(g_live.load(), 0);
    EXPECT_EQ(pool_.heldBytes(), 0u);
}

TEST_F(BlockPoolTest, AResizedBlockKeepsItsContents) {
    auto* block = static_cast<char*>(pool_.take(10));
    std::memcpy(block, "0123456789", 10);
    EXPECT_EQ(pool_.resize(block, 16), block);  // fits its class
    auto* grown = static_cast<char*>(pool_.resize(block, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
    auto* huge = static_cast<char*>(pool_.resize(grown, BlockPool::kLargestClass * 2));
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(std::memcmp(huge, "0123456789", 10), 0);
    pool_.give(huge);
    pool_.release();
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(BlockPoolTest, AnExhaustedHeapGivesNullAndLeavesTheBlock) {
    auto* block = static_cast<char*>(pool_.take(40));
    std::memcpy(block, "kept", 5);
    g_exhausted = true;
    EXPECT_EQ(pool_.take(4000), nullptr);
    EXPECT_EQ(pool_.resize(block, 4000), nullptr);
    EXPECT_STREQ(block, "kept");
    g_exhausted = false;
    pool_.give(block);
    pool_.release();
    EXPECT_EQ(g_live.load(), 0);
}

// A burst of blocks given back at once: the pool keeps at most its bound and hands the
// rest back to the heap, so that it never holds more than a burst's worth.
TEST_F(BlockPoolTest, WhatWaitsOnTheFreeListsIsBounded) {
    const std::size_t bytes = 4000;
    const long count = static_cast<long>(3 * BlockPool::kHeldBytes / bytes);
    std::vector<void*> blocks;
    for (long i = 0; i < count; ++i) blocks.push_back(pool_.take(bytes));
    EXPECT_EQ(g_live.load(), count);
    for (void* block : blocks) pool_.give(block);
    EXPECT_LE(pool_.heldBytes(), BlockPool::kHeldBytes);
    EXPECT_GT(pool_.heldBytes(), BlockPool::kHeldBytes / 2);
    EXPECT_LT(g_live.load(), count / 2);
    // Taken again: the waiting blocks serve first.
    const long waiting = g_live.load();
    blocks.clear();
    for (long i = 0; i < waiting; ++i) blocks.push_back(pool_.take(bytes));
    EXPECT_EQ(g_live.load(), waiting);
    EXPECT_EQ(pool_.heldBytes(), 0u);
    for (void* block : blocks) pool_.give(block);
    pool_.release();
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(BlockPoolTest, ThreadsShareThePool) {
    auto churn = [this](int seed) {
        std::vector<void*> mine;
        for (int i = 0; i < 20000; ++i) {
            auto* block = static_cast<int*>(pool_.take(static_cast<std::size_t>(16 + (i * seed) % 600)));
            *block = seed;
            mine.push_back(block);
            if (mine.size() > 8) {
                EXPECT_EQ(*static_cast<int*>(mine.front()), seed);
                pool_.give(mine.front());
                mine.erase(mine.begin());
            }
        }
        for (void* block : mine) pool_.give(block);
    };
    std::thread a(churn, 7), b(churn, 13);
    a.join();
    b.join();
    pool_.release();
    EXPECT_EQ(g_live.load(), 0);
}

}  // namespace
