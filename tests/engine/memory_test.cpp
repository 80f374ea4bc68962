/*
 * Checks the engine's allocation calls: size zero yields null, and new or added bytes are zero.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "corehub.h"

TEST(MemoryCalls, ZeroSizeYieldsNothingAndLeavesTheBlockAlone) {
    EXPECT_EQ(qv_malloc(0), nullptr);
    EXPECT_EQ(qv_malloc_xxx(0, "test"), nullptr);

    auto* block = static_cast<unsigned char*>(qv_malloc(32));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 32);
    // Null here does not mean the block was released; the caller still owns it and has to free it.
    EXPECT_EQ(qv_re_malloc(block, 0), nullptr);
    EXPECT_EQ(block[31], 0x5A);  // still ours and unchanged
    qv_free(block);
}

TEST(MemoryCalls, NewBlocksAreZeroAndGrowingZeroFillsOnlyTheAddedBytes) {
    auto* block = static_cast<unsigned char*>(qv_malloc_xxx(16, "test"));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
    std::memset(block, 0xAA, 16);

    // From here only the returned pointer may be used, as growing can move the block. The old 16
    // bytes must survive the move.
    auto* grown = static_cast<unsigned char*>(qv_re_malloc(block, 64 * 1024));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(grown[i], 0xAA) << i;
    for (int i = 16; i < 64 * 1024; ++i) ASSERT_EQ(grown[i], 0) << i;
    qv_free(grown);
    qv_free(nullptr);
}

TEST(MemoryCalls, ReallocatingNothingAllocates) {
    auto* block = static_cast<unsigned char*>(qv_re_malloc(nullptr, 8));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[7], 0);
    qv_free(block);
}
