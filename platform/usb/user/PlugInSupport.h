#pragma once
// What the USB family's user-side interfaces share: comparing an interface
// ID with a UUID, and the kernel object of a family class behind a
// user-side name.
#include "platform/iokit/kernel/IOService.h"
#include "platform/iokit/user/IOCFPlugIn.h"

#include <cstring>

namespace platform::usb::user {

inline bool SameUUID(const CFUUIDBytes& a, CFUUIDRef b)
{
    CFUUIDBytes bb = CFUUIDGetUUIDBytes(b);
    return std::memcmp(&a, &bb, sizeof a) == 0;
}

// The object of class T behind `service`, retained for the caller; null
// when the name is no such object.
template <class T>
T* CopyFamilyObject(io_service_t service)
{
    IORegistryEntry* entry = platform::iokit::CopyRegistryEntry(service);
    if (T* object = OSDynamicCast(T, entry))
        return object;
    if (entry)
        entry->release();
    return nullptr;
}

} // namespace platform::usb::user
