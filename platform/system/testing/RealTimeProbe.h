#pragma once
// Counts what a real-time path must not do: heap allocations through
// operator new (and, in the address-sanitizer build, every heap allocation,
// the C library's malloc family included) and calls that can block on a
// lock or a wait (pthread mutex lock, read-write lock, condition wait,
// semaphore wait) made by the calling thread, and log records (any thread's:
// run the path on the test's own thread with no other thread logging).
//
// A test program that uses it links talvo_realtime_probe, which wraps those
// calls for the whole program and brings the allocation counter (the global
// operator new replaced). Not in the ThreadSanitizer build, whose runtime
// wraps the same calls.
#include "platform/system/Log.h"
#include "platform/system/testing/AllocationCounter.h"

#include <cstddef>
#include <string>

namespace test {

// The calling thread's running count of calls that can block.
size_t& ThreadBlockingCalls();
// The calling thread's running count of heap allocations of any kind, seen
// through the address sanitizer's allocation hook (0 without it). It also
// sees the dynamic loader's allocation at a thread's first use of a loaded
// module's thread-local variable: run the path once on its thread first.
size_t& ThreadHeapAllocations();

// Counts only inside Run, so that the test's own set-up between the calls
// (a clock advanced, the kernel's side played) is not counted; log records
// are collected while the probe lives.
class RealTimeProbe {
public:
    // Runs `path` on this thread, counting what it does.
    template <class Path>
    void Run(Path&& path)
    {
        const size_t allocations = test::ThreadAllocations();
        const size_t heapAllocations = ThreadHeapAllocations();
        const size_t blockingCalls = ThreadBlockingCalls();
        path();
        mAllocations += test::ThreadAllocations() - allocations;
        mHeapAllocations += ThreadHeapAllocations() - heapAllocations;
        mBlockingCalls += ThreadBlockingCalls() - blockingCalls;
    }

    size_t Allocations() const { return mAllocations; }
    // Every heap allocation, malloc and its kin included (sanitizer build).
    size_t HeapAllocations() const { return mHeapAllocations; }
    size_t BlockingCalls() const { return mBlockingCalls; }
    size_t LogRecords() const { return mLog.Records().size(); }
    std::string LogText() const { return mLog.Text(); } // for a failure's message

private:
    platform::log::Capture mLog;
    size_t mAllocations = 0;
    size_t mHeapAllocations = 0;
    size_t mBlockingCalls = 0;
};

} // namespace test
