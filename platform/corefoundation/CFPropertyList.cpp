/*
 * Validates and copies property-list trees and converts them to and from XML data. The exported
 * functions handle the format, the options and the error object, and leave walking, writing and
 * parsing to the plist helpers, which explain a failure in a string that becomes part of the
 * error. CopyPropertyList checks a tree before the recursive Copy runs, because Copy relies on
 * meeting only property-list types.
 */
#include "platform/corefoundation/CFPropertyList.h"

#include "platform/corefoundation/CFArray.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/PropertyListXml.h"

#include <string>
#include <vector>

namespace {

void SetError(CFErrorRef* error, CFIndex code, const std::string& why)
{
    if (error)
        *error = platform::cf::CreateError(kCFErrorDomainCocoa, code, why);
}

// Returns a new reference that the caller must release. Containers are rebuilt level by level as
// immutable ones, even when the originals are mutable.
[[nodiscard]] CFPropertyListRef Copy(CFPropertyListRef plist)
{
    const CFTypeID type = CFGetTypeID(plist);
    if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(plist);
        const CFIndex count = CFArrayGetCount(array);
        std::vector<const void*> values;
        for (CFIndex i = 0; i < count; ++i)
            values.push_back(Copy(CFArrayGetValueAtIndex(array, i)));
        CFArrayRef copy = CFArrayCreate(nullptr, values.data(), count, &kCFTypeArrayCallBacks);
        // The array's callbacks retained each element, so the references made by the recursive
        // calls are dropped here; otherwise each would leak.
        for (const void* v : values)
            CFRelease(v);
        return copy;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto dictionary = static_cast<CFDictionaryRef>(plist);
        const CFIndex count = CFDictionaryGetCount(dictionary);
        const auto n = static_cast<size_t>(count);
        // Keys and values are filled in as parallel arrays, so keys[i] still belongs to values[i]
        // after the values are replaced by their copies. Keys are passed on uncopied.
        std::vector<const void*> keys(n), values(n);
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        for (auto& v : values)
            v = Copy(v);
        CFDictionaryRef copy = CFDictionaryCreate(nullptr, keys.data(), values.data(), count,
                                                  &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (const void* v : values)
            CFRelease(v);
        return copy;
    }
    // Data and strings may be mutable objects, so they need a copy where numbers and booleans need
    // only a retain.
    if (type == CFDataGetTypeID())
        return CFDataCreateCopy(nullptr, static_cast<CFDataRef>(plist));
    if (type == CFStringGetTypeID())
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(plist));
    return CFRetain(plist); // numbers and booleans never change
}

} // namespace

namespace platform::cf {
CFPropertyListRef CopyPropertyList(CFPropertyListRef plist)
{
    std::string why;
    return plist::IsValid(plist, why) ? Copy(plist) : nullptr;
}
} // namespace platform::cf

extern "C" {

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format)
{
    std::string why;
    return format == kCFPropertyListXMLFormat_v1_0 && platform::cf::plist::IsValid(plist, why);
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList, CFPropertyListFormat format,
                                   CFOptionFlags, CFErrorRef* error)
{
    // Cleared first, so a caller can tell success from failure by the error alone. An error
    // already stored there is overwritten without being released.
    if (error)
        *error = nullptr;
    if (format != kCFPropertyListXMLFormat_v1_0) {
        SetError(error, kCFPropertyListWriteInvalidError, "only the XML format is written");
        return nullptr;
    }
    std::string xml, why;
    // WriteXml also reports an invalid tree, so no separate validity check comes before it.
    if (!platform::cf::plist::WriteXml(propertyList, xml, why)) {
        SetError(error, kCFPropertyListWriteInvalidError, "invalid property list: " + why);
        return nullptr;
    }
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size()));
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error)
{
    if (error)
        *error = nullptr;
    if (!data || CFGetTypeID(data) != CFDataGetTypeID()) {
        SetError(error, kCFPropertyListReadCorruptError, "no data");
        return nullptr;
    }
    std::string why;
    // Only the mutable-containers bit counts: options 1 asks for mutable containers, options 0 for
    // immutable ones.
    CFPropertyListRef plist =
        platform::cf::plist::ReadXml(CFDataGetBytePtr(data), size_t(CFDataGetLength(data)),
                                     (options & kCFPropertyListMutableContainers) != 0, why);
    if (!plist) {
        SetError(error, kCFPropertyListReadCorruptError, "corrupt property list: " + why);
        return nullptr;
    }
    // Written on success only; after a failure the caller's variable keeps its old value.
    if (format)
        *format = kCFPropertyListXMLFormat_v1_0;
    return plist;
}

} // extern "C"
