/*
 * Checks that writing to a file URL makes folders and files with the right content, mode and error
 * code. Each test works below its own TempRoot, where the platform::fs calls look up the Mac-style
 * paths. A URL marked as a directory and written without data makes a folder, while a file URL
 * needs data. The success tests set a strict umask to show that the mode asked for is applied in
 * full.
 */
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

// The dictionary retains the number, so the local reference is released here and the caller
// releases the dictionary alone.
CFDictionaryRef ModeProperties(SInt32 mode)
{
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &mode);
    const void* keys[] = {kCFURLFilePOSIXMode};
    const void* values[] = {n};
    CFDictionaryRef d =
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFRelease(n);
    return d;
}

// A URL of the POSIX path, made from its text.
CFURLRef PosixPathUrl(const char* path, bool directory)
{
    CFStringRef s = CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, directory);
    CFRelease(s);
    return url;
}

// Keeps the permission, set-id and sticky bits. A failed stat gives mode_t(-1), which no masked
// mode can equal.
mode_t ModeOf(const char* macPath)
{
    struct stat st {};
    return platform::fs::stat(macPath, &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Names that start with a dot are left out, which also drops the entries for the folder itself and
// its parent. A folder that cannot be opened counts as 0.
size_t EntriesIn(const char* macPath)
{
    size_t count = 0;
    if (DIR* dir = platform::fs::opendir(macPath)) {
        while (dirent* e = readdir(dir))
            count += e->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Modes are set exactly, whatever the process's umask.
struct ScopedUmask {
    // Setting the umask is also how the old one is read. It belongs to the whole process, so the
    // destructor has to put it back.
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};

TEST(CFURLWrite, FolderIsMadeWithItsParentsAndExactMode)
{
    platform::test::TempRoot root;
    // Under this mask a plain mkdir with 0755 would give 0700.
    ScopedUmask mask(077);
    CFDictionaryRef properties = ModeProperties(0755);
    CFURLRef folder = PosixPathUrl("/Users/Shared/Maker/", true);
    // Starts non-zero, so success has to store 0.
    SInt32 error = 1;
    EXPECT_TRUE(CFURLWriteDataAndPropertiesToResource(folder, nullptr, properties, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ModeOf("/Users/Shared/Maker"), 0755u);
    // Again on the existing folder: still fine.
    EXPECT_TRUE(CFURLWriteDataAndPropertiesToResource(folder, nullptr, properties, &error));
    CFRelease(folder);
    CFRelease(properties);
}

TEST(CFURLWrite, FileIsReplacedWholeWithItsMode)
{
    platform::test::TempRoot root;
    ScopedUmask mask(077);
    ASSERT_TRUE(platform::fs::MakeFolders("/Users/Shared/Maker"));
    CFDictionaryRef properties = ModeProperties(0644);
    CFURLRef file = PosixPathUrl("/Users/Shared/Maker/settings.plist", false);
    // The second text is shorter on purpose: written over the first without truncation it would
    // leave "second and longer".
    for (const char* text : {"first, and longer", "second"}) {
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text),
                                      CFIndex(std::char_traits<char>::length(text)));
        SInt32 error = 1;
        EXPECT_TRUE(CFURLWriteDataAndPropertiesToResource(file, data, properties, &error));
        EXPECT_EQ(error, 0);
        EXPECT_EQ(root.ReadFile("/Users/Shared/Maker/settings.plist"), text);
        CFRelease(data);
    }
    // With the mask alone applied to 0644 this would be 0600.
    EXPECT_EQ(ModeOf("/Users/Shared/Maker/settings.plist"), 0644u);
    EXPECT_EQ(EntriesIn("/Users/Shared/Maker"), 1u); // no temporary file left behind
    CFRelease(file);
    CFRelease(properties);
}

TEST(CFURLWrite, FailuresAreReported)
{
    platform::test::TempRoot root;
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1);
    SInt32 error = 0;
    // The parent does not exist, and unlike a folder write, a file write does not create it.
    CFURLRef missingFolder = PosixPathUrl("/Users/Shared/Nowhere/file", false);
    EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(missingFolder, data, nullptr, &error));
    EXPECT_EQ(error, kCFURLResourceNotFoundError);
    CFURLRef file = PosixPathUrl("/Users/Shared/file", false);
    ASSERT_TRUE(platform::fs::MakeFolders("/Users/Shared"));
    // A file URL without data has nothing to write, which is an argument error even though the
    // folder now exists.
    EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(file, nullptr, nullptr, &error));
    EXPECT_EQ(error, kCFURLImproperArgumentsError);
    EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(nullptr, data, nullptr, &error));
    // A folder where a file stands.
    ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(file, data, nullptr, nullptr));
    // The same path as the file just written, now marked as a directory, so making the folder must
    // fail.
    CFURLRef asFolder = PosixPathUrl("/Users/Shared/file", true);
    EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(asFolder, nullptr, nullptr, &error));
    EXPECT_NE(error, 0);
    for (CFTypeRef r : {CFTypeRef(data), CFTypeRef(missingFolder), CFTypeRef(file), CFTypeRef(asFolder)})
        CFRelease(r);
}

} // namespace
