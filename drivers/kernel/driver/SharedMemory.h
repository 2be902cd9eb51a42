#pragma once
// One page-aligned, zero-filled kernel block with the memory descriptor
// through which user tasks map it, and a compare-and-swap lock flag that
// users of the block hold while they touch it.
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstdint>

class IOBufferMemoryDescriptor;

TALVO_KERNEL_BEGIN

class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory() { term(false); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates the block; an existing block of that size stays as it is.
    bool create(uint32_t size);
    // Frees the block; with `waitForLock` first waits until nobody holds it.
    void term(bool waitForLock);

    bool tryLock() { return __atomic_exchange_n(&mLocked, 1u, __ATOMIC_ACQUIRE) == 0; }
    void unlock() { __atomic_store_n(&mLocked, 0u, __ATOMIC_RELEASE); }

    void* getBytes() const { return mBytes; }
    uint32_t getSize() const { return mSize; }
    IOBufferMemoryDescriptor* getMemoryDescriptor() const { return mMemory; }

private:
    IOBufferMemoryDescriptor* mMemory = nullptr;
    void* mBytes = nullptr;
    uint32_t mSize = 0;
    uint32_t mLocked = 0;
};

TALVO_KERNEL_END
