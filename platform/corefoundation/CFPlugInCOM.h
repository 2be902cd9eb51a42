#pragma once
// The COM-style calling convention of Core Foundation plug-ins: an interface
// is a pointer to a pointer to a table of functions whose first argument is
// the interface itself; interfaces are asked for by UUID bytes and counted
// with AddRef and Release.
#include "platform/corefoundation/CFUUID.h"

#include <cstdint>

extern "C" {

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef void* LPVOID;
typedef CFUUIDBytes REFIID;

#define S_OK ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80000004)
#define E_POINTER ((HRESULT)0x80000005)

} // extern "C"

// The IUnknown interface every plug-in answers.
#define IUnknownUUID                                                                                                   \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00,    \
                                   0x00, 0x00, 0x00, 0x46)

extern "C" {

} // extern "C"
