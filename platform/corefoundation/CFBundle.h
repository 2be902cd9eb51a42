#pragma once
// Core Foundation bundles: a folder of the macOS file system (reached through
// platform::fs) that holds code and resources.
#include "platform/corefoundation/CFURL.h"

#include <string>

extern "C" {

typedef struct __CFBundle* CFBundleRef;

CFTypeID CFBundleGetTypeID(void);
// Null when the folder does not exist.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
// The bundle of the running program (not retained for the caller).
CFBundleRef CFBundleGetMainBundle(void);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);

} // extern "C"

namespace platform::cf {
// Sets the folder of the main bundle (a macOS path). Default: the bundle
// around the running executable ("X.app/Contents/MacOS/x" gives "X.app"),
// else the executable's folder. A main bundle handed out before stays valid.
void SetMainBundlePath(const std::string& macPath);
} // namespace platform::cf
