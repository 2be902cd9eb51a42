/*
 * Turns a path that holds a folder placeholder into a real path. The table maps each placeholder
 * text to a kind of folder, LookUp asks the system's folder manager where that folder is, and the
 * result takes the placeholder's place. A path without a known placeholder comes back unchanged,
 * and a failed lookup gives an empty string.
 */
#include "plugin/storage/SpecialFolders.h"

#include "platform/carbon/Folders.h"
#include "platform/system/Log.h"

#include <cstring>
#include <syslog.h>

namespace {

enum class Folder { UserApplicationSupport, MachineApplicationSupport, UserDocuments, Documentation };

struct Placeholder {
    const char* text;
    Folder folder;
};

// In the order they are looked for.
constexpr Placeholder kPlaceholders[] = {
    {"{userpatches}", Folder::UserApplicationSupport},
    {"{common_appdata}", Folder::MachineApplicationSupport},
    {"{user_appdata}", Folder::UserApplicationSupport},
    {"{patches}", Folder::MachineApplicationSupport},
    {"{mydocuments}", Folder::UserDocuments},
    {"{commondocuments}", Folder::UserDocuments},
    {"{documentation}", Folder::Documentation},
};

constexpr const char* kDocumentationFolder = "/Library/Documentation/Morvex Music/Talvo ZN";
constexpr UInt32 kMaxFolderPath = 1024;

// The folder's path without a trailing slash; false when the lookup fails.
[[nodiscard]] bool LookUp(Folder folder, std::string& path)
{
    if (folder == Folder::Documentation) {
        path = kDocumentationFolder;
        return true;
    }
    const FSVolumeRefNum domain = folder == Folder::MachineApplicationSupport ? kLocalDomain : kUserDomain;
    const OSType type = folder == Folder::UserDocuments ? kDocumentsFolderType : kApplicationSupportFolderType;
    FSRef ref;
    UInt8 buffer[kMaxFolderPath];
    // The lookup makes a missing folder; a path that does not fit the buffer with its terminator
    // counts as a failure.
    if (FSFindFolder(domain, type, kCreateFolder, &ref) != noErr || FSRefMakePath(&ref, buffer, sizeof(buffer)) != noErr)
        return false;
    path = reinterpret_cast<const char*>(buffer);
    // The text after a placeholder brings its own slash, so one left here would be doubled; a bare
    // "/" is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return true;
}

} // namespace

std::string expandSpecialFolders(const std::string& path)
{
    // Table order decides, not the position in the path, and one occurrence is replaced: in
    // "{patches}/{user_appdata}" the second is expanded and "{patches}" stays as text.
    for (const Placeholder& placeholder : kPlaceholders) {
        const std::size_t at = path.find(placeholder.text);
        if (at == std::string::npos)
            continue;
        std::string folder;
        if (!LookUp(placeholder.folder, folder)) {
            platform::log::Writef(platform::log::Channel::Debug, LOG_ERR,
                                  "expandSpecialFolders: no folder for %s in \"%s\"\n", placeholder.text,
                                  path.c_str());
            return {};
        }
        std::string expanded = path;
        expanded.replace(at, std::strlen(placeholder.text), folder);
        return expanded;
    }
    return path;
}
