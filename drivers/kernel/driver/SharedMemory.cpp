/*
 * Allocates one block for kernel code and user tasks to share, guarded by a single flag. Until
 * init succeeds, lock, getMemory and map answer null or an error. The flag binds only those who
 * take it: getMemory and map never look at it.
 */
#include "drivers/kernel/driver/SharedMemory.h"

#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOMemoryDescriptor.h"

#include <cstring>

TALVO_KERNEL_BEGIN

bool SharedMemory::init(uint32_t size)
{
    QvIOTrace t(nullptr, 0);
    // A repeated init leaves contents and flag alone: after init(4096), init(4096) answers true
    // and init(8192) false.
    if (mMemory) {
        t.trace(mSize == size ? "size fits" : "size mismatch");
        return mSize == size;
    }
    mMemory = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, size, PAGE_SIZE);
    if (!mMemory) {
        IOLog("IOMallocAligned failed\n");
        return false;
    }
    mBytes = mMemory->getBytesNoCopy();
    mSize = size;
    std::memset(mBytes, 0, size);
    __atomic_store_n(&mLocked, 0u, __ATOMIC_RELEASE);
    return true;
}

void SharedMemory::term(bool waitForLock)
{
    if (!mMemory)
        return;
    // The flag's own holder must not ask for the wait, as it would wait for itself. The flag stays
    // taken until the pointers are cleared, so a later lock finds no block.
    while (waitForLock && !lock()) {
        IOLog("SharedMemory::terminate() - wait for lock\n");
        IOSleep(10);
    }
    mMemory->release();
    mMemory = nullptr;
    mBytes = nullptr;
    mSize = 0;
    __atomic_store_n(&mLocked, 0u, __ATOMIC_RELEASE);
}

void* SharedMemory::lock()
{
    if (!mBytes) {
        QvIOTrace(nullptr, 0).trace("m_pMemory NULL");
        return nullptr;
    }
    uint32_t expected = 0;
    // Acquire pairs with the release in unlock, so a new holder sees the last one's writes.
    if (__atomic_compare_exchange_n(&mLocked, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return mBytes;
    IOLog("SharedMemory::lock failed\n");
    return nullptr;
}

bool SharedMemory::unlock()
{
    uint32_t expected = 1;
    // The flag records no owner: whoever calls clears it.
    if (__atomic_compare_exchange_n(&mLocked, &expected, 0u, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
        return true;
    IOLog("SharedMemory::unlock failed\n");
    return false;
}

IOReturn SharedMemory::getMemory(IOMemoryDescriptor** memory)
{
    if (!mBytes || !mMemory || !memory) {
        QvIOTrace(nullptr, 0).trace("no memory");
        return kIOReturnNoMemory;
    }
    // This reference keeps the descriptor alive after term drops its own.
    mMemory->retain();
    *memory = mMemory;
    return kIOReturnSuccess;
}

IOMemoryMap* SharedMemory::map(struct task* intoTask, uint32_t options, uint64_t address)
{
    if (!mMemory) {
        QvIOTrace(nullptr, 0).trace("no memory");
        return nullptr;
    }
    IOLog("SharedMemory::map using createMappingInTask\n");
    return mMemory->createMappingInTask(intoTask, address, options, 0, mSize);
}

TALVO_KERNEL_END
