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
        Char::FixedString<512> full(mPath.c_str());
        full << "/" << item->d_name;
        if (!CanExamine(full))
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

bool Directory::Exists(const char* name) const
{
    Char::FixedString<255> joined(mPath.c_str());
    joined << "/" << name;
    return File::Exists(joined);
}

bool Directory::DeleteFile(const char* name) const
{
    char native[255];
    const std::string joined = mPath + "/" + name;
    return Path::ConvertToNativePath(native, joined.c_str(), sizeof(native)) && platform::fs::unlink(native) == 0;
}

File* Directory::GetFile(const char* name, File::Mode mode) const
{
    const std::string joined = mPath + "/" + name;
    return new File(joined.c_str(), mode);
}

bool Directory::Create(const char* path)
{
    if (File::Exists(path))
        return true;
    char native[512];
    if (!Path::ConvertToNativePath(native, path, sizeof(native)))
        return false;
    std::vector<std::string> parts;
    Char::Split(native, parts, '/');
    Char::FixedString<512> built;
    for (const std::string& part : parts) {
        if (!part.empty()) {
            built += part.c_str();
            // A folder made by someone else in the meantime counts as made.
            if (!CanExamine(built) && platform::fs::mkdir(built, 0777) != 0 && errno != EEXIST)
                return false;
        }
        built += '/';
    }
    return true;
}

} // namespace Morvex::IO
