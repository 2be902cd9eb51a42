#include "platform/system/testing/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace test {

size_t& ThreadAllocations()
{
    static thread_local size_t count = 0;
    return count;
}

} // namespace test

void* operator new(size_t size)
{
    ++test::ThreadAllocations();
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

// The non-throwing forms, so that every allocation of the program pairs
// with the deletes above.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    ++test::ThreadAllocations();
    return malloc(size ? size : 1);
}

void* operator new[](size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
