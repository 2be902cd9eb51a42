#pragma once
// Core Foundation errors: a domain, a code and a description, handed out by
// calls that fail with more to say than null.
#include "platform/corefoundation/CFBase.h"

#include <string>

extern "C" {

typedef struct __CFError* CFErrorRef;

// The domain of property-list errors.
extern const CFStringRef kCFErrorDomainCocoa;

CFTypeID CFErrorGetTypeID(void);
CFStringRef CFErrorGetDomain(CFErrorRef error);
CFIndex CFErrorGetCode(CFErrorRef error);
// A new string (caller releases).
[[nodiscard]] CFStringRef CFErrorCopyDescription(CFErrorRef error);

} // extern "C"

namespace platform::cf {
// A new error of `domain` and `code` described by `description`.
[[nodiscard]] CFErrorRef CreateError(CFStringRef domain, CFIndex code, const std::string& description);
} // namespace platform::cf
