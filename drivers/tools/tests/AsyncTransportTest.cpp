/*
 * Checks the memory layout and the index arithmetic of the transport area shared with the kernel
 * driver: what init resets, where the pending count lies and how a block index wraps.
 */
#include "drivers/tools/AsyncTransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(AsyncTransport, InitClearsBookkeepingButNotData)
{
    auto area = std::make_unique<AsyncTransportData>();
    // The area is filled with a non-zero pattern first, so a field that init skipped would show,
    // and so would data bytes that it cleared.
    std::memset(area.get(), 0xCC, sizeof(AsyncTransportData));
    area->init();
    for (const auto& block : area->mBlocks) {
        EXPECT_EQ(block.mLength, 0u);
        EXPECT_EQ(block.mState, AsyncTransportBlock::kFree);
        EXPECT_EQ(block.mRefCon, 0u);
        EXPECT_EQ(block.mDestination, 0u);
        EXPECT_EQ(block.mData[0], 0xCC);
        EXPECT_EQ(block.mData[1023], 0xCC);
    }
    EXPECT_EQ(area->mWriteIndex + area->mReadIndex + area->mWriteDoneIndex + area->mReadDoneIndex, 0u);
    EXPECT_EQ(area->mPending, 0);

    // The trailer sits where the kernel driver expects it.
    auto* raw = reinterpret_cast<unsigned char*>(area.get());
    area->mPending = -2;
    int32_t pending;
    std::memcpy(&pending, raw + 33552, 4);
    EXPECT_EQ(pending, -2);
}

TEST(AsyncTransport, IndicesRotateThroughThirtyTwoBlocks)
{
    struct Case {
        uint32_t from, to;
    };
    // inc changes its argument in place; 31 is the last block, so the step after it gives 0.
    for (Case c : {Case{0, 1}, Case{30, 31}, Case{31, 0}}) {
        uint32_t i = c.from;
        AsyncTransportData::inc(i);
        EXPECT_EQ(i, c.to);
    }
}

} // namespace
