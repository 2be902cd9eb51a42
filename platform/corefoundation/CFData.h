#pragma once
// Core Foundation data: byte buffers, immutable or growable.
#include "platform/corefoundation/CFBase.h"

extern "C" {

typedef const struct __CFData* CFDataRef;
typedef struct __CFData* CFMutableDataRef;

CFTypeID CFDataGetTypeID(void);
[[nodiscard]] CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
[[nodiscard]] CFDataRef CFDataCreateCopy(CFAllocatorRef allocator, CFDataRef data);
// capacity 0 means no limit.
[[nodiscard]] CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
[[nodiscard]] CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFDataRef data);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data);
// Copies the range out; a range outside the data copies nothing.
void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer);
void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length);
// Grows with zero bytes or cuts.
void CFDataSetLength(CFMutableDataRef data, CFIndex length);

} // extern "C"
