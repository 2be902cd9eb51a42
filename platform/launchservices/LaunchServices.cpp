/*
 * Keeps a process-wide, mutex-guarded list to which LSOpenCFURLRef appends the text of each URL it
 * accepts, and of which OpenedURLs returns a copy.
 */
#include "platform/launchservices/LaunchServices.h"

#include "platform/corefoundation/CFString.h"

#include <mutex>

namespace {

std::mutex gLock;
std::vector<std::string> gOpened;

std::string Text(CFStringRef string)
{
    if (!string)
        return {};
    // Text of more than 4095 bytes does not fit with its terminator and comes back empty, not cut
    // short.
    char buffer[4096];
    const bool ok = CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return ok ? std::string(buffer) : std::string();
}

} // namespace

extern "C" OSStatus LSOpenCFURLRef(CFURLRef inURL, CFURLRef* outLaunchedURL)
{
    // Cleared before the checks, so a refused call leaves null in the caller's variable.
    if (outLaunchedURL)
        *outLaunchedURL = nullptr;
    if (!inURL || CFGetTypeID(inURL) != CFURLGetTypeID())
        return kLSApplicationNotFoundErr;
    CFStringRef description = CFCopyDescription(inURL);
    const std::string text = Text(description);
    if (description)
        CFRelease(description);
    {
        std::lock_guard<std::mutex> hold(gLock);
        gOpened.push_back(text);
    }
    if (outLaunchedURL)
        *outLaunchedURL = static_cast<CFURLRef>(CFRetain(inURL));
    return 0;
}

namespace platform::launchservices {

std::vector<std::string> OpenedURLs()
{
    std::lock_guard<std::mutex> hold(gLock);
    return gOpened;
}

void ClearOpenedURLs()
{
    std::lock_guard<std::mutex> hold(gLock);
    gOpened.clear();
}

} // namespace platform::launchservices
