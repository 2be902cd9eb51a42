#pragma once
// Counts heap allocations made by the calling thread while a scope lives
// (the test program links talvo_allocation_counter, which replaces the global
// operator new).
#include <cstddef>

namespace test {

size_t& ThreadAllocations();

// A test's seam: `seam(context)` runs once, on the calling thread, right
// after that thread's next operator delete has freed its block (what
// another thread may read of a block just freed); null disarms it.
void AfterNextDeleteOnThisThread(void (*seam)(void*), void* context);

class CountAllocations {
public:
    CountAllocations() : mStart(ThreadAllocations()) {}
    size_t count() const { return ThreadAllocations() - mStart; }

private:
    size_t mStart;
};

} // namespace test
