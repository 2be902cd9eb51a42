#pragma once
// Core Foundation property lists: trees of dictionaries (string keys),
// arrays, strings, numbers, booleans and data, turned into XML property-list
// data and read back.
#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFError.h"

extern "C" {

typedef CFTypeRef CFPropertyListRef;

typedef CFIndex CFPropertyListFormat;
enum : CFIndex {
    kCFPropertyListXMLFormat_v1_0 = 100,
};

typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum : CFOptionFlags {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
};

// The error code of every property-list failure (domain kCFErrorDomainCocoa).
enum { kCFPropertyListReadCorruptError = 3840, kCFPropertyListWriteInvalidError = 3851 };

// True when the tree holds only property-list types, every dictionary key is
// a string and the format is one this stand-in writes.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);
// XML data of the tree (caller releases); null, with *error set when error
// is not null (caller releases), for an invalid tree or another format.
[[nodiscard]] CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags options, CFErrorRef* error);
// The tree read from XML data (caller releases); null, with *error set, for
// data that is not a well-formed property list. *format receives the format.
[[nodiscard]] CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error);

} // extern "C"

namespace platform::cf {
// An immutable copy of a valid property list (containers copied, leaves
// retained), or null for an invalid one.
[[nodiscard]] CFPropertyListRef CopyPropertyList(CFPropertyListRef plist);
} // namespace platform::cf
