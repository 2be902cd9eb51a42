/*
 * Keeps a ring of fixed-size slots that passes frames from a writer to a reader. Equal indexes can
 * mean full or empty, so mCount tells the two apart. A full ring refuses a new frame rather than
 * overwrite an old one, and an empty ring leaves the reader's buffer alone.
 */
#include "drivers/common/records/AudioRing.h"

#include "drivers/common/DriverLog.h"

#include <cstring>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

void VarnakSM::init(int frameSize)
{
    mReadIndex = 0;
    mWriteIndex = 0;
    mCount = 0;
    std::memset(mFrames, 0, sizeof mFrames);
    // A frame never exceeds its slot.
    const unsigned clamped = frameSize < 0 ? 0u : (frameSize > int(kVarnakSlotBytes) ? kVarnakSlotBytes : unsigned(frameSize));
    mFrameSize = clamped;
    JV_DRIVER_LOG("VarnakSM::init(%d)\n", frameSize);
}

unsigned VarnakSM::frameBytes() const
{
    // The size is capped again for each copy, so a stored value above kVarnakSlotBytes cannot
    // carry memcpy past a slot.
    const uint32_t size = mFrameSize;
    return size > kVarnakSlotBytes ? kVarnakSlotBytes : size;
}

bool VarnakSM::writeFrameVarnak(const uint8_t* frame)
{
    if (frame == nullptr || mCount >= kVarnakSlots)
        return false;
    const uint32_t index = mWriteIndex % kVarnakSlots;
    std::memcpy(mFrames[index], frame, frameBytes());
    mWriteIndex = (index + 1) % kVarnakSlots;
    // The count rises last, after the slot is filled and the index moved.
    mCount.increment();
    return true;
}

bool VarnakSM::readFrameVarnak(uint8_t* frame)
{
    if (frame == nullptr || mCount == 0)
        return false;
    const uint32_t index = mReadIndex % kVarnakSlots;
    std::memcpy(frame, mFrames[index], frameBytes());
    mReadIndex = (index + 1) % kVarnakSlots;
    mCount.decrement();
    return true;
}

TALVO_COMMON_END
