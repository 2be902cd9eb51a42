/*
 * Finds a named file below the bundle's resource folder and, unless its type is a picture, reads
 * it into a malloc'd buffer. Both constructors end in Load, which checks the name, builds the
 * path, makes the URL, then reads. It sets mOpen last, so a refused name, a missing bundle or file
 * and a failed read all leave the object closed. The destructor releases whatever Load had
 * obtained by then.
 */
#include "framework/resources/Resource.h"
#include "framework/io/File.h"
#include "framework/text/Char.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

namespace Morvex::IO {
namespace {

constexpr size_t kTypeSize = 64; // at most 63 characters

// A name that climbs out of the resource folder is refused.
bool StaysInFolder(const char* name)
{
    // Compares whole parts between slashes: "a..b/x" passes, while "a/../x" is refused even though
    // it would end inside the folder.
    for (const char* part = name; part;) {
        const char* slash = std::strchr(part, '/');
        size_t length = slash ? size_t(slash - part) : std::strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return false;
        part = slash ? slash + 1 : nullptr;
    }
    return name[0] != '/';
}

bool IsPicture(const char* type)
{
    return Char::EqualIgnoreCase(type, "PNG") || Char::EqualIgnoreCase(type, "JPG");
}

// The file-system path of the bundle's folder; false when there is none.
[[nodiscard]] bool BundleFolder(char (&folder)[Resource::kPathSize])
{
    CFURLRef url = gThisBundle ? CFBundleCopyBundleURL(gThisBundle) : nullptr;
    if (!url)
        return false;
    // Both Copy calls hand over ownership, so url and path are released here whether or not the
    // conversion works. A path that does not fit or has no MacRoman form gives false.
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    bool ok = path && CFStringGetCString(path, folder, sizeof folder, kCFStringEncodingMacRoman);
    if (path)
        CFRelease(path);
    CFRelease(url);
    return ok;
}

} // namespace

Resource::Resource(const char* type, const char* name) { Load(type ? type : "", name ? name : ""); }

Resource::Resource(const char* typeAndName)
{
    const char* text = typeAndName ? typeAndName : "";
    const char* slash = std::strchr(text, '/');
    char type[kTypeSize] = {};
    if (!slash) {
        Load(type, text);
        return;
    }
    size_t length = size_t(slash - text);
    // The array starts zeroed and at most 63 bytes are copied, so the type stays terminated.
    // "XML/editor.xml" copies 3 bytes and leaves "editor.xml" as the name; later slashes stay in
    // the name.
    std::memcpy(type, text, length < kTypeSize - 1 ? length : kTypeSize - 1);
    Load(type, slash + 1);
}

Resource::~Resource()
{
    if (mURL)
        CFRelease(mURL);
    if (mStream)
        std::fclose(mStream);
    std::free(mMemory);
}

void Resource::Load(const char* type, const char* name)
{
    if (mOpen)
        return;
    if (!StaysInFolder(name)) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                              "Resource: refused name \"%s\" outside the resource folder", name);
        return;
    }
    char folder[kPathSize] = {};
    if (!BundleFolder(folder))
        return;
    // Joined whole: a path cut to size named another file (a shorter name's)
    // or none.
    const std::string path = std::string(folder) + "/Contents/Resources/" + name;
    // Equality is refused too, because mPath also needs room for the terminating zero.
    if (path.size() >= kPathSize) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "Resource: the path of \"%s\" is too long",
                              name);
        return;
    }
    std::memcpy(mPath, path.c_str(), path.size() + 1);
    if (!File::Exists(mPath)) {
        mPath[0] = 0;
        return;
    }
    // The same encoding as in BundleFolder, so the folder's bytes are read back as they were
    // written.
    CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, mPath, kCFStringEncodingMacRoman);
    mURL = text ? CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, false) : nullptr;
    if (text)
        CFRelease(text);

    if (!IsPicture(type)) {
        mStream = platform::fs::fopen(mPath, "rb");
        if (!mStream)
            return;
        struct stat st {};
        bool sized = platform::fs::stat(mPath, &st) == 0 && st.st_size >= 0;
        mSize = sized ? uint64_t(st.st_size) : 0;
        // An empty file still gets one byte, so a null mMemory means failure and not a size of
        // zero.
        mMemory = sized ? static_cast<unsigned char*>(std::malloc(mSize ? mSize : 1)) : nullptr;
        if (!mMemory || std::fread(mMemory, 1, mSize, mStream) != mSize) {
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR, "Resource: could not read \"%s\"", mPath);
            // Buffer, size and stream are cleared together, but mPath and mURL stay set although
            // the resource is not open.
            std::free(mMemory);
            mMemory = nullptr;
            mSize = 0;
            std::fclose(mStream);
            mStream = nullptr;
            return;
        }
    }
    mOpen = true;
}

} // namespace Morvex::IO
