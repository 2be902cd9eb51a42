#pragma once
// What arrays and dictionaries do with their members: the callbacks given
// at creation, with plain-pointer behaviour where a callback is missing.
#include "platform/corefoundation/CFBase.h"

#include <string>

namespace platform::cf {

struct MemberCallbacks {
    const void* (*retain)(CFAllocatorRef, const void*) = nullptr;
    void (*release)(CFAllocatorRef, const void*) = nullptr;
    CFStringRef (*copyDescription)(const void*) = nullptr;
    Boolean (*equal)(const void*, const void*) = nullptr;
    CFHashCode (*hash)(const void*) = nullptr;

    const void* Retain(const void* v) const { return retain && v ? retain(nullptr, v) : v; }
    void Release(const void* v) const
    {
        if (release && v)
            release(nullptr, v);
    }
    bool Equal(const void* a, const void* b) const { return a == b || (equal && a && b && equal(a, b)); }
    CFHashCode Hash(const void* v) const { return hash ? hash(v) : CFHashCode(reinterpret_cast<uintptr_t>(v)); }
    std::string Describe(const void* v) const;
    bool operator==(const MemberCallbacks&) const = default;
};

// The callbacks of kCFType...CallBacks.
const void* TypeRetain(CFAllocatorRef, const void* value);
void TypeRelease(CFAllocatorRef, const void* value);
Boolean TypeEqual(const void* a, const void* b);
CFHashCode TypeHash(const void* value);

} // namespace platform::cf
