/*
 * Swaps gThisBundle for a bundle created from the given path and puts the previous one back on
 * destruction, so nested objects must end in reverse order.
 */
#include "framework/resources/testing/ScopedThisBundle.h"

#include "framework/resources/Resource.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"

namespace Morvex::IO::test {

ScopedThisBundle::ScopedThisBundle(const std::string& macPath)
{
    CFStringRef path = CFStringCreateWithCString(nullptr, macPath.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    mBundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    CFRelease(path);
    mSaved = gThisBundle;
    gThisBundle = mBundle;
}

ScopedThisBundle::~ScopedThisBundle()
{
    // Restored before the release, so gThisBundle is not left pointing at a released bundle.
    gThisBundle = mSaved;
    if (mBundle)
        CFRelease(mBundle);
}

} // namespace Morvex::IO::test
