/*
 * Keeps four global totals around IOMalloc and IOFree and logs how far they drift apart.
 * Allocating and freeing only add to the totals; snapshots and reports read them and subtract. The
 * updates are relaxed atomics, so no count is lost, but a snapshot taken while other threads
 * allocate can mix values from different moments.
 */
#include "drivers/kernel/support/KernelMemory.h"

#include "platform/iokit/kernel/IOLib.h"

#include <cstring>

TALVO_KERNEL_BEGIN

MemoryState globalMemoryState = {0, 0, 0, 0};

namespace {
void Add(uint32_t& field, uint32_t value)
{
    __atomic_fetch_add(&field, value, __ATOMIC_RELAXED);
}
uint32_t Load(const uint32_t& field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
void Report(const char* label, uint32_t value)
{
    IOLog("USB: %s %d\n", label, int32_t(value));
}
// The difference line, and the error line when it is not 0.
void ReportDifference(uint32_t difference)
{
    Report(" Difference ", difference);
    if (difference != 0)
        Report(" ERROR difference is ", difference);
}
} // namespace

void* memAlloc(uint32_t size)
{
    // Counted before IOMalloc runs, so a failed request still raises both totals and shows up in
    // later differences.
    Add(globalMemoryState.countAlloc, 1);
    Add(globalMemoryState.allocatedBytes, size);
    return IOMalloc(size);
}

void* memAllocZero(uint32_t size)
{
    void* p = memAlloc(size);
    if (p)
        std::memset(p, 0, size);
    return p;
}

void memFree(void* pointer, uint32_t size)
{
    // A null pointer skips IOFree and the byte total but still raises the call count, which
    // balances an allocation call that returned null.
    if (pointer) {
        Add(globalMemoryState.freedBytes, size);
        IOFree(pointer, size);
    }
    Add(globalMemoryState.countFree, 1);
}

void memSnapshot(MemoryState* snapshot)
{
    if (!snapshot)
        return;
    snapshot->countAlloc = Load(globalMemoryState.countAlloc);
    snapshot->countFree = Load(globalMemoryState.countFree);
    snapshot->allocatedBytes = Load(globalMemoryState.allocatedBytes);
    snapshot->freedBytes = Load(globalMemoryState.freedBytes);
}

void memCheck(const MemoryState* snapshot, const char* label)
{
    if (!snapshot)
        return;
    // Subtracted as unsigned, then printed signed: 100 to 124 gives 24, and a total that wrapped
    // past 32 bits still yields the right small difference.
    IOLog("USB: %s %s %d\n", " DIFF Allocated memory ", label ? label : "",
          int32_t(Load(globalMemoryState.allocatedBytes) - snapshot->allocatedBytes));
}

void checkMemory()
{
    MemoryState now;
    memSnapshot(&now);
    Report(" Count memAlloc() ", now.countAlloc);
    Report(" Count memFree()   ", now.countFree);
    ReportDifference(now.countAlloc - now.countFree);
    Report(" Allocated memory ", now.allocatedBytes);
    Report(" Freed memory     ", now.freedBytes);
    ReportDifference(now.allocatedBytes - now.freedBytes);
}

void* memSetNoFunction(void* pointer, int, uint32_t)
{
    return pointer;
}

void Kernel::sleep(uint32_t milliseconds)
{
    IOSleep(milliseconds);
}

TALVO_KERNEL_END
