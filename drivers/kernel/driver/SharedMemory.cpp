#include "drivers/kernel/driver/SharedMemory.h"

#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOMemoryDescriptor.h"

TALVO_KERNEL_BEGIN

bool SharedMemory::create(uint32_t size)
{
    if (mMemory && mSize == size)
        return true;
    term(true);
    mMemory = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, size, PAGE_SIZE);
    if (!mMemory)
        return false;
    mBytes = mMemory->getBytesNoCopy();
    mSize = size;
    return true;
}

void SharedMemory::term(bool waitForLock)
{
    if (!mMemory)
        return;
    while (waitForLock && !tryLock())
        IOSleep(1);
    mMemory->release();
    mMemory = nullptr;
    mBytes = nullptr;
    mSize = 0;
    unlock();
}

TALVO_KERNEL_END
