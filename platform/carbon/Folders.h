#pragma once
// File Manager folder lookup: the standard folders of a domain. A found
// folder is a reference that FSRefMakePath turns into its POSIX path (a macOS
// path; platform::fs resolves it below the file-system root).
//
// Folders served: Application Support ('asup') of the user and of the local
// (machine) domain, and the user's Documents ('docs'). The user domain's
// folders lie below HOME.
#include "platform/system/MacTypes.h"

typedef SInt16 FSVolumeRefNum;

enum : FSVolumeRefNum {
    kLocalDomain = -32765,
    kUserDomain = -32763,
};

enum : OSType {
    kApplicationSupportFolderType = 'asup',
    kDocumentsFolderType = 'docs',
};

enum : Boolean {
    kDontCreateFolder = 0,
    kCreateFolder = 1,
};

enum { fnfErr = -43 };

// An opaque reference to a file-system object.
struct FSRef {
    UInt8 hidden[80];
};

// Finds the folder of folderType in the domain. Without kCreateFolder a
// missing folder is fnfErr; with it the folder is created first.
[[nodiscard]] OSErr FSFindFolder(FSVolumeRefNum domain, OSType folderType, Boolean createFolder, FSRef* foundRef);

// The POSIX path of ref into path (maxPathSize bytes, terminator included);
// paramErr when it does not fit or ref is not a found folder.
[[nodiscard]] OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);

namespace platform::carbon {
// A reference to any path (a macOS path), as the file dialogs hand out.
void MakePathRef(const char* path, FSRef* ref);
} // namespace platform::carbon
