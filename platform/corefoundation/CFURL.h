#pragma once
// Core Foundation URLs: file URLs (a POSIX path of the macOS file system,
// resolved below the file-system root by whoever opens it) and URLs made
// from a string, which are only carried (their description is the string).
#include "platform/corefoundation/CFBase.h"

extern "C" {

typedef const struct __CFURL* CFURLRef;

typedef CFIndex CFURLPathStyle;
enum : CFIndex {
    kCFURLPOSIXPathStyle = 0,
};

CFTypeID CFURLGetTypeID(void);
[[nodiscard]] CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory);
// A URL of a string with a scheme ("https:..."); null for a string with
// characters a URL cannot hold (spaces, quotes, non-ASCII) or no scheme.
// Relative URLs (a base) are not offered.
[[nodiscard]] CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef URLString, CFURLRef baseURL);
// The URL as text (not retained for the caller): a string URL as it was
// given; a file URL as "file://" and its path, escaped ("%20" for a space),
// with a trailing "/" for a directory.
CFStringRef CFURLGetString(CFURLRef url);
[[nodiscard]] CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer, CFIndex bufferLength,
                                                 Boolean isDirectory);
// The path without a trailing '/' (except for the root).
[[nodiscard]] CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle);
[[nodiscard]] Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxBufLen);
[[nodiscard]] CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef allocator, CFURLRef url);
[[nodiscard]] CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef allocator, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory);
[[nodiscard]] CFStringRef CFURLCopyLastPathComponent(CFURLRef url);
Boolean CFURLHasDirectoryPath(CFURLRef url);

} // extern "C"
