#include "installer/uninstaller/RemovalPath.h"
#include "installer/uninstaller/RemovalList.h"
#include "platform/system/FileRoot.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace {

// The path's components, without empty and "." ones; false on "..".
bool Components(const std::string& path, std::vector<std::string>& names)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string name = path.substr(start, end - start);
        if (name == "..")
            return false;
        if (!name.empty() && name != ".")
            names.push_back(name);
        start = end + 1;
    }
    return true;
}

// Whether `ancestor` is `path` or a folder that holds it.
bool Holds(const std::vector<std::string>& ancestor, const std::vector<std::string>& path)
{
    if (ancestor.size() > path.size())
        return false;
    for (size_t i = 0; i < ancestor.size(); ++i)
        if (ancestor[i] != path[i])
            return false;
    return true;
}

// The path without trailing "/" and "/." components. Through them rm would
// take a last component that is a link for the folder it points to; without
// them it removes the last component itself, the one the check judges.
std::string WithoutTrailingSlashes(const std::string& path)
{
    std::string stripped = path;
    for (;;) {
        if (stripped.size() > 1 && stripped.back() == '/')
            stripped.pop_back();
        else if (stripped.size() > 2 && stripped.compare(stripped.size() - 2, 2, "/.") == 0)
            stripped.pop_back();
        else
            return stripped;
    }
}

// A NUL would end the path rm is handed before the end of what was checked;
// no listed path holds another control character either.
bool HoldsAControlCharacter(const std::string& line)
{
    for (unsigned char c : line)
        if (IsControlCharacter(c))
            return true;
    return false;
}

// Why the removal may not pass the folders on the way to the path, or null.
// A folder that is a symbolic link could lead it to a place the list does
// not name; the path's own last component may be a link: "rm -rf" removes
// the link, not what it points to. A folder that is not there ends the
// walk: nothing below it is there to remove, for the administrator either.
// That is "no such file", or "not a folder" (the folder before it was seen
// and is a file, not a link, so nothing can lie below it). Any other failure
// refuses: a folder the user may not look into hides what the
// administrator's removal would pass.
const char* WayRefusal(const std::vector<std::string>& names)
{
    std::string prefix;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        prefix += "/" + names[i];
        struct stat st;
        if (platform::fs::lstat(prefix.c_str(), &st) != 0)
            return errno == ENOENT || errno == ENOTDIR ? nullptr : "a folder on the way cannot be looked into";
        if (S_ISLNK(st.st_mode))
            return "a folder on the way is a symbolic link";
    }
    return nullptr;
}

} // namespace

bool ExpandHome(std::string& line, const char*& reason)
{
    size_t tilde = line.find('~');
    if (tilde == std::string::npos)
        return true;
    if (tilde != 0) {
        reason = "\"~\" not at the start of the line";
        return false;
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        reason = "HOME is not set";
        return false;
    }
    std::string expanded = std::string(home) + "/" + line.substr(1);
    if (expanded.size() >= kRemovalLineBuffer) {
        reason = "expanded path too long";
        return false;
    }
    line = expanded;
    return true;
}

const char* RemovalRefusal(const std::string& line, std::string& path)
{
    path.clear();
    if (line.empty())
        return "empty line";
    if (HoldsAControlCharacter(line))
        return "contains a control character";
    if (line[0] != '/')
        return "not an absolute path";
    std::string stripped = WithoutTrailingSlashes(line);
    std::vector<std::string> names;
    if (!Components(stripped, names))
        return "contains \"..\"";
    if (names.size() < 2)
        return "the root or a top-level folder";
    const char* home = std::getenv("HOME");
    std::vector<std::string> homeNames;
    if (home && *home && Components(home, homeNames) && Holds(names, homeNames))
        return "the home folder or a folder holding it";
    if (const char* refusal = WayRefusal(names))
        return refusal;
    path = stripped;
    return nullptr;
}
