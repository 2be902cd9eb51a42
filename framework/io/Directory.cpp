#include "framework/io/Directory.h"

#include "framework/io/Path.h"
#include "framework/text/Char.h"
#include "platform/system/FileRoot.h"

#include <cerrno>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

namespace Morvex::IO {
namespace {

// The text a filter such as "*.bin" asks names to end with: what follows its
// first '.', or, without a '.', the filter less a leading '*'. Empty or
// starting with '*' means every name.
std::string_view FilterSuffix(const char* filter)
{
    if (!filter)
        return {};
    if (const char* dot = Char::Token(filter, '.'))
        return dot;
    return filter[0] == '*' ? filter + 1 : filter;
}

bool Matches(std::string_view name, std::string_view suffix)
{
    return suffix.empty() || suffix.front() == '*' || name.ends_with(suffix);
}

bool CanExamine(const char* nativePath)
{
    struct ::stat st {};
    return platform::fs::stat(nativePath, &st) == 0;
}

bool IsFolder(const char* nativePath)
{
    struct ::stat st {};
    return platform::fs::stat(nativePath, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool Directory::Enter(const char* relativePath)
{
    if (!relativePath)
        return false;
    std::vector<std::string> parts;
    Char::Split(relativePath, parts, '/');
    bool entered = false;
    for (const std::string& part : parts) {
        if (part.empty())
            continue; // a doubled or trailing separator names nothing to enter
        if (part == ".") {
            entered = true;
        } else if (part == "..") {
            if (!Leave())
                return false;
            entered = true;
        } else if (Exists(part.c_str())) {
            mPath += '/';
            mPath += part;
            entered = true;
        }
    }
    return entered;
}

bool Directory::Leave()
{
    const std::size_t slash = mPath.rfind('/');
    if (slash == std::string::npos)
        return false;
    mPath.resize(slash);
    return true;
}

bool Directory::GetContent(std::vector<DirectoryEntry>& entries, const char* filter) const
{
    DIR* folder = platform::fs::opendir(mPath.c_str());
    if (!folder)
        return false;
    const std::string_view suffix = FilterSuffix(filter);
    while (const struct dirent* item = ::readdir(folder)) {
        const std::string_view name = item->d_name;
        if (!Matches(name, suffix))
            continue;
        // Joined whole: an entry below a long folder is listed as well.
        const std::string full = mPath + "/" + item->d_name;
        if (!CanExamine(full.c_str()))
            continue;
        DirectoryEntry entry;
        entry.mName = name;
        entry.mExamined = true;
        entry.mNotExamined = false;
        entry.mHidden = name.front() == '.';
        entries.push_back(std::move(entry));
    }
    ::closedir(folder);
    return true;
}

// The path is joined whole (File::Exists takes every path the platform
// takes): a cut path could answer for a shorter name.
bool Directory::Exists(const char* name) const { return name && File::Exists((mPath + "/" + name).c_str()); }

bool Directory::DeleteFile(const char* name) const
{
    if (!name)
        return false;
    char native[Path::kNativeSize];
    const std::string joined = mPath + "/" + name;
    return Path::ConvertToNativePath(native, joined.c_str(), sizeof(native)) && platform::fs::unlink(native) == 0;
}

File* Directory::GetFile(const char* name, File::Mode mode) const
{
    const std::string joined = mPath + "/" + name;
    return new File(joined.c_str(), mode);
}

// A plain file where the folder belongs is no folder: the answer is false
// there, as it is for a file in the way of a level above.
bool Directory::Create(const char* path)
{
    char native[Path::kNativeSize];
    if (!path || !Path::ConvertToNativePath(native, path, sizeof(native)))
        return false;
    if (IsFolder(native))
        return true;
    std::vector<std::string> parts;
    Char::Split(native, parts, '/');
    std::string built;
    for (const std::string& part : parts) {
        if (!part.empty()) {
            built += part;
            // A folder made by someone else in the meantime counts as made.
            if (!CanExamine(built.c_str()) && platform::fs::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
        }
        built += '/';
    }
    return IsFolder(native);
}

} // namespace Morvex::IO
