/*
 * Turns a path that may open with a folder key in braces into a native path in the caller's
 * buffer. The key is looked up in a fixed table and its folder is written first, then the rest of
 * the text is copied behind it. The conversion does not look at the disk, so a converted path need
 * not exist.
 */
#include "framework/io/Path.h"

#include "framework/io/Directory.h"
#include "framework/text/Char.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Morvex::IO {
namespace {

struct SpecialFolder {
    const char* key;
    const char* folder; // "%s" stands for the home folder
    bool belowHome;
};

// The two common folders end with a separator, the others do not.
constexpr SpecialFolder kSpecialFolders[] = {
    {"DOCUMENTS", "%s/Documents", true},
    {"DESKTOP", "%s/Desktop", true},
    {"APPDATA", "%s/Library/Application Support", true},
    {"COMMON_APPDATA", "/Library/Application Support/", false},
    {"COMMON_DOCUMENTS", "/Users/Shared/Documents/", false},
    {"PROGRAMS", "/Applications", false},
    {"SYSTEM", "/System/Library", false},
};

// Only the key is raised to upper case, so a table entry spelled with small letters would never
// match.
bool KeyMatches(const char* known, std::string_view key)
{
    // Equal lengths keep known[i] inside its string below; the view itself has no terminator to
    // stop at.
    if (std::strlen(known) != key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != known[i])
            return false;
    }
    return true;
}

} // namespace

bool Path::GetNativeSpecialFolder(char* destination, std::string_view key, std::size_t size)
{
    for (const SpecialFolder& entry : kSpecialFolders) {
        if (!KeyMatches(entry.key, key))
            continue;
        if (size == 0)
            return false;
        int written;
        if (entry.belowHome) {
            const char* home = std::getenv("HOME");
            if (!home || !*home)
                return false;
            written = std::snprintf(destination, size, entry.folder, home);
        } else {
            written = std::snprintf(destination, size, "%s", entry.folder);
        }
        // snprintf returns the length the whole text needs, even when it was cut: /Applications is
        // 13 characters, so size 13 fails and 14 passes.
        return written >= 0 && static_cast<std::size_t>(written) < size;
    }
    return false;
}

bool Path::ConvertToNativePath(char* destination, const char* path, std::size_t size)
{
    if (!path || !*path || size == 0)
        return false;
    const char* rest = path;
    std::size_t used = 0;
    if (path[0] == '{') {
        const char* close = std::strchr(path + 1, '}');
        if (!close)
            return false;
        if (!GetNativeSpecialFolder(destination, std::string_view(path + 1, close - path - 1), size))
            return false;
        used = std::strlen(destination);
        rest = close + 1;
    }
    const std::size_t restLength = std::strlen(rest);
    if (used + restLength + 1 > size)
        return false;
    // The extra byte is the terminator of rest; it also ends the result when rest is empty, as
    // after {system}.
    std::memcpy(destination + used, rest, restLength + 1);
    return true;
}

Directory* Path::GetDirectory(const char* path)
{
    char native[512];
    if (!ConvertToNativePath(native, path, sizeof(native)))
        return nullptr;
    return new Directory(native);
}

} // namespace Morvex::IO
