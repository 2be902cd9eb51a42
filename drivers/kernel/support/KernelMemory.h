#pragma once
// Counted kernel allocations with a leak report, and the millisecond sleep.
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

struct MemoryState {
    uint32_t countAlloc;     // calls of memAlloc and memAllocZero
    uint32_t countFree;      // calls of memFree
    uint32_t allocatedBytes; // bytes requested
    uint32_t freedBytes;     // bytes handed back with a non-null pointer
};
static_assert(sizeof(MemoryState) == 16);

// The driver-wide counters, all 0 at load. Updated atomically.
extern MemoryState globalMemoryState;

// Counts the call (also when the allocation fails) and the bytes; memory not
// cleared. Null on failure.
void* memAlloc(uint32_t size);
// As memAlloc, and clears the memory.
void* memAllocZero(uint32_t size);
// `size` must be the allocated size. A null pointer only counts the call.
void memFree(void* pointer, uint32_t size);
void memSnapshot(MemoryState* snapshot);
// One kernel log line with the growth of allocatedBytes since the snapshot.
void memCheck(const MemoryState* snapshot, const char* label);
// The full report of the counters and their differences.
void checkMemory();
// Returns the pointer and writes nothing.
void* memSetNoFunction(void* pointer, int value, uint32_t length);

namespace Kernel {
void sleep(uint32_t milliseconds);
}

TALVO_KERNEL_END
