#pragma once
// Conversion between the kernel's OS objects and Core Foundation values:
// matching dictionaries go in, registry properties come out.
#include "platform/iokit/kernel/OSContainers.h"

#include "platform/corefoundation/CoreFoundation.h"

namespace platform::iokit::detail {

// A new CF value (reference for the caller), or null for kinds without a CF
// counterpart.
[[nodiscard]] CFTypeRef CopyCFValue(const OSObject* object);
// A new OS object (reference for the caller), or null for kinds without an
// OS counterpart (dictionary keys must be strings).
[[nodiscard]] OSObject* CopyOSValue(CFTypeRef value);

} // namespace platform::iokit::detail
