#pragma once
// Launch Services: opening a URL with the user's default application. This
// machine has no such applications, so an opened URL is only recorded (no
// program or shell is run); tests read what was opened.
#include "platform/corefoundation/CFURL.h"
#include "platform/system/MacTypes.h"

#include <string>
#include <vector>

extern "C" {

enum : OSStatus { kLSApplicationNotFoundErr = -10814 };

// Records the URL's text; kLSApplicationNotFoundErr (-10814) without a URL.
// The launched URL, when asked for, is the same URL with one more retain.
[[nodiscard]] OSStatus LSOpenCFURLRef(CFURLRef inURL, CFURLRef* outLaunchedURL);

} // extern "C"

namespace platform::launchservices {
// The URLs opened so far, in order, and their removal.
std::vector<std::string> OpenedURLs();
void ClearOpenedURLs();
} // namespace platform::launchservices
