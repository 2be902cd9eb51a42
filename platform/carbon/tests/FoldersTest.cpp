/*
 * Looks up standard folders in the user and local domains inside a temporary file root. A helper
 * turns each lookup into one string, either the path or "error" with its number, so results and
 * failures are compared the same way. In those strings -43 means that nothing was found and -50
 * that a parameter was wrong.
 */
#include "platform/carbon/Folders.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

// The folder's path, or the error as text.
std::string Find(FSVolumeRefNum domain, OSType type, Boolean create, UInt32 size = 1024)
{
    FSRef ref;
    if (OSErr err = FSFindFolder(domain, type, create, &ref))
        return "error " + std::to_string(err);
    UInt8 path[1024];
    // The size passed on may be smaller than the real buffer, which lets a test try a short one;
    // it must not exceed 1024.
    if (OSStatus err = FSRefMakePath(&ref, path, size))
        return "error " + std::to_string(err);
    return reinterpret_cast<const char*>(path);
}

bool IsFolder(const std::string& path)
{
    struct ::stat st;
    // Asks through the platform's file layer, so the path is looked up in the temporary root and
    // not on the host.
    return platform::fs::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST(Folders, FindsTheStandardFoldersOfBothDomains)
{
    platform::test::TempRoot root("/Users/ann");
    struct Case {
        FSVolumeRefNum domain;
        OSType type;
        const char* path;
    } cases[] = {
        {kUserDomain, kApplicationSupportFolderType, "/Users/ann/Library/Application Support"},
        {kLocalDomain, kApplicationSupportFolderType, "/Library/Application Support"},
        {kUserDomain, kDocumentsFolderType, "/Users/ann/Documents"},
    };
    for (const Case& t : cases) {
        // Missing folders are not found unless asked to be created.
        EXPECT_EQ(Find(t.domain, t.type, kDontCreateFolder), "error -43") << t.path;
        EXPECT_EQ(Find(t.domain, t.type, kCreateFolder), t.path);
        EXPECT_TRUE(IsFolder(t.path)) << t.path;
        EXPECT_EQ(Find(t.domain, t.type, kDontCreateFolder), t.path);
    }
}

TEST(Folders, RefusesWhatItCannotServe)
{
    platform::test::TempRoot root;
    // The documents folder is served in the user domain alone, so asking to create it does not
    // help here.
    EXPECT_EQ(Find(kLocalDomain, kDocumentsFolderType, kCreateFolder), "error -43");
    EXPECT_EQ(Find(kUserDomain, 'desk', kCreateFolder), "error -43");
    // A path longer than the buffer.
    EXPECT_EQ(Find(kUserDomain, kDocumentsFolderType, kCreateFolder, 10), "error -50");
    // A zeroed reference stands for no file and is refused.
    FSRef blank{};
    UInt8 path[64];
    EXPECT_EQ(FSRefMakePath(&blank, path, sizeof(path)), paramErr);
    // Without a home folder there is no user domain.
    ::unsetenv("HOME");
    // This comes last because the user domain lookups above need HOME.
    EXPECT_EQ(Find(kUserDomain, kDocumentsFolderType, kCreateFolder), "error -43");
}
