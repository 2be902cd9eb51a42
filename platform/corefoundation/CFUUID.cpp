/*
 * Wraps sixteen bytes in a Core Foundation object that compares, hashes and prints by those bytes.
 * Objects are made from random bytes, from bytes the caller gives, or once per value for a table
 * of shared constants that lasts as long as the process. The fallback generator and that table are
 * shared state, each behind its own mutex.
 */
#include "platform/corefoundation/CFUUID.h"
#include "platform/corefoundation/CFObject.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <sys/random.h>

using platform::cf::Object;
using Bytes = std::array<UInt8, 16>;

namespace {
CFTypeID UUIDType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFUUID");
    return type;
}
} // namespace

struct __CFUUID final : Object {
    explicit __CFUUID(const Bytes& b) : Object(UUIDType()), bytes(b) {}
    Bytes bytes;

    // The cast is unchecked, so the other object must already be known to be a UUID.
    bool Equal(const Object& other) const override { return bytes == static_cast<const __CFUUID&>(other).bytes; }
    CFHashCode Hash() const override
    {
        // Only the leading bytes are used; equal UUIDs still hash alike, as dictionary keys need.
        CFHashCode h;
        std::memcpy(&h, bytes.data(), sizeof h);
        return h;
    }
    std::string Describe() const override
    {
        // 32 digits, 4 hyphens and the terminator take 37 characters.
        char text[40];
        const UInt8* b = bytes.data();
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        return text;
    }
};

extern "C" {

CFTypeID CFUUIDGetTypeID(void) { return UUIDType(); }

CFUUIDRef CFUUIDCreate(CFAllocatorRef)
{
    Bytes b{};
    // A failed or short read is not topped up: the fallback refills all sixteen bytes.
    if (::getrandom(b.data(), b.size(), 0) != ssize_t(b.size())) {
        static std::mutex mutex;
        static std::mt19937_64 fallback{std::random_device{}()};
        std::lock_guard lock(mutex);
        for (auto& x : b)
            x = UInt8(fallback());
    }
    // The low four bits stay random: 0xFF becomes 0x4F here, and 0xBF in the next step, which
    // keeps six.
    b[6] = UInt8((b[6] & 0x0F) | 0x40); // version 4
    b[8] = UInt8((b[8] & 0x3F) | 0x80); // variant 1
    return new __CFUUID(b);
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes)
{
    Bytes b;
    std::memcpy(b.data(), &bytes, 16);
    return new __CFUUID(b);
}

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5,
                                         UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12,
                                         UInt8 b13, UInt8 b14, UInt8 b15)
{
    static std::mutex mutex;
    static auto& constants = *new std::map<Bytes, CFUUIDRef>(); // never destroyed
    Bytes b{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
    // Held from lookup to store, so two threads asking for the same new value cannot each make an
    // object.
    std::lock_guard lock(mutex);
    auto& slot = constants[b];
    if (!slot) {
        auto* made = new __CFUUID(b);
        made->MakeImmortal();
        slot = made;
    }
    return slot;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid)
{
    // When the cast yields null, the result stays sixteen zero bytes.
    CFUUIDBytes out{};
    if (const auto* u = platform::cf::Cast<const __CFUUID>(uuid, UUIDType()))
        std::memcpy(&out, u->bytes.data(), 16);
    return out;
}

} // extern "C"
