/*
 * Holds an identifier's 16 bytes, zeroed, copied from the caller or taken from a new CFUUID.
 */
#include "framework/threading/Guid.h"
#include "platform/corefoundation/CFUUID.h"

#include <cstring>

namespace Morvex::System {

Guid::Guid() { std::memset(mBytes, 0, sizeof mBytes); }

// bytes must point to at least 16 readable bytes.
Guid::Guid(const unsigned char* bytes) { std::memcpy(mBytes, bytes, sizeof mBytes); }

Guid& Guid::operator=(const unsigned char* bytes)
{
    std::memcpy(mBytes, bytes, sizeof mBytes);
    return *this;
}

Guid Guid::Create()
{
    Guid guid;
    CFUUIDRef uuid = CFUUIDCreate(kCFAllocatorDefault);
    CFUUIDBytes bytes = CFUUIDGetUUIDBytes(uuid);
    // The bytes were returned by value, so the reference can go before they are copied.
    CFRelease(uuid);
    static_assert(sizeof bytes == 16);
    std::memcpy(guid.mBytes, &bytes, sizeof bytes);
    return guid;
}

} // namespace Morvex::System
