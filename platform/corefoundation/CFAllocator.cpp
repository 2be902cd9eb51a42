/*
 * Lets callers supply their own memory callbacks, with the process heap as the last resort. An
 * allocator is a reference-counted object holding a copy of its context. Allocation and
 * deallocation both pick the allocator in the same way: the one given, else the calling thread's
 * default, else malloc and free.
 */
#include "platform/corefoundation/CFAllocator.h"
#include "platform/corefoundation/CFObject.h"

#include <cstdlib>

using platform::cf::Object;

namespace {
CFTypeID AllocatorType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFAllocator");
    return type;
}

// The calling thread's default (a reference of its own).
thread_local CFAllocatorRef tDefault = nullptr;
} // namespace

struct __CFAllocator final : Object {
    explicit __CFAllocator(const CFAllocatorContext& c) : Object(AllocatorType()), context(c)
    {
        // The stored info is whatever the retain callback returns, and the destructor releases
        // that same pointer.
        if (context.retain && context.info)
            context.info = const_cast<void*>(context.retain(context.info));
    }
    ~__CFAllocator() override
    {
        if (context.release && context.info)
            context.release(context.info);
    }
    CFAllocatorContext context;
};

namespace {
// Null means that neither the caller nor the thread has named an allocator, which sends the
// callers to malloc or free.
const __CFAllocator* Resolved(CFAllocatorRef allocator)
{
    const CFAllocatorRef chosen = allocator ? allocator : tDefault;
    return platform::cf::Cast<__CFAllocator>(chosen, AllocatorType());
}
} // namespace

extern "C" {

CFTypeID CFAllocatorGetTypeID(void) { return AllocatorType(); }

CFAllocatorRef CFAllocatorCreate(CFAllocatorRef, CFAllocatorContext* context)
{
    if (!context || !context->allocate)
        return nullptr;
    return new __CFAllocator(*context);
}

void CFAllocatorSetDefault(CFAllocatorRef allocator)
{
    if (allocator == tDefault)
        return;
    // The new default is retained before the old one is released, in case the old one held the
    // last reference to it.
    if (allocator)
        CFRetain(allocator);
    if (tDefault)
        CFRelease(tDefault);
    tDefault = allocator;
}

CFAllocatorRef CFAllocatorGetDefault(void) { return tDefault; }

void* CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, CFOptionFlags hint)
{
    if (size <= 0)
        return nullptr;
    if (const __CFAllocator* a = Resolved(allocator))
        return a->context.allocate(size, hint, a->context.info);
    return std::malloc(size_t(size));
}

// A null allocator is resolved afresh here, so the thread's default must be the same one that was
// in force when ptr was allocated.
void CFAllocatorDeallocate(CFAllocatorRef allocator, void* ptr)
{
    if (!ptr)
        return;
    if (const __CFAllocator* a = Resolved(allocator)) {
        // Without a deallocate callback the memory is left alone; it came from the allocator's own
        // callback and must not reach free.
        if (a->context.deallocate)
            a->context.deallocate(ptr, a->context.info);
        return;
    }
    std::free(ptr);
}

} // extern "C"
