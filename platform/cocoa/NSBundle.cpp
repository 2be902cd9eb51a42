#include "platform/cocoa/NSBundle.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFString.h"

#include <vector>

NSBundle* NSBundle::mainBundle()
{
    static NSBundle* bundle = new NSBundle;
    return bundle;
}

std::string NSBundle::bundlePath() const
{
    CFURLRef url = CFBundleCopyBundleURL(CFBundleGetMainBundle());
    if (!url)
        return {};
    std::string path;
    if (CFStringRef text = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)) {
        CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
        std::vector<char> buffer(size_t(size), '\0');
        if (CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
            path = buffer.data();
        CFRelease(text);
    }
    CFRelease(url);
    return path;
}
