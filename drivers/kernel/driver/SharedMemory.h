#pragma once
// One page-aligned, zero-filled kernel block with the memory descriptor
// through which user tasks map it, and a compare-and-swap lock flag that
// users of the block hold while they touch it.
#include "drivers/kernel/support/KernelNamespace.h"
#include "platform/iokit/IOReturn.h"

#include <cstdint>

class IOBufferMemoryDescriptor;
class IOMemoryDescriptor;
class IOMemoryMap;
struct task;

TALVO_KERNEL_BEGIN

class SharedMemory {
public:
    SharedMemory() = default;
    virtual ~SharedMemory() { term(true); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates the block. An existing block is never reallocated: true when
    // its size is the one asked for, false otherwise.
    [[nodiscard]] bool init(uint32_t size);
    // Frees the block; with `waitForLock` first takes the lock flag, waiting
    // in 10 ms steps while someone holds it.
    void term(bool waitForLock);

    // The block, with the lock flag taken; null when empty or already locked.
    void* lock();
    // Gives the flag back; false when it was not taken.
    [[nodiscard]] bool unlock();
    // Gives back the flag the caller took (after a successful lock): unlock
    // itself logs a flag that was not taken.
    void unlockTaken() { (void)unlock(); }
    [[nodiscard]] bool tryLock() { return lock() != nullptr; }

    // Hands out the descriptor with one retain for the caller.
    [[nodiscard]] IOReturn getMemory(IOMemoryDescriptor** memory);
    // Maps the whole block into a task; null without a block.
    [[nodiscard]] IOMemoryMap* map(struct task* intoTask, uint32_t options, uint64_t address);

    void* getBytes() const { return mBytes; }
    uint32_t getSize() const { return uint32_t(mSize); }
    IOBufferMemoryDescriptor* getMemoryDescriptor() const { return mMemory; }

private:
    uint64_t mSize = 0;
    void* mBytes = nullptr;
    IOBufferMemoryDescriptor* mMemory = nullptr;
    uint32_t mLocked = 0;
};

TALVO_KERNEL_END
