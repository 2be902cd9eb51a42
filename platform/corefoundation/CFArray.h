/*
 * Declares arrays whose callbacks decide how values are retained, released, compared and
 * described. Immutable and mutable arrays share one object type, and the changing functions do
 * nothing on an array created immutable. Functions with Create in their name return a reference
 * the caller must release, while values read from an array are borrowed.
 */
#pragma once
// Core Foundation arrays: ordered values, owned as their callbacks say.
#include "platform/corefoundation/CFBase.h"

extern "C" {

typedef const struct __CFArray* CFArrayRef;
typedef struct __CFArray* CFMutableArrayRef;

typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* a, const void* b);

// The struct is copied into the array, so it may go away after creation; the functions it points
// to must outlive the array and its copies.
struct CFArrayCallBacks {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
};
// Retains and releases Core Foundation objects, compares with CFEqual.
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

typedef void (*CFArrayApplierFunction)(const void* value, void* context);

CFTypeID CFArrayGetTypeID(void);
// Null callbacks: the values are plain pointers, neither retained nor compared.
[[nodiscard]] CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex count,
                         const CFArrayCallBacks* callBacks);
// The copy takes over the source's callbacks and holds its own references to the values.
[[nodiscard]] CFArrayRef CFArrayCreateCopy(CFAllocatorRef allocator, CFArrayRef array);
// The capacity is a hint without effect, not a limit.
[[nodiscard]] CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity, const CFArrayCallBacks* callBacks);
[[nodiscard]] CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFArrayRef array);
CFIndex CFArrayGetCount(CFArrayRef array);
// Null for an index outside the array.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef array, CFRange range, const void* value);
Boolean CFArrayContainsValue(CFArrayRef array, CFRange range, const void* value);
void CFArrayApplyFunction(CFArrayRef array, CFRange range, CFArrayApplierFunction applier, void* context);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
// The index may run from 0 to the count; the count itself appends.
void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value);
// Replaces the value at the index, or appends when the index equals the count.
void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value);
void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex index);
void CFArrayRemoveAllValues(CFMutableArrayRef array);

} // extern "C"
