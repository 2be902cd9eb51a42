#pragma once
// Writing a URL's resource: a file's data, or a folder, with file-system
// properties such as the POSIX mode.
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFURL.h"

extern "C" {

// Key of the POSIX mode (a CFNumber) in the properties dictionary.
extern const CFStringRef kCFURLFilePOSIXMode;

enum {
    kCFURLUnknownError = -10,
    kCFURLResourceNotFoundError = -12,
    kCFURLResourceAccessViolationError = -13,
    kCFURLImproperArgumentsError = -15,
};

// A file URL: replaces the file with the data (written beside it and renamed
// over it) with the POSIX mode of `propertiesToWrite` (default 0644); the
// folder must exist. A directory URL: creates the folder and its missing
// parents, the folder itself with the POSIX mode (default 0755); the data is
// not used. False with *errorCode set (when not null) on failure.
[[nodiscard]] Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite, CFDictionaryRef propertiesToWrite,
                                              SInt32* errorCode);

} // extern "C"
