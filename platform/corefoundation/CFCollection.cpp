/*
 * Wraps CFRetain, CFRelease, CFEqual and CFHash in the signatures that callback tables want and
 * fills the exported tables with them. A dictionary copies a table's pointers into its
 * MemberCallbacks and from then on calls through that, passing a null allocator.
 */
#include "platform/corefoundation/CFCollection.h"
#include "platform/corefoundation/CFArray.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"

#include <cstdio>

namespace platform::cf {

std::string MemberCallbacks::Describe(const void* v) const
{
    // The callback hands over an owned string, so it is released once its text is copied. A null
    // member, or a table without the callback, prints as an address.
    if (copyDescription && v) {
        CFStringRef text = copyDescription(v);
        std::string out = Utf8(text);
        CFRelease(text);
        return out;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%p", v);
    return text;
}

const void* TypeRetain(CFAllocatorRef, const void* value) { return CFRetain(value); }
void TypeRelease(CFAllocatorRef, const void* value) { CFRelease(value); }
Boolean TypeEqual(const void* a, const void* b) { return CFEqual(a, b); }
CFHashCode TypeHash(const void* value) { return CFHash(value); }

namespace {
// A string key is stored as a copy, so later edits to a caller's mutable string cannot put it out
// of step with its stored hash. The result may differ from the argument, so the collection must
// keep what this returns.
[[nodiscard]] const void* CopyStringRetain(CFAllocatorRef allocator, const void* value)
{
    if (CFGetTypeID(value) == CFStringGetTypeID())
        return CFStringCreateCopy(allocator, static_cast<CFStringRef>(value));
    return CFRetain(value);
}
} // namespace

} // namespace platform::cf

extern "C" {

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, platform::cf::TypeRetain, platform::cf::TypeRelease,
                                                CFCopyDescription, platform::cf::TypeEqual};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, platform::cf::TypeRetain, platform::cf::TypeRelease, CFCopyDescription, platform::cf::TypeEqual,
    platform::cf::TypeHash};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, platform::cf::CopyStringRetain, platform::cf::TypeRelease, CFCopyDescription, platform::cf::TypeEqual,
    platform::cf::TypeHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {
    0, platform::cf::TypeRetain, platform::cf::TypeRelease, CFCopyDescription, platform::cf::TypeEqual};

} // extern "C"
