#include "drivers/kernel/driver/StreamGate.h"

TALVO_KERNEL_BEGIN

StreamGate::StreamGate() : mLock(IOLockAlloc())
{
    if (!mLock)
        IOLog("StreamGate: no lock, stream control and completions run unserialised\n");
}

StreamGate::~StreamGate()
{
    if (mLock)
        IOLockFree(mLock);
}

void StreamGate::enter()
{
    const std::thread::id self = std::this_thread::get_id();
    if (mOwner.load(std::memory_order_relaxed) == self) {
        ++mDepth;
        return;
    }
    if (mLock)
        IOLockLock(mLock);
    mOwner.store(self, std::memory_order_relaxed);
    mDepth = 1;
}

void StreamGate::exit()
{
    if (--mDepth != 0)
        return;
    mOwner.store(std::thread::id(), std::memory_order_relaxed);
    if (mLock)
        IOLockUnlock(mLock);
}

bool StreamGate::heldHere() const { return mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

void StreamGate::sleep(uint32_t ms)
{
    Opened open(*this);
    IOSleep(ms);
}

StreamGate::Opened::Opened(StreamGate& gate) : mGate(gate)
{
    if (!mGate.heldHere())
        return;
    mDepth = mGate.mDepth;
    mGate.mDepth = 1;
    mGate.exit();
}

StreamGate::Opened::~Opened()
{
    if (mDepth == 0)
        return;
    mGate.enter();
    mGate.mDepth = mDepth;
}

TALVO_KERNEL_END
