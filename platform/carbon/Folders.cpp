/*
 * Turns a domain and folder type, or any path, into an opaque FSRef and back into a path. A
 * reference holds no path itself: it starts with a magic number that says whether a domain and
 * type follow or an index into a table of paths. FSRefMakePath reads that number first and then
 * works the path out or looks it up. The table is shared under a mutex and only grows, so an index
 * stays good in every copy of a reference.
 */
#include "platform/carbon/Folders.h"

#include "platform/system/FileRoot.h"

#include <cstdlib>
#include <mutex>
#include <vector>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

struct Folder {
    FSVolumeRefNum domain;
    OSType type;
    const char* path; // below HOME in the user domain
};

constexpr Folder kFolders[] = {
    {kUserDomain, kApplicationSupportFolderType, "/Library/Application Support"},
    {kLocalDomain, kApplicationSupportFolderType, "/Library/Application Support"},
    {kUserDomain, kDocumentsFolderType, "/Documents"},
};

// What a reference made by FSFindFolder holds.
struct FoundFolder {
    // Has to stay the first member here and in PathReference: FSRefMakePath reads it before it
    // knows which of the two it has.
    UInt32 magic;
    SInt16 domain;
    OSType type;
};
constexpr UInt32 kFoundMagic = 'fold';
static_assert(sizeof(FoundFolder) <= sizeof(FSRef::hidden));

// What a reference to a path holds: its number in the process's table of
// referenced paths (kept for the process's life, as references are copied
// freely).
struct PathReference {
    UInt32 magic;
    UInt32 index;
};
constexpr UInt32 kPathMagic = 'path';

std::mutex gPathsMutex;
std::vector<std::string>& ReferencedPaths()
{
    static std::vector<std::string> paths;
    return paths;
}

// The folder's path, empty when the domain and type are not served or HOME
// is missing.
std::string FolderPath(FSVolumeRefNum domain, OSType type)
{
    for (const Folder& folder : kFolders) {
        if (folder.domain != domain || folder.type != type)
            continue;
        if (domain != kUserDomain)
            return folder.path;
        const char* home = std::getenv("HOME");
        // A relative HOME counts as missing, so a folder path is always absolute.
        if (!home || home[0] != '/')
            return {};
        std::string path = home;
        // Trailing slashes go, so "/Users/me/" gives "/Users/me/Documents" without a double slash.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path + folder.path;
    }
    return {};
}

} // namespace

OSErr FSFindFolder(FSVolumeRefNum domain, OSType folderType, Boolean createFolder, FSRef* foundRef)
{
    if (!foundRef)
        return paramErr;
    const std::string path = FolderPath(domain, folderType);
    if (path.empty())
        return fnfErr;
    struct ::stat st;
    // A plain file at that path does not count as the folder.
    const bool exists = platform::fs::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!exists && !(createFolder && platform::fs::MakeFolders(path)))
        return fnfErr;
    std::memset(foundRef, 0, sizeof(*foundRef));
    // Only domain and type are kept, so FSRefMakePath reads HOME afresh and follows a change made
    // in between.
    const FoundFolder found{kFoundMagic, domain, folderType};
    std::memcpy(foundRef->hidden, &found, sizeof(found));
    return noErr;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize)
{
    if (!ref || !path || maxPathSize == 0)
        return paramErr;
    FoundFolder found;
    std::memcpy(&found, ref->hidden, sizeof(found));
    std::string folder;
    if (found.magic == kPathMagic) {
        PathReference reference;
        std::memcpy(&reference, ref->hidden, sizeof(reference));
        std::lock_guard lock(gPathsMutex);
        if (reference.index >= ReferencedPaths().size())
            return paramErr;
        folder = ReferencedPaths()[reference.index];
    } else if (found.magic == kFoundMagic) {
        folder = FolderPath(found.domain, found.type);
    } else {
        return paramErr;
    }
    // The terminator counts too: a path of 12 characters needs 13 bytes. Nothing is written when
    // it does not fit.
    if (folder.empty() || folder.size() + 1 > maxPathSize)
        return paramErr;
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return noErr;
}

namespace platform::carbon {

// Each call adds an entry, even for a path already listed. A null path is stored as empty, which
// FSRefMakePath then refuses.
void MakePathRef(const char* path, FSRef* ref)
{
    if (!ref)
        return;
    std::memset(ref, 0, sizeof(*ref));
    PathReference reference{kPathMagic, 0};
    {
        std::lock_guard lock(gPathsMutex);
        reference.index = UInt32(ReferencedPaths().size());
        ReferencedPaths().push_back(path ? path : "");
    }
    std::memcpy(ref->hidden, &reference, sizeof(reference));
}

} // namespace platform::carbon
