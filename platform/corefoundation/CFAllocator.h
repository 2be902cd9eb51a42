#pragma once
// Allocators. Objects take their memory from the process heap, except that
// a data object created with an allocator of the caller's (or, given none,
// the calling thread's default allocator, CFAllocatorSetDefault) takes its
// bytes' storage from that allocator's allocate callback and gives it back
// through its deallocate callback, as the platform does.
#include "platform/corefoundation/CFBase.h"

extern "C" {

typedef const void* (*CFAllocatorRetainCallBack)(const void* info);
typedef void (*CFAllocatorReleaseCallBack)(const void* info);
typedef CFStringRef (*CFAllocatorCopyDescriptionCallBack)(const void* info);
typedef void* (*CFAllocatorAllocateCallBack)(CFIndex allocSize, CFOptionFlags hint, void* info);
typedef void* (*CFAllocatorReallocateCallBack)(void* ptr, CFIndex newsize, CFOptionFlags hint, void* info);
typedef void (*CFAllocatorDeallocateCallBack)(void* ptr, void* info);
typedef CFIndex (*CFAllocatorPreferredSizeCallBack)(CFIndex size, CFOptionFlags hint, void* info);

struct CFAllocatorContext {
    CFIndex version;
    void* info;
    CFAllocatorRetainCallBack retain;
    CFAllocatorReleaseCallBack release;
    CFAllocatorCopyDescriptionCallBack copyDescription;
    CFAllocatorAllocateCallBack allocate;
    CFAllocatorReallocateCallBack reallocate;
    CFAllocatorDeallocateCallBack deallocate;
    CFAllocatorPreferredSizeCallBack preferredSize;
};

CFTypeID CFAllocatorGetTypeID(void);
// A new allocator from the context (copied; its info retained when it
// gives a retain callback); null without an allocate callback.
CFAllocatorRef CFAllocatorCreate(CFAllocatorRef allocator, CFAllocatorContext* context);
// The calling thread's default allocator (retained; null: the process heap
// again).
void CFAllocatorSetDefault(CFAllocatorRef allocator);
// The calling thread's default allocator, null for the process heap (not
// retained for the caller).
CFAllocatorRef CFAllocatorGetDefault(void);
// Memory from the allocator (null: the calling thread's default, then the
// process heap), and back.
void* CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, CFOptionFlags hint);
void CFAllocatorDeallocate(CFAllocatorRef allocator, void* ptr);

} // extern "C"
