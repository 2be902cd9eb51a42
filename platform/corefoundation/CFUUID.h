/*
 * Declares UUID objects and the plain struct that carries their value in and out; the calls marked
 * nodiscard return a new object that the caller must release.
 */
#pragma once
// Core Foundation UUIDs: 16 bytes, random (version 4) when created.
#include "platform/corefoundation/CFBase.h"

extern "C" {

typedef const struct __CFUUID* CFUUIDRef;

// Copied to and from the object as one 16-byte block, so the fields must stay sixteen single bytes
// in this order.
struct CFUUIDBytes {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};

CFTypeID CFUUIDGetTypeID(void);
[[nodiscard]] CFUUIDRef CFUUIDCreate(CFAllocatorRef allocator);
[[nodiscard]] CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef allocator, CFUUIDBytes bytes);
// One shared immortal object per distinct value.
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef allocator, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                         UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                         UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13, UInt8 byte14,
                                         UInt8 byte15);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

} // extern "C"
