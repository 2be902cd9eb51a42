/*
 * Implements error objects that hold a domain, a code and a text. CreateError builds them, and the
 * C getters reach them through AsError, whose type check turns null or an object of another type
 * into a null string or code 0.
 */
#include "platform/corefoundation/CFError.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"

#include <string>

using platform::cf::Object;

namespace {
CFTypeID ErrorType()
{
    static const CFTypeID type = platform::cf::RegisterType("CFError");
    return type;
}
} // namespace

struct __CFError final : Object {
    // Holds its own copy of the domain, released in the destructor, so the caller may drop the
    // string it passed.
    __CFError(CFStringRef d, CFIndex c, std::string text)
        : Object(ErrorType()), domain(CFStringCreateCopy(nullptr, d)), code(c), description(std::move(text))
    {
    }
    ~__CFError() override { CFRelease(domain); }
    CFStringRef domain;
    CFIndex code;
    std::string description;

    std::string Describe() const override
    {
        return "Error Domain=" + platform::cf::Utf8(domain) + " Code=" + std::to_string(code) + " \"" + description +
               "\"";
    }
};

namespace {
const __CFError* AsError(CFErrorRef e) { return platform::cf::Cast<const __CFError>(e, ErrorType()); }
} // namespace

namespace platform::cf {
CFErrorRef CreateError(CFStringRef domain, CFIndex code, const std::string& description)
{
    return new __CFError(domain, code, description);
}
} // namespace platform::cf

extern "C" {

const CFStringRef kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");

CFTypeID CFErrorGetTypeID(void) { return ErrorType(); }

CFStringRef CFErrorGetDomain(CFErrorRef error)
{
    const __CFError* e = AsError(error);
    // Borrowed from the error: a caller that needs the domain after the error is gone must retain
    // it.
    return e ? e->domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef error)
{
    const __CFError* e = AsError(error);
    return e ? e->code : 0;
}

CFStringRef CFErrorCopyDescription(CFErrorRef error)
{
    const __CFError* e = AsError(error);
    return e ? platform::cf::CreateString(e->description) : nullptr;
}

} // extern "C"
