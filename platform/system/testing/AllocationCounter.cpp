/*
 * Replaces the global operator new and delete, except the aligned forms, with ones over malloc and
 * free that add to a per-thread count and run a callback the thread has armed.
 */
#include "platform/system/testing/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace test {

size_t& ThreadAllocations()
{
    static thread_local size_t count = 0;
    return count;
}

namespace {
struct DeleteSeam {
    void (*seam)(void*) = nullptr;
    void* context = nullptr;
};
thread_local DeleteSeam tDeleteSeam;
} // namespace

void AfterNextDeleteOnThisThread(void (*seam)(void*), void* context)
{
    tDeleteSeam = {seam, context};
}

// Frees the block, then runs the thread's seam once.
void Freed(void* p) noexcept
{
    free(p);
    if (const DeleteSeam armed = tDeleteSeam; armed.seam) {
        // Disarmed before the call, so a delete inside the seam does not run it again, and the
        // seam may arm another.
        tDeleteSeam = {};
        armed.seam(armed.context);
    }
}

} // namespace test

void* operator new(size_t size)
{
    ++test::ThreadAllocations();
    // malloc(0) may return null, which would pass for a failure, so an empty request takes one
    // byte.
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    // Not counted here: the form it forwards to counts it once.
    return operator new(size);
}

void operator delete(void* p) noexcept { test::Freed(p); }
void operator delete[](void* p) noexcept { test::Freed(p); }
void operator delete(void* p, size_t) noexcept { test::Freed(p); }
void operator delete[](void* p, size_t) noexcept { test::Freed(p); }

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

void operator delete(void* p, const std::nothrow_t&) noexcept { test::Freed(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { test::Freed(p); }
