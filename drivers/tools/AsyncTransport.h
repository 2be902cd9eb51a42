#pragma once
// The shared area through which the device object exchanges asynchronous
// vendor transfers with the kernel driver: 32 blocks used in rotation and
// five trailer words, one area per direction. Packed at 4-byte alignment
// like every record shared with the kernel driver.
#include <cstddef>
#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

#pragma pack(push, 4)
struct AsyncTransportBlock {
    uint8_t mData[1024];
    uint32_t mLength;       // bytes of the transfer, 1..1024
    uint32_t mState;        // 0 free, 1 submitted, 2 not yet complete, 3 completed, else failed
    uint64_t mRefCon;       // the client's value handed back on completion
    uint64_t mDestination;  // reads: where the data goes in the client's memory; 0 for writes

    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kSubmitted = 1;
    static constexpr uint32_t kPending = 2;
    static constexpr uint32_t kCompleted = 3;

    // Clears everything but the data bytes.
    void init();
};

struct AsyncTransportData {
    static constexpr uint32_t kBlockCount = 32;

    AsyncTransportBlock mBlocks[kBlockCount];
    uint32_t mWriteIndex;     // next block the client fills for a write
    uint32_t mReadIndex;      // next block the client fills for a read
    uint32_t mWriteDoneIndex; // next write block checked for completion
    uint32_t mReadDoneIndex;  // next read block checked for completion
    int32_t mPending;         // pending-submission counter

    void init();
    // Next index in rotation: back to 0 behind the last block.
    static void inc(uint32_t& index);
};
#pragma pack(pop)

static_assert(sizeof(AsyncTransportBlock) == 1048);
static_assert(offsetof(AsyncTransportBlock, mData) == 0);
static_assert(offsetof(AsyncTransportBlock, mLength) == 1024);
static_assert(offsetof(AsyncTransportBlock, mState) == 1028);
static_assert(offsetof(AsyncTransportBlock, mRefCon) == 1032);
static_assert(offsetof(AsyncTransportBlock, mDestination) == 1040);

static_assert(sizeof(AsyncTransportData) == 33556);
static_assert(offsetof(AsyncTransportData, mBlocks) == 0);
static_assert(offsetof(AsyncTransportData, mWriteIndex) == 33536);
static_assert(offsetof(AsyncTransportData, mReadIndex) == 33540);
static_assert(offsetof(AsyncTransportData, mWriteDoneIndex) == 33544);
static_assert(offsetof(AsyncTransportData, mReadDoneIndex) == 33548);
static_assert(offsetof(AsyncTransportData, mPending) == 33552);

TALVO_DRIVER_END
