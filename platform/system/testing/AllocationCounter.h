#pragma once
// Counts heap allocations made by the calling thread while a scope lives
// (the test program links talvo_allocation_counter, which replaces the global
// operator new).
#include <cstddef>

namespace test {

size_t& ThreadAllocations();

class CountAllocations {
public:
    CountAllocations() : mStart(ThreadAllocations()) {}
    size_t count() const { return ThreadAllocations() - mStart; }

private:
    size_t mStart;
};

} // namespace test
