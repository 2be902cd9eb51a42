#pragma once
// Core Foundation object model: reference-counted, typed objects behind
// opaque references, with equality, hashing and descriptions.
#include "platform/system/MacTypes.h"

#include <cstddef>

extern "C" {

typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef long CFIndex;

typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;

// Allocators: the process heap, but for a data object's bytes
// (CFAllocator.h).
#define kCFAllocatorDefault ((CFAllocatorRef) nullptr)

struct CFRange {
    CFIndex location;
    CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

typedef enum : CFIndex {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
} CFComparisonResult;

enum { kCFNotFound = -1 };

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CFHashCode CFHash(CFTypeRef object);
// A new string describing the object (caller releases).
[[nodiscard]] CFStringRef CFCopyDescription(CFTypeRef object);
[[nodiscard]] CFStringRef CFCopyTypeIDDescription(CFTypeID type);
// Writes the object's description to the console log channel.
void CFShow(CFTypeRef object);

} // extern "C"
