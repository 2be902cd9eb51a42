/*
 * Writes what a URL names: a directory URL becomes a folder with an exact mode, any other a file
 * whose whole content is replaced. The entry point turns the URL into a path, takes the mode from
 * the properties or a default, and hands over to MakeFolder or to the file replacer. Both report
 * an errno value, which ErrorOf turns into the code the caller receives.
 */
#include "platform/corefoundation/CFURLAccess.h"

#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/FileReplace.h"
#include "platform/system/FileRoot.h"

#include <cerrno>
#include <climits>
#include <string>

namespace {

// ENOTDIR counts as not found, like ENOENT; an unlisted value such as ENOSPC becomes the unknown
// error.
SInt32 ErrorOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kCFURLResourceNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
        return kCFURLResourceAccessViolationError;
    default:
        return kCFURLUnknownError;
    }
}

mode_t ModeOf(CFDictionaryRef properties, mode_t fallback)
{
    if (!properties || CFGetTypeID(properties) != CFDictionaryGetTypeID())
        return fallback;
    const void* value = CFDictionaryGetValue(properties, kCFURLFilePOSIXMode);
    SInt32 mode = 0;
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &mode))
        return fallback;
    // Drops file-type bits, so 0100644 becomes 0644; the setuid, setgid and sticky bits stay.
    return mode_t(mode) & 07777;
}

[[nodiscard]] int MakeFolder(const std::string& path, mode_t mode)
{
    const auto slash = path.find_last_of('/');
    // For "/a/b/c" this makes "/a/b"; a path whose only slash is in front has no parent to make. A
    // failure here is reported as ENOENT, whatever its cause.
    if (slash != std::string::npos && slash > 0 && !platform::fs::MakeFolders(path.substr(0, slash)))
        return ENOENT;
    // EEXIST passes because the stat below tells an existing folder, which is accepted, from a
    // file, which gives ENOTDIR.
    if (platform::fs::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return errno;
    struct stat st {};
    if (platform::fs::stat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    // mkdir's mode passes through the umask; the asked mode is set exactly.
    return platform::fs::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

} // namespace

extern "C" {

const CFStringRef kCFURLFilePOSIXMode = CFSTR("kCFURLFilePOSIXMode");

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite, CFDictionaryRef propertiesToWrite,
                                              SInt32* errorCode)
{
    SInt32 scratch = 0;
    SInt32& result = errorCode ? *errorCode : scratch;
    result = 0;
    UInt8 path[PATH_MAX];
    if (!url || CFGetTypeID(url) != CFURLGetTypeID() ||
        !CFURLGetFileSystemRepresentation(url, true, path, sizeof path)) {
        result = kCFURLImproperArgumentsError;
        return false;
    }
    const std::string macPath(reinterpret_cast<const char*>(path));
    int error = 0;
    if (CFURLHasDirectoryPath(url))
        error = MakeFolder(macPath, ModeOf(propertiesToWrite, 0755));
    else if (!dataToWrite || CFGetTypeID(dataToWrite) != CFDataGetTypeID()) {
        result = kCFURLImproperArgumentsError;
        return false;
    } else {
        std::string bytes;
        // Empty data leaves the byte pointer untouched and still writes an empty file.
        if (CFDataGetLength(dataToWrite) > 0)
            bytes.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(dataToWrite)),
                         size_t(CFDataGetLength(dataToWrite)));
        error = platform::cf::file::Replace(macPath, bytes, ModeOf(propertiesToWrite, 0644));
    }
    if (error)
        result = ErrorOf(error);
    return error == 0;
}

} // extern "C"
