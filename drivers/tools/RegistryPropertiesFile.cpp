/*
 * Turns a property dictionary into XML and writes it to a fixed path through Core Foundation's URL
 * calls. prepare has to run first, because it builds the URLs and mode dictionaries that
 * createDirectory and write pass on. write then tries the folder, converts the dictionary and
 * replaces the file, and its result depends on the last two steps alone.
 */
#include "drivers/tools/RegistryPropertiesFile.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/corefoundation/CFOwned.h"
#include "platform/system/Log.h"

#include <string>
#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

using platform::cf::Owned;
using platform::log::Channel;

namespace {

constexpr SInt32 kFolderMode = 0755;
constexpr SInt32 kFileMode = 0644;

CFDictionaryRef ModeProperties(SInt32 mode)
{
    // The dictionary's callbacks retain the number, so the local reference can be released on
    // return. The caller owns the dictionary, which is null on failure.
    Owned<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &mode));
    if (!number)
        return nullptr;
    const void* keys[] = {kCFURLFilePOSIXMode};
    const void* values[] = {number.get()};
    return CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

// The caller owns the returned URL. The directory flag is stored in it and decides whether a later
// write makes a folder or a file.
[[nodiscard]] CFURLRef MakeURL(const char* path, bool directory)
{
    Owned<CFStringRef> text(CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8));
    return text ? CFURLCreateWithFileSystemPath(nullptr, text.get(), kCFURLPOSIXPathStyle, directory) : nullptr;
}

} // namespace

RegistryPropertiesFile::RegistryPropertiesFile(const char* owner) : mOwner(owner) {}

RegistryPropertiesFile::~RegistryPropertiesFile()
{
    for (CFTypeRef object : {CFTypeRef(mFolderURL), CFTypeRef(mFileURL), CFTypeRef(mFolderPOSIXProperties),
                             CFTypeRef(mPOSIXProperties)})
        if (object)
            CFRelease(object);
}

// Meant to run once per object: the members are set without releasing what they held. A failure
// does not stop the later steps, so each one that fails gets its own log line.
void RegistryPropertiesFile::prepare()
{
    mFolderPOSIXProperties = ModeProperties(kFolderMode);
    mPOSIXProperties = ModeProperties(kFileMode);
    if (!mFolderPOSIXProperties || !mPOSIXProperties)
        platform::log::Writef(Channel::System, LOG_ERR, "%s: Could not create POSIX properties", mOwner);
    mFolderURL = MakeURL(kFolder, true);
    if (!mFolderURL)
        platform::log::Writef(Channel::System, LOG_ERR, "%s: Could not create dir CFURL", mOwner);
    mFileURL = MakeURL((std::string(kFolder) + TALVO_IDENTIFIER_ROOT ".plist").c_str(), false);
    if (!mFileURL)
        platform::log::Writef(Channel::System, LOG_ERR, "%s: Could not create file CFURL", mOwner);
}

bool RegistryPropertiesFile::createDirectory()
{
    // The URL is marked as a directory, so the call below makes a folder. It needs some data to do
    // so, but the content is not stored.
    Owned<CFDataRef> datum(CFPropertyListCreateData(nullptr, CFSTR("DUMMY"), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (!datum)
        return false;
    SInt32 error = 0;
    if (!CFURLWriteDataAndPropertiesToResource(mFolderURL, datum.get(), mFolderPOSIXProperties, &error)) {
        platform::log::Writef(Channel::System, LOG_WARNING, "%s: could not create the folder (error %d)", mOwner,
                              int(error));
        return false;
    }
    return true;
}

bool RegistryPropertiesFile::write(CFDictionaryRef properties)
{
    // A folder that is there but not as asked still takes the file: the
    // file's own write answers (the folder's failure is logged).
    (void)createDirectory();
    // A null dictionary, or one with values a property list cannot hold, leaves data null. The
    // method then returns false before touching the file, though the folder may already exist by
    // now.
    Owned<CFDataRef> data(
        properties ? CFPropertyListCreateData(nullptr, properties, kCFPropertyListXMLFormat_v1_0, 0, nullptr) : nullptr);
    if (!data) {
        platform::log::Writef(Channel::System, LOG_ERR, "%s: Could not create CFData", mOwner);
        return false;
    }
    SInt32 error = 0;
    if (!CFURLWriteDataAndPropertiesToResource(mFileURL, data.get(), mPOSIXProperties, &error)) {
        platform::log::Writef(Channel::System, LOG_WARNING,
                              "%s::writeProperties CFURLWriteDataAndPropertiesToResource returned with error %d\n",
                              mOwner, int(error));
        return false;
    }
    return true;
}

TALVO_DRIVER_END
