#pragma once
// The XML form of property lists, behind CFPropertyList.h: the writer and
// the reader (over libxml2). Internal to the Core Foundation stand-in.
#include "platform/corefoundation/CFBase.h"

#include <cstddef>
#include <string>

namespace platform::cf::plist {

// Nesting deeper than this is refused both ways, so a hostile file cannot
// exhaust the stack.
constexpr int kMaxDepth = 256;

// True when the tree holds only property-list types with string keys;
// otherwise `why` says what is wrong.
bool IsValid(CFTypeRef plist, std::string& why);
// Appends the XML document of the tree to `out`; false (with `why`) for an
// invalid tree or a text XML cannot carry.
[[nodiscard]] bool WriteXml(CFTypeRef plist, std::string& out, std::string& why);
// The tree of an XML property list (caller releases), or null with `why`.
CFTypeRef ReadXml(const unsigned char* bytes, size_t length, bool mutableContainers, std::string& why);

} // namespace platform::cf::plist
