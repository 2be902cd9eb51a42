#include "drivers/tools/AsyncTransport.h"
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

void AsyncTransportBlock::init()
{
    // The client initialises the area once it has mapped it, before any
    // transfer: plain stores suffice.
    mLength = 0;
    mState = kFree;
    mRefCon = 0;
    mDestination = 0;
}

void AsyncTransportData::init()
{
    for (auto& block : mBlocks)
        block.init();
    mWriteIndex = 0;
    mReadIndex = 0;
    mWriteDoneIndex = 0;
    mReadDoneIndex = 0;
    mPending = 0;
}

void AsyncTransportData::inc(uint32_t& index)
{
    index = index + 1 >= kBlockCount ? 0 : index + 1;
}

TALVO_DRIVER_END
